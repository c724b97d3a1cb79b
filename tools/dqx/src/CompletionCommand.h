// The hidden command the shell's completion of dqx (tools/dqx/completion/dqx)
// runs on every TAB:
//
//   dqx __complete CWORD WORD0 WORD1 ...
//
// WORD0 WORD1 ... are the words of the command line, CWORD the index of the
// one being completed (one past the last for a new word). It prints what may
// stand there, one per line: commands, a command's options, register names
// (read's registers, write's NAME=, the items of --channels), or the line
// ":files" when file names go there; a line ":nospace" asks the shell not to
// add a space after the completion. Options and arguments come from the
// commands' own definitions in app, so the completion cannot drift from what
// the commands take; register names come from the constants file the command
// line would use. It never opens a device and prints nothing on standard
// error.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dqxcli {

// Not one of app's subcommands, so that --help does not list it, a mistyped
// command is never told of it and completion does not offer it.
constexpr const char* kCompletionCommand = "__complete";

// arguments: CWORD WORD0 WORD1 ...; returns the exit status.
int RunCompletion(const CLI::App& app, const std::vector<std::string>& arguments);

}  // namespace dqxcli
