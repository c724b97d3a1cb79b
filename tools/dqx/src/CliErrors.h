// How the tool reports a library failure: the error's name and text on
// standard error, and an exit status that says which kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>

namespace dqxcli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the library or the device refused
constexpr int kExitUsage = 2;    // the command line was wrong
constexpr int kExitInterrupted = 130;

// A library call failed: code is its result, what says what was tried.
class LibraryError : public std::runtime_error {
public:
    LibraryError(int code, const std::string& what);
    int Code() const { return code_; }

private:
    int code_;
};

// The error's name (and description, where the constants give one).
std::string ErrorText(int code);
// Raises LibraryError unless code is success; warnings (201 to 204) are
// printed and let through.
void Check(int code, const std::string& what);

}  // namespace dqxcli
