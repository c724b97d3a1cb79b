/*
 * Checks CallFrame, which runs a piece of work and turns whatever it returns or throws into a
 * return code, printing to stderr for the exceptions it cannot map. Returned codes pass through
 * unchanged, thrown ints become codes, allocation failure becomes the out-of-memory code, and
 * anything else becomes the unknown-error code. The count check and the null-pointer helper are
 * also checked here.
 */
#include "api/CallFrame.h"

#include <gtest/gtest.h>

#include <boost/interprocess/exceptions.hpp>
#include <boost/thread/exceptions.hpp>
#include <stdexcept>

namespace dqx {
namespace {

// One table row: a label, the work run inside the frame, the code expected back, and the start of
// the stderr text expected (empty means nothing may be printed).
struct FrameCase {
    const char* what;
    std::function<int()> work;
    int code;
    std::string stderrText;
};

TEST(CallFrame, MapsWhatEscapesToCodes) {
    // Passed to CallFrame and expected to appear in the unknown-error message, as "ExposedAPI.cpp:
    // 4321" in the rows below.
    const int line = 4321;
    // Both thrown ints are expected back as codes: 1224 as DQXE_HANDLE_NOT_OPEN and 2620
    // unchanged. Only the fallback rows carry the source name and line.
    const FrameCase cases[] = {
        {"success", [] { return DQXE_SUCCESS; }, DQXE_SUCCESS, ""},
        {"warning", [] { return DQXE_LOG_FILE_NOT_OPEN; }, DQXE_LOG_FILE_NOT_OPEN, ""},
        {"raised code", []() -> int { throw 1224; }, DQXE_HANDLE_NOT_OPEN, ""},
        {"device code", []() -> int { throw 2620; }, 2620, ""},
        {"allocation", []() -> int { throw std::bad_alloc(); }, DQXE_OUT_OF_MEMORY, ""},
        {"interprocess",
         []() -> int { throw boost::interprocess::interprocess_exception("no semaphore"); },
         DQXE_UNKNOWN_ERROR, "interprocess_exception: no semaphore\n"},
        {"thread resource", []() -> int { throw boost::thread_resource_error(11, "no thread"); },
         DQXE_UNKNOWN_ERROR,
         "error - boost::exception_detail::clone_impl<boost::exception_detail::error_info_injector<"
         "boost::thread_resource_error> >: "},
        {"anything else", []() -> int { throw std::runtime_error("x"); }, DQXE_UNKNOWN_ERROR,
         "unknown error - source_files/api/ExposedAPI.cpp: 4321\n"},
        {"not even an exception", []() -> int { throw 'c'; }, DQXE_UNKNOWN_ERROR,
         "unknown error - source_files/api/ExposedAPI.cpp: 4321\n"},
    };
    for (const FrameCase& c : cases) {
        // stderr is captured around each single call, so a message from one row cannot be taken
        // for another's.
        testing::internal::CaptureStderr();
        int code = CallFrame(kExposedApiSource, line, c.work);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.what;
        // A nonempty expectation is checked as a prefix: rfind(text, 0) is 0 only when err starts
        // with text, so the thread error's message may go on with anything.
        if (c.stderrText.empty())
            EXPECT_EQ(err, "") << c.what;
        else
            EXPECT_EQ(err.rfind(c.stderrText, 0), 0u) << c.what << ": " << err;
    }
}

TEST(CallFrame, CountChecks) {
    EXPECT_EQ(CheckPositiveCount(1, "NumFrames"), DQXE_SUCCESS);
    // Zero and negative counts are both refused; the name argument only labels the count.
    EXPECT_EQ(CheckPositiveCount(0, "NumFrames"), DQXE_INVALID_VALUE);
    EXPECT_EQ(CheckPositiveCount(-4, "NumValues"), DQXE_INVALID_VALUE);
}

TEST(CallFrame, NullPointerCheck) {
    int a = 0;
    double b = 0;
    // AnyNull takes one or more typed pointers and is true when at least one is null; the casts
    // give nullptr a pointer type to deduce.
    EXPECT_FALSE(AnyNull(&a, &b));
    EXPECT_TRUE(AnyNull(&a, static_cast<const double*>(nullptr)));
    EXPECT_TRUE(AnyNull(static_cast<const char*>(nullptr)));
}

}  // namespace
}  // namespace dqx
