/*
 * Shared stream-link defaults: logging and raising on a failed read, and picking the read time-out
 * step when no time-out is wanted.
 */
#include "transport/AutoResponseConnection.h"

#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"

namespace dqx {

void AutoResponseConnection::ReportReadFailure(int expectedBytes, int gotBytes) {
    Logger::GetInstance()->Log(
        DQX_ERROR, "AutoResponse stream read expected " + std::to_string(expectedBytes) +
                       " bytes, got " + std::to_string(gotBytes) + " bytes.  readErrorString: " +
                       std::strerror(lastError_) + " (" + std::to_string(lastError_) +
                       "). Timeout was " + std::to_string(GetTimeout()) + " milliseconds.");
    // Zero or a negative count means nothing arrived.
    throw static_cast<int>(gotBytes < 1 ? DQXE_NO_RESPONSE_BYTES
                                        : DQXE_INCORRECT_NUM_RESPONSE_BYTES);
}

int AutoResponseConnection::InfiniteTimeoutIncrement(int transfersPerSecond,
                                                     int msPerPacket) const {
    // Keeps the divisions below from dividing by zero.
    if (transfersPerSecond < 1) transfersPerSecond = 1;
    // Example: 10 transfers per second gives 100 ms; a 150 ms packet exceeds that, so the step is
    // 300 ms.
    if (1000 / transfersPerSecond < msPerPacket) return msPerPacket * 2;
    return 1000 / transfersPerSecond;
}

}  // namespace dqx
