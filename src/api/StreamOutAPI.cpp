// The exported stream-out calls: a looping waveform, and a feed that is set
// up once and written to as often as needed.
#include <memory>
#include <mutex>

#include "api/ApiDevices.h"
#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "log/Logger.h"
#include "stream/AperiodicStreamOut.h"
#include "stream/StreamOut.h"

using dqx::AnyNull;
using dqx::AperiodicStreamOut;
using dqx::DQXDev;
using dqx::Logger;
using dqx::StreamOut;
using dqx::api::Device;

namespace {
bool ValidIndex(int index) {
    return index >= 0 && index < StreamOut::kNumChannels;
}

// Sets streamOut up on slot index of the device, with its stream mutex held.
// A request that is refused leaves the slot as it was; otherwise the slot's
// previous stream-out is stopped before the channel is configured again.
void Install(const std::shared_ptr<DQXDev>& device, const std::shared_ptr<StreamOut>& streamOut,
             int index, int target, double scanRate) {
    streamOut->Prepare(device, index, target, scanRate);
    device->SetStreamOut(index, nullptr);
    streamOut->Start();
    device->SetStreamOut(index, streamOut);
}
}  // namespace

extern "C" {

DQX_API int DQX_PeriodicStreamOut(int Handle, int StreamOutIndex, int Target, double ScanRate,
                                  int NumValues, const double* aValues) {
    if (AnyNull(aValues)) return DQXE_NULL_POINTER;
    if (int code = dqx::CheckPositiveCount(NumValues, "NumValues")) return code;
    return DQX_FRAME({
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->LogFormatted(DQX_TRACE,
                             "DQX_PeriodicStreamOut(Handle=%d, StreamOutIndex=%d, Target=%d, "
                             "NumValues %d, ...)",
                             Handle, StreamOutIndex, Target, NumValues);
        std::shared_ptr<DQXDev> device = Device(Handle);
        if (!ValidIndex(StreamOutIndex)) {
            logger->Log(DQX_ERROR, "DQX_PeriodicStreamOut Bad StreamOutIndex");
            return DQXE_INVALID_STREAM_OUT_INDEX;
        }
        // The device loops over values it holds: the whole waveform must fit
        // its buffer.
        const int bufferBytes = dqx::LibraryConfigurations::GetInstance()->GetInt(
            "DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES");
        const int bufferValues = bufferBytes / (2 * StreamOut::kBytesPerValue) * 2;
        if (bufferValues >= 1 && NumValues > bufferValues) {
            logger->LogFormattedForDevice(
                DQX_ERROR, Handle,
                "DQX_PeriodicStreamOut: %d values do not fit the device buffer of %d values "
                "(DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES)",
                NumValues, bufferValues);
            return DQXE_STREAM_OUT_QUEUE_FULL;
        }
        auto streamOut = std::make_shared<StreamOut>();
        streamOut->SetLoopValues(NumValues);
        std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
        Install(device, streamOut, StreamOutIndex, Target, ScanRate);
        try {
            streamOut->WriteBuffer(NumValues, aValues);
        } catch (...) {
            // A waveform that was refused does not stay set up without its values.
            device->SetStreamOut(StreamOutIndex, nullptr);
            throw;
        }
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int Target,
                                             double ScanRate) {
    return DQX_FRAME({
        Logger::GetInstance()->LogFormatted(DQX_TRACE,
                                            "DQX_InitializeAperiodicStreamOut(Handle=%d, "
                                            "StreamOutIndex=%d, Target=%d, ScanRate %f)",
                                            Handle, StreamOutIndex, Target, ScanRate);
        std::shared_ptr<DQXDev> device = Device(Handle);
        auto streamOut = std::make_shared<AperiodicStreamOut>();
        streamOut->SetLoopValues(0);
        std::lock_guard<std::timed_mutex> stream(device->StreamMutex());
        Install(device, streamOut, StreamOutIndex, Target, ScanRate);
        return DQXE_SUCCESS;
    });
}

DQX_API int DQX_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues,
                                        const double* aValues, int* QueueSpace) {
    if (AnyNull(aValues, QueueSpace)) return DQXE_NULL_POINTER;
    if (int code = dqx::CheckPositiveCount(NumValues, "NumValues")) return code;
    return DQX_FRAME({
        std::shared_ptr<Logger> logger = Logger::GetInstance();
        logger->LogFormatted(DQX_TRACE,
                             "DQX_WriteAperiodicStreamOut(Handle=%d, StreamOutIndex=%d, "
                             "NumValues=%d, ...)",
                             Handle, StreamOutIndex, NumValues);
        if (!ValidIndex(StreamOutIndex)) {
            logger->Log(DQX_ERROR, "DQX_WriteAperiodicStreamOut Bad StreamOutIndex");
            return DQXE_INVALID_STREAM_OUT_INDEX;
        }
        // Without the stream mutex: a write may wait for queue space, and
        // stream reads must not wait for it.
        std::shared_ptr<StreamOut> streamOut = Device(Handle)->GetStreamOut(StreamOutIndex);
        if (!streamOut || streamOut->GetLoopValues() != 0) return DQXE_STREAM_OUT_NOT_INITIALIZED;
        *QueueSpace = streamOut->WriteBuffer(NumValues, aValues);
        return DQXE_SUCCESS;
    });
}

}  // extern "C"
