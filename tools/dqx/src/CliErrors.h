// How the tool reports a library failure: what was tried, the error's name,
// code and description, and what the user can do about it, on standard
// error; and an exit status that says which kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>

namespace dqxcli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;     // the library or the device refused
constexpr int kExitUsage = 2;       // the command line was wrong
constexpr int kExitIncomplete = 3;  // --strict: the data has gaps (skipped scans)
constexpr int kExitInterrupted = 130;

// A library call failed: code is its result, what says what was tried, hint
// (may be empty) what the tool knows that helps the user on.
class LibraryError : public std::runtime_error {
public:
    LibraryError(int code, const std::string& what, const std::string& hint = "");
    int Code() const { return code_; }

private:
    int code_;
};

// "NAME (code): description." The name (with any detail the library recorded)
// and the description come from the constants file in effect, which is
// loaded for it when no command has loaded one yet.
std::string ErrorText(int code);
// The name of code alone ("DQXE_SUCCESS"), or "error N" when no constants
// file names it.
std::string ErrorName(int code);
// The description the constants file gives code, or "".
std::string ErrorDescription(int code);
// Raises LibraryError unless code is success; warnings (201 to 204) are
// printed and let through.
void Check(int code, const std::string& what, const std::string& hint = "");

}  // namespace dqxcli
