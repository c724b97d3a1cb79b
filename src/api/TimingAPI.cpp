// The exported host tick and interval timers.
#include <cstdint>
#include <new>

#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "timing/HostClock.h"
#include "timing/IntervalTimers.h"

extern "C" {

// Errors share the return value with the tick: an allocation failure gives DQXE_OUT_OF_MEMORY and
// any other exception gives DQXE_UNKNOWN_ERROR.
DQX_API long long DQX_GetHostTick(void) {
    try {
        return static_cast<long long>(dqx::HostTickMicroseconds());
    } catch (const std::bad_alloc&) {
        return DQXE_OUT_OF_MEMORY;
    } catch (...) {
        return DQXE_UNKNOWN_ERROR;
    }
}

DQX_API void DQX_GetHostTick32Bit(unsigned int* UpperBits, unsigned int* LowerBits) {
    // The function has no return code, so a failed pointer check leaves both outputs untouched and
    // returns silently.
    if (dqx::AnyNull(UpperBits, LowerBits)) return;
    // The 64-bit microsecond tick is split into halves, so a tick of 0x100000005 gives UpperBits 1
    // and LowerBits 5.
    const uint64_t tick = static_cast<uint64_t>(dqx::HostTickMicroseconds());
    *UpperBits = static_cast<unsigned int>(tick >> 32);
    *LowerBits = static_cast<unsigned int>(tick & 0xFFFFFFFFu);
}

DQX_API int DQX_StartInterval(int TimerId, int PeriodUs) {
    // The clock type is read from the configuration on every start, so a changed setting applies
    // from the next Start of a timer.
    return DQX_FRAME({
        const int clockType =
            dqx::LibraryConfigurations::GetInstance()->GetInt("DQX_INTERVAL_CLOCK_TYPE");
        dqx::IntervalTimers::GetInstance()->Start(TimerId, PeriodUs, clockType);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_WaitForNextInterval(int TimerId, int* MissedCount) {
    if (dqx::AnyNull(MissedCount)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        *MissedCount = dqx::IntervalTimers::GetInstance()->WaitForNext(TimerId);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_CleanInterval(int TimerId) {
    return DQX_FRAME({
        dqx::IntervalTimers::GetInstance()->Clean(TimerId);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
