#include "stream/StreamBurst.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "platform/ForkSafety.h"
#include "platform/Platform.h"
#include "stream/StreamInNanny.h"
#include "stream/StreamNanny.h"
#include "stream/StreamStarter.h"
#include "stream/StreamStatus.h"

namespace dqx {

namespace {
std::mutex g_hookMutex;
[[maybe_unused]] const bool g_hookMutexRenewed = ForkSafety::RenewInChild(g_hookMutex);
std::function<void()> g_afterRead;

void AfterRead() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_afterRead;
    }
    if (hook) hook();
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One read of ScansPerRead scans from the stream `mine`, as DQX_eStreamRead
// makes it, while mine is still the device's stream; once another call has
// replaced it or closed the device, DQXE_STREAM_NOT_RUNNING.
int ReadOwn(const std::shared_ptr<DQXDev>& device, const std::shared_ptr<StreamNanny>& mine,
            double* data) {
    int deviceBacklog = 0, libraryBacklog = 0;
    try {
        std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
        if (device->GetStreamConsumer() != mine) return DQXE_STREAM_NOT_RUNNING;
        mine->ReadScans(data, &deviceBacklog, &libraryBacklog);
        return DQXE_SUCCESS;
    } catch (int code) {
        return code;
    }
}

// Stops the stream `mine` as DQX_eStreamStop would, unless another call has
// taken it off the device: that call stopped it, and the device's stream is
// then no longer the burst's to stop.
int StopOwn(const std::shared_ptr<DQXDev>& device, const std::shared_ptr<StreamNanny>& mine) {
    {
        std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
        if (device->GetStreamConsumer() == mine) {
            try {
                mine->Stop();
            } catch (int code) {
                return code;
            }
        }
    }
    mine->EndCallback();
    // The burst's own start raised the priority; it is lowered once, here.
    if (LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_PROCESS_PRIORITY_MODE") == 1)
        Platform::GetInstance()->DecrementProcessPriority();
    return DQXE_SUCCESS;
}
}  // namespace

void StreamBurst::SetAfterReadHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_afterRead = std::move(hook);
}

int StreamBurst::ScansPerRead(unsigned scanCount, double scanRate) {
    const double whole = std::trunc(scanRate);
    uint32_t rate = 0;
    if (whole >= 0 && whole < 4294967296.0)
        rate = static_cast<uint32_t>(whole);
    else if (whole < 0 && whole >= -2147483648.0)
        rate = static_cast<uint32_t>(static_cast<int32_t>(whole));
    else if (whole >= 4294967296.0)
        rate = UINT32_MAX;
    const uint32_t scans = std::min<uint32_t>(scanCount, rate);
    return scans > static_cast<uint32_t>(INT32_MAX) ? 1 : static_cast<int>(scans);
}

int StreamBurst::Run(int handle, int numAddresses, const int* scanList, double* scanRate,
                     unsigned scanCount, double* data) {
    const int scansPerRead = ScansPerRead(scanCount, *scanRate);
    std::shared_ptr<StreamNanny> mine;
    const int started = StreamStarter::Start(handle, scansPerRead, numAddresses, scanList, scanRate,
                                             scanCount, &mine);
    const std::shared_ptr<DQXDev> device = mine->GetDevice();
    // Only in-channels return values: a scan in data is one value per
    // in-channel, as DQX_eStreamRead gives it.
    auto in = std::dynamic_pointer_cast<StreamInNanny>(mine);
    const int channels = in ? in->GetNumChannels() : 0;
    const size_t total = static_cast<size_t>(channels) * scanCount;
    std::vector<double> work(static_cast<size_t>(channels) * static_cast<size_t>(scansPerRead));
    const int timeoutMs = in ? in->GetTimeoutMs() : 0;
    size_t filled = 0;
    int64_t lastProgress = NowMs();
    while (channels > 0) {
        std::fill(work.begin(), work.end(), DQX_DUMMY_VALUE);
        const int code = ReadOwn(device, mine, work.data());
        AfterRead();
        if (code == DQXE_NOT_ENOUGH_STREAM_DATA) {
            // The all-or-none read mode does not wait: wait here, within the
            // read time-out.
            if (NowMs() - lastProgress > timeoutMs) {
                StopOwn(device, mine);
                return DQXE_SYNCHRONIZATION_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const size_t copy = std::min(work.size(), total - filled);
        std::copy(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(copy), data + filled);
        filled += copy;
        lastProgress = NowMs();
        if (code == DQXE_SUCCESS || code == DQX_STREAM_STATUS_RECOVERING) {
            if (filled >= total) break;
            continue;
        }
        if (code == DQX_STREAM_STATUS_BURST_COMPLETE) break;
        StopOwn(device, mine);
        return code;
    }
    const int stopped = StopOwn(device, mine);
    return stopped != DQXE_SUCCESS ? stopped : started;
}

}  // namespace dqx
