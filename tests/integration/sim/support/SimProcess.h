// Runs the dqx-sim executable as a child process, reads its start-up lines
// and always ends it: SIGTERM, then SIGKILL if it does not exit in time.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace simtest {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts dqx-sim with the arguments and waits for its "ready" line.
    bool Start(const std::vector<std::string>& arguments, int readyTimeoutMs = 15000);
    // Runs dqx-sim to completion (for --help and bad options); returns the exit code.
    static int RunToEnd(const std::vector<std::string>& arguments, std::string& output,
                        int timeoutMs = 15000);

    const std::vector<std::string>& Lines() const { return lines_; }
    // Port of "device N: KIND address:port", or of "control address:port" with device -1.
    int Port(int device, const std::string& kind) const;

    // Starts one K5 on 127.0.0.1 with Modbus TCP, stream and control ports the
    // system chooses (no UDP), quiet; fills in "127.0.0.1:port" and the stream port.
    // The simulator ends by itself after lifetimeSeconds, should its owner not.
    bool StartLocalK5(std::string* address, std::string* streamPort, int lifetimeSeconds = 120);

    bool Signal(int signalNumber);
    // Waits for the exit and collects the rest of standard output; returns the exit
    // code, or -1 when the process did not exit in time.
    int WaitExit(int timeoutMs = 15000);
    const std::string& Output() const { return output_; }

private:
    void ReadAvailable(int timeoutMs);

    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    std::string output_;
    std::vector<std::string> lines_;
};

}  // namespace simtest
