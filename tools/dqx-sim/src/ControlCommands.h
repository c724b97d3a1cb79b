// The control channel's one-line text commands. Every answer is one line:
// "OK" followed by words, or "ERR" followed by a message.
#pragma once

#include <string>

namespace dqxsim {

class Simulator;

class ControlCommands {
public:
    explicit ControlCommands(Simulator& simulator) : simulator_(simulator) {}

    // closeSession is set by "quit".
    std::string Execute(const std::string& line, bool& closeSession);

    static std::string Help();

private:
    Simulator& simulator_;
};

}  // namespace dqxsim
