/*
 * Creates a private directory under /tmp and removes it recursively on destruction, with helpers
 * to write and read files and to poll for a condition.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dqx::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/dqx-test-XXXXXX";
    // mkdtemp replaces XXXXXX in place with a unique suffix and creates the directory.
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
    std::string file = File(name);
    std::ofstream out(file, std::ios::binary);
    out << contents;
    return file;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return condition();
}

}  // namespace dqx::test
