/*
 * Out-of-line helpers of the call frame: the three reporters behind its catch handlers, each
 * writing one line on standard error and ending in DQXE_UNKNOWN_ERROR, and the count check, which
 * logs through a frame of its own.
 */
#include "api/CallFrame.h"

#include <cstdio>
#include <string>

#include "log/Logger.h"

namespace dqx {

int ReportInterprocessException(const char* description) noexcept {
    // A null description prints as empty text.
    std::fprintf(stderr, "interprocess_exception: %s\n", description ? description : "");
    return DQXE_UNKNOWN_ERROR;
}

int ReportThreadResourceError(const char* description) noexcept {
    std::fprintf(stderr,
                 "error - boost::exception_detail::clone_impl<boost::exception_detail::"
                 "error_info_injector<boost::thread_resource_error> >: %s\n",
                 description ? description : "");
    return DQXE_UNKNOWN_ERROR;
}

int ReportUnknownException(const char* sourceFile, int line) noexcept {
    std::fprintf(stderr, "unknown error - %s: %d\n", sourceFile, line);
    return DQXE_UNKNOWN_ERROR;
}

int CheckPositiveCount(int count, const char* what) noexcept {
    if (count > 0) return DQXE_SUCCESS;
    // Logging runs inside a frame so that an exception from the logger becomes a code instead of
    // leaving this noexcept function, which would end the program.
    int logged = CallFrame(kExposedApiSource, __LINE__, [&]() -> int {
        Logger::GetInstance()->Log(DQX_ERROR, std::string(what) + " must be greater than 0");
        return DQXE_SUCCESS;
    });
    // A failure to log (for example after teardown) is the more telling code.
    return logged == DQXE_SUCCESS ? DQXE_INVALID_VALUE : logged;
}

}  // namespace dqx
