// Runs a program as a child process with its standard output and error
// captured, and always ends it: SIGTERM, then SIGKILL if it does not exit.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dqx::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& arguments);
    bool Signal(int signalNumber);
    // The exit status (128 + n for a signal), or -1 when it did not exit in time.
    int Wait(int timeoutMs);
    const std::string& Output() const { return output_; }
    const std::string& Errors() const { return errors_; }

    // Runs program to its end; returns its exit status.
    static int Run(const std::string& program, const std::vector<std::string>& arguments,
                   std::string* output, std::string* errors, int timeoutMs = 30000);

private:
    void Drain(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string output_;
    std::string errors_;
};

// Waits for a child the test forked, killing it once timeoutMs have passed.
// Returns its wait status, or -1 when it had to be killed.
int WaitForChild(pid_t child, int timeoutMs);

}  // namespace dqx::test
