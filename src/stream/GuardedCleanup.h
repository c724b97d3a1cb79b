#ifndef DQX_STREAM_GUARDEDCLEANUP_H
#define DQX_STREAM_GUARDEDCLEANUP_H

#include "log/Logger.h"

namespace dqx {

// Runs the clean-up of a stream object's destructor: whatever it raises is
// logged, since nothing may leave a destructor.
template <class Cleanup>
void GuardedCleanup(Cleanup&& cleanup) noexcept {
    try {
        cleanup();
    } catch (int code) {
        try {
            Logger::GetInstance()->LogFormatted(DQX_ERROR,
                                                "Error in stream subclass destructor: %d", code);
        } catch (...) {
        }
    } catch (...) {
        try {
            Logger::GetInstance()->Log(DQX_ERROR, "Error in stream subclass destructor: unknown");
        } catch (...) {
        }
    }
}

}  // namespace dqx

#endif
