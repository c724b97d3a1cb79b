// The exported stream calls: start, read, callback, status, stop and burst.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "api/ApiDevices.h"
#include "api/CallFrame.h"
#include "api/DecoratedAPI.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/DeviceRegisters.h"
#include "log/Logger.h"
#include "platform/Platform.h"
#include "stream/StreamInNanny.h"
#include "stream/StreamNanny.h"
#include "stream/StreamStarter.h"

using dqx::AnyNull;
using dqx::DQXDev;
using dqx::StreamNanny;

using dqx::api::Device;

namespace {
// Runs work on the device's stream consumer with the stream mutex held.
template <class Work>
int WithConsumer(int handle, Work&& work) {
    std::shared_ptr<DQXDev> device = Device(handle);
    std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
    std::shared_ptr<StreamNanny> consumer = device->GetStreamConsumer();
    if (!consumer) return DQXE_STREAM_NOT_INITIALIZED;
    work(*consumer);
    return DQXE_SUCCESS;
}

// The consumer alone, for calls that must not hold the stream mutex.
std::shared_ptr<StreamNanny> ConsumerOf(const std::shared_ptr<DQXDev>& device) {
    std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
    return device->GetStreamConsumer();
}

// A burst reads at most a second of scans at a time. The rate compares as
// an unsigned number; scan counts past the int range read one scan at a time.
int BurstScansPerRead(unsigned scanCount, double scanRate) {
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

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

extern "C" {

DQX_API int DQX_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate) {
    if (AnyNull(aScanList, ScanRate)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return dqx::StreamStarter::Start(Handle, ScansPerRead, NumAddresses, aScanList, ScanRate,
                                         0);
    });
}

DQX_API int DQX_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog,
                            int* LibraryScanBacklog) {
    if (AnyNull(aData, DeviceScanBacklog, LibraryScanBacklog)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return WithConsumer(Handle, [&](StreamNanny& consumer) {
            consumer.ReadScans(aData, DeviceScanBacklog, LibraryScanBacklog);
        });
    });
}

DQX_API int DQX_eStreamReadNoWait(int Handle, int NumSamples, double* aData, int* NumSamplesRead,
                                  int* DeviceScanBacklog, int* LibraryScanBacklog) {
    if (AnyNull(aData, NumSamplesRead, DeviceScanBacklog, LibraryScanBacklog))
        return DQXE_NULL_POINTER;
    *NumSamplesRead = 0;
    return DQX_FRAME({
        return WithConsumer(Handle, [&](StreamNanny& consumer) {
            *NumSamplesRead = consumer.ReadAvailableSamples(std::max(0, NumSamples), aData,
                                                            DeviceScanBacklog, LibraryScanBacklog);
        });
    });
}

DQX_API int DQX_SetStreamCallback(int Handle, DQX_StreamCallback Function, void* Argument) {
    return DQX_FRAME({
        std::shared_ptr<StreamNanny> consumer = ConsumerOf(Device(Handle));
        if (!consumer) return DQXE_STREAM_NOT_INITIALIZED;
        // Without the stream mutex: replacing a callback waits for a running
        // one, which may itself be waiting for that mutex in its read.
        consumer->SetCallback(Function, Argument);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_GetStreamTCPReceiveBufferStatus(int Handle, int* BufferSize, int* BytesQueued) {
    if (AnyNull(BufferSize, BytesQueued)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        int size = 0, queued = 0;
        const int code = WithConsumer(Handle, [&](StreamNanny& consumer) {
            consumer.GetReceiveBufferStatus(&size, &queued);
        });
        if (code == DQXE_SUCCESS) {
            *BufferSize = size;
            *BytesQueued = queued;
        }
        return code;
    });
}

DQX_API int DQX_eStreamStop(int Handle) {
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        std::shared_ptr<StreamNanny> consumer;
        {
            std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
            consumer = device->GetStreamConsumer();
            if (!consumer) {
                dqx::Logger::GetInstance()->LogForDevice(
                    DQX_TRACE, "Stopping stream on device with no stream manager.", Handle);
                return dqx::regs::WriteRegisterUInt32(device, dqx::reg::kStreamEnable, 0);
            }
            consumer->Stop();
        }
        // Once this returns no callback runs any more (unless the callback
        // itself stopped the stream: it finishes its pass).
        consumer->EndCallback();
        if (dqx::LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_PROCESS_PRIORITY_MODE") ==
            1)
            dqx::Platform::GetInstance()->DecrementProcessPriority();
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_StreamBurst(int Handle, int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int ScanCount, double* aData) {
    if (ScanCount == 0) return DQXE_INVALID_VALUE;
    if (AnyNull(aScanList, ScanRate, aData)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        const int scansPerRead = BurstScansPerRead(ScanCount, *ScanRate);
        const int started = dqx::StreamStarter::Start(Handle, scansPerRead, NumAddresses, aScanList,
                                                      ScanRate, ScanCount);
        // Only in-channels return values: a scan in Data is one value per
        // in-channel, as DQX_eStreamRead gives it.
        int channels = 0;
        for (int i = 0; i < NumAddresses; ++i)
            if (dqx::StreamStarter::IsInChannel(aScanList[i])) ++channels;
        const size_t total = static_cast<size_t>(channels) * ScanCount;
        std::vector<double> work(static_cast<size_t>(channels) * static_cast<size_t>(scansPerRead));
        int timeoutMs = 0;
        if (auto consumer =
                std::dynamic_pointer_cast<dqx::StreamInNanny>(ConsumerOf(Device(Handle))))
            timeoutMs = consumer->GetTimeoutMs();
        size_t filled = 0;
        int64_t lastProgress = NowMs();
        while (channels > 0) {
            std::fill(work.begin(), work.end(), DQX_DUMMY_VALUE);
            int deviceBacklog = 0, libraryBacklog = 0;
            const int code = DQX_eStreamRead(Handle, work.data(), &deviceBacklog, &libraryBacklog);
            if (code == DQXE_NOT_ENOUGH_STREAM_DATA) {
                // The all-or-none read mode does not wait: wait here, within
                // the read time-out.
                if (NowMs() - lastProgress > timeoutMs) {
                    DQX_eStreamStop(Handle);
                    return DQXE_SYNCHRONIZATION_TIMEOUT;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const size_t copy = std::min(work.size(), total - filled);
            std::copy(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(copy),
                      aData + filled);
            filled += copy;
            lastProgress = NowMs();
            if (code == DQXE_SUCCESS || code == 2940) {
                if (filled >= total) break;
                continue;
            }
            if (code == 2944) break;
            DQX_eStreamStop(Handle);
            return code;
        }
        const int stopped = DQX_eStreamStop(Handle);
        return stopped != DQXE_SUCCESS ? stopped : started;
    });
}

}  // extern "C"
