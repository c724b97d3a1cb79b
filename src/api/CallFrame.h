#ifndef DQX_API_CALLFRAME_H
#define DQX_API_CALLFRAME_H

#include <new>

#include <boost/interprocess/exceptions.hpp>
#include <boost/thread/exceptions.hpp>

#include "api/TevorakM.h"

namespace dqx {

// Source-file names reported by the catch-all handler of the call frame.
constexpr const char* kExposedApiSource = "source_files/api/ExposedAPI.cpp";
constexpr const char* kDecoratedApiSource = "source_files/api/DecoratedAPI.cpp";

// Reporting helpers of the frame's handlers: each writes its standard-error line
// and returns DQXE_UNKNOWN_ERROR.
int ReportInterprocessException(const char* description) noexcept;
int ReportThreadResourceError(const char* description) noexcept;
int ReportUnknownException(const char* sourceFile, int line) noexcept;

// Logs "<what> must be greater than 0" at ERROR and returns DQXE_INVALID_VALUE
// when count is not positive; returns DQXE_SUCCESS otherwise.
int CheckPositiveCount(int count, const char* what) noexcept;

// Runs one exported call's work and maps whatever escapes it to an error code:
// raised integer codes pass through unchanged, allocation failure becomes
// DQXE_OUT_OF_MEMORY, and anything else DQXE_UNKNOWN_ERROR with a line on
// standard error. The work returns DQXE_SUCCESS or a warning code.
template <class Work>
int CallFrame(const char* sourceFile, int line, Work&& work) noexcept {
    try {
        return work();
    } catch (int code) {
        return code;
    } catch (const std::bad_alloc&) {
        return DQXE_OUT_OF_MEMORY;
    } catch (const boost::interprocess::interprocess_exception& e) {
        return ReportInterprocessException(e.what());
    } catch (const boost::thread_resource_error& e) {
        return ReportThreadResourceError(e.what());
    } catch (...) {
        return ReportUnknownException(sourceFile, line);
    }
}

template <class... Pointers>
constexpr bool AnyNull(const Pointers*... pointers) {
    return ((pointers == nullptr) || ...);
}

}  // namespace dqx

// The frame as used by the exported functions: reports this file and line.
#define DQX_FRAME(...) \
    ::dqx::CallFrame(::dqx::kExposedApiSource, __LINE__, [&]() -> int __VA_ARGS__)

#endif
