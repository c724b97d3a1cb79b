// Serves one control connection: reads command lines, answers each with one line.
#pragma once

#include <atomic>
#include <string>

#include "ControlCommands.h"
#include "UniqueFd.h"

namespace dqxsim {

class ControlSession {
public:
    static constexpr size_t kMaxLine = 4096;

    ControlSession(ControlCommands& commands, UniqueFd connection, std::string peer,
                   const std::atomic<bool>& stop);
    void Run();

private:
    ControlCommands& commands_;
    UniqueFd connection_;
    std::string peer_;
    const std::atomic<bool>& stop_;
};

}  // namespace dqxsim
