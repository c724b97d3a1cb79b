#ifndef DQX_TESTS_SUPPORT_TEMPDIR_H
#define DQX_TESTS_SUPPORT_TEMPDIR_H

#include <chrono>
#include <functional>
#include <string>

namespace dqx::test {

// A fresh directory under /tmp, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

// Polls until the condition holds or the time-out passes; returns the last result.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace dqx::test

#endif
