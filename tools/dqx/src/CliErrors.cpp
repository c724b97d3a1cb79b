#include "CliErrors.h"

#include <cstdio>

#include "TevorakM.h"

namespace dqxcli {

LibraryError::LibraryError(int code, const std::string& what)
    : std::runtime_error(what + ": " + ErrorText(code)), code_(code) {}

std::string ErrorText(int code) {
    char text[DQX_MAX_NAME_SIZE] = {0};
    DQX_ErrorToString(code, text);
    return std::string(text) + " (" + std::to_string(code) + ")";
}

void Check(int code, const std::string& what) {
    if (code == DQXE_SUCCESS) return;
    if (code >= 201 && code <= 204) {
        std::fprintf(stderr, "dqx: warning: %s: %s\n", what.c_str(), ErrorText(code).c_str());
        return;
    }
    throw LibraryError(code, what);
}

}  // namespace dqxcli
