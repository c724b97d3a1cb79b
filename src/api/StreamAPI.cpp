// The exported stream calls: start, read, callback, status, stop and burst.
#include <algorithm>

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
#include "stream/StreamBurst.h"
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
    // The stream mutex stays held while work runs, so consumer calls on one device never overlap.
    std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
    std::shared_ptr<StreamNanny> consumer = device->GetStreamConsumer();
    // Without a consumer the work is skipped.
    if (!consumer) return DQXE_STREAM_NOT_INITIALIZED;
    work(*consumer);
    return DQXE_SUCCESS;
}

// The consumer alone, for calls that must not hold the stream mutex.
std::shared_ptr<StreamNanny> ConsumerOf(const std::shared_ptr<DQXDev>& device) {
    // The mutex is held only while the consumer is fetched. The returned shared_ptr keeps the
    // consumer alive after the mutex is released.
    std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
    return device->GetStreamConsumer();
}

}  // namespace

extern "C" {

// Null pointers are returned as a code before StreamStarter runs.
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

// A negative NumSamples is treated as 0.
DQX_API int DQX_eStreamReadNoWait(int Handle, int NumSamples, double* aData, int* NumSamplesRead,
                                  int* DeviceScanBacklog, int* LibraryScanBacklog) {
    if (AnyNull(aData, NumSamplesRead, DeviceScanBacklog, LibraryScanBacklog))
        return DQXE_NULL_POINTER;
    *NumSamplesRead = 0;
    // *NumSamplesRead was zeroed above, so a missing stream or a raised error leaves 0 there.
    return DQX_FRAME({
        return WithConsumer(Handle, [&](StreamNanny& consumer) {
            *NumSamplesRead = consumer.ReadAvailableSamples(std::max(0, NumSamples), aData,
                                                            DeviceScanBacklog, LibraryScanBacklog);
        });
    });
}

// The consumer is fetched through ConsumerOf, so the callback is set after the stream mutex has
// been released.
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

// The outputs are written only on success; otherwise the caller's values are left as they were.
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

// The process priority is lowered only on the path that has a consumer, and only when
// DQX_STREAM_PROCESS_PRIORITY_MODE is 1.
DQX_API int DQX_eStreamStop(int Handle) {
    return DQX_FRAME({
        std::shared_ptr<DQXDev> device = Device(Handle);
        std::shared_ptr<StreamNanny> consumer;
        {
            std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
            consumer = device->GetStreamConsumer();
            if (!consumer) {
                // Even without a stream manager, 0 is written to the stream-enable register, and
                // the code from that write is returned.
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

// A ScanCount of 0 is checked before the null pointers, so it takes precedence over them.
DQX_API int DQX_StreamBurst(int Handle, int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int ScanCount, double* aData) {
    if (ScanCount == 0) return DQXE_INVALID_VALUE;
    if (AnyNull(aScanList, ScanRate, aData)) return DQXE_NULL_POINTER;
    return DQX_FRAME({
        return dqx::StreamBurst::Run(Handle, NumAddresses, aScanList, ScanRate, ScanCount, aData);
    });
}

}  // extern "C"
