#include "modbus/TVPipeline.h"

#include <atomic>

#include "api/TevorakM.h"
#include "devices/DeviceTypes.h"
#include "log/Logger.h"
#include "modbus/ChunkedFeedbacks.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/ModbusFraming.h"
#include "modbus/PacketSplitter.h"
#include "modbus/SimulatedFeedback.h"
#include "modbus/SingleDirectionModbusOperation.h"
#include "modbus/TransactionIDGenerator.h"
#include "modbus/UserIntent.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
std::atomic<TVPipeline::OldFirmwareChecker> g_oldFirmwareChecker{nullptr};

// Whether a device of this type understands the feedback function 76.
bool SupportsFeedback(const UserIntent& request) {
    const int type = request.TargetDeviceType();
    switch (type) {
        case DQX_dtK2:
        case DQX_dtK5:
            return true;
        case DQX_dtV2:
            return request.GetConnection()->GetAttributes().GetFirmwareVersion() >= 1.31f;
        case DQX_dtV1:
        case DQX_dtVE5:
        case DQX_dtGAUGE:
            return false;
        default:
            throw static_cast<int>(DQXE_UNEXPECTED_CASE);
    }
}
}  // namespace

int TVPipeline::ChooseOperationKind(const UserIntent& request) {
    if (request.IsDemo()) return kKindDemo;
    const IntentOptions& options = request.GetOptions();
    const int type = request.TargetDeviceType();
    if (type == DQX_dtGAUGE || type == DQX_dtPXR ||
        (options.allowsSingleDirection && !options.allowsFeedback)) {
        if (!options.allowsSingleDirection) throw static_cast<int>(DQXE_UNKNOWN_ERROR);
        return request.Frames().size() > 1 ? kKindSimulatedFeedback : kKindSingleDirection;
    }
    if (options.allowsFeedback || SupportsFeedback(request))
        return options.allowsMultipleFeedbacks ? kKindChunkedFeedback : kKindFeedback;
    throw static_cast<int>(DQXE_UNKNOWN_ERROR);
}

void TVPipeline::CreateOperation(UserIntent& request, int maxBytes) {
    if (request.IsIgnored()) return;
    if (!request.CanBuildOperation()) throw static_cast<int>(DQXE_INTENT_NOT_EXECUTABLE);
    const int kind = ChooseOperationKind(request);
    TransactionIDGenerator generator(request.GetTransactionIDMode());
    request.SetOperation(MakeOperation(kind, generator, request, maxBytes));
}

std::unique_ptr<ModbusOperation> TVPipeline::MakeOperation(int kind,
                                                           const TransactionIDGenerator& generator,
                                                           UserIntent& request, int maxBytes) {
    request.CondenseIfAllowed(kind);
    if (kind == kKindFeedback || kind == kKindChunkedFeedback) {
        // A feedback frame counts its registers in one byte: a larger frame is
        // refused before anything is sent rather than sent with a wrong count.
        for (const Frame& f : request.Frames()) {
            if (f.GetNumRegisters() > modbus::kMaxRegistersPerFeedbackFrame)
                throw static_cast<int>(DQXE_PACKET_SIZE_TOO_LARGE);
        }
    }
    switch (kind) {
        case kKindFeedback: {
            // Frames beyond the first packet are not part of the operation.
            PacketSplitter splitter(request.Frames(), maxBytes);
            int transactionId = generator.Next();
            return std::make_unique<FeedbackModbusOperation>(transactionId, 0, request.GetUnitID(),
                                                             splitter.Next());
        }
        case kKindChunkedFeedback:
            return std::make_unique<ChunkedFeedbacks>(generator, request, maxBytes);
        case kKindSingleDirection: {
            const Frame& f = request.GetFrame(0);
            const uint8_t* data =
                f.GetDirection() == DQX_WRITE ? f.GetBytesValuesPointer() : nullptr;
            int transactionId = generator.Next();
            return std::make_unique<SingleDirectionModbusOperation>(
                transactionId, f.GetDirection(), f.GetNumRegisters(), f.GetAddress(),
                request.GetUnitID(), data);
        }
        case kKindSimulatedFeedback:
            return std::make_unique<SimulatedFeedback>(generator, request);
        default:
            // The demo device's operation arrives with the demo device.
            throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

void TVPipeline::SetOldFirmwareChecker(OldFirmwareChecker checker) {
    g_oldFirmwareChecker.store(checker);
}

void TVPipeline::CheckOldFirmware(const UserIntent& request) {
    OldFirmwareChecker checker = g_oldFirmwareChecker.load();
    if (!checker || !request.ShouldCheckOldFirmware()) return;
    try {
        checker(request);
    } catch (int code) {
        if (code == DQXE_OLD_FIRMWARE) throw;
        Logger::GetInstance()->LogForDevice(
            DQX_WARNING, "Error checking for old firmware: " + std::to_string(code),
            request.LogHandle());
    }
}

}  // namespace dqx
