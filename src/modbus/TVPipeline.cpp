// What happens when a reply is bad, from the socket up:
//
// 1. The transport reads the reply until its length says it is complete
//    (NixTCPConnection::ReadBytes). A time-out or a broken socket raises
//    DQXE_NO_RESPONSE_BYTES or DQXE_NETWORK_ERROR and tells the link's
//    NetworkReconnector that a transfer failed; the bytes of a short or long
//    reply are drained so that the next request starts on a clean stream.
// 2. The operation checks the reply in a fixed order (ModbusOperation.h).
//    A transaction ID that is not the request's is taken as the late answer
//    to an earlier request: FeedbackModbusOperation::Execute reads again
//    without sending again, a few times at most.
// 3. Here, ExecuteIntent repeats a request once after a link failure (the
//    link is marked lost and reconnected first) or after a transaction ID
//    that stayed wrong. A request that is not repeatable, a read of stream
//    data whose samples the device hands out once, is never sent twice: its
//    failure is its result, and the link is still marked lost for the
//    requests that follow.
// 4. Reconnecting (DeviceFactory::ReconnectDevice) first tries to repair the
//    link in place (DQXDev::RecoverConnection: drain stale bytes, or a new
//    TCP connection once the device answers a UDP probe); a device that stays
//    away goes on the reconnect list, and the reconnect thread brings it back
//    under its handle.
// The rows of tests/integration/FaultTableTest.cpp commit each of these
// faults (no reply, a late reply, stale and wrong transaction IDs, short and
// long replies, a dropped link, a device gone) and show what the caller gets.
#include "modbus/TVPipeline.h"

#include <atomic>

#include "api/TevorakM.h"
#include "demo/DemoModbusOperation.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/DeviceTypes.h"
#include "log/Logger.h"
#include "modbus/ChunkedFeedbacks.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/ModbusFraming.h"
#include "modbus/PacketSplitter.h"
#include "modbus/SimulatedFeedback.h"
#include "modbus/SingleDirectionModbusOperation.h"
#include "modbus/SmallVector.h"
#include "modbus/StandardBuffer.h"
#include "modbus/TransactionIDGenerator.h"
#include "modbus/UserIntent.h"
#include "transport/Connection.h"
#include "transport/CuratedConnection.h"

namespace dqx {

namespace {
std::atomic<TVPipeline::OldFirmwareChecker> g_oldFirmwareChecker{nullptr};

// Read data up to this size are collected without an allocation.
constexpr size_t kInlineResponseDataBytes = 64;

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
            const PacketSplitter::Run run = splitter.NextRun();
            return std::make_unique<FeedbackModbusOperation>(transactionId, 0, request.GetUnitID(),
                                                             run.frames, run.count);
        }
        case kKindChunkedFeedback: {
            // A request that fits one packet is that packet alone: the same
            // bytes and checks, without a composite of one member around it.
            PacketSplitter splitter(request.Frames(), maxBytes);
            if (splitter.HasMore()) {
                const PacketSplitter::Run run = splitter.NextRun();
                if (!splitter.HasMore()) {
                    int transactionId = generator.Next();
                    return std::make_unique<FeedbackModbusOperation>(
                        transactionId, 0, request.GetUnitID(), run.frames, run.count);
                }
            }
            return std::make_unique<ChunkedFeedbacks>(generator, request, maxBytes);
        }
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
        case kKindDemo:
            return std::make_unique<DemoModbusOperation>(request);
        default:
            throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

namespace {
bool IsLinkFailure(int code) {
    return code == DQXE_NETWORK_ERROR || code == DQXE_PACKET_SEND_FAILED ||
           code == DQXE_PACKET_PARTIALLY_SENT || code == DQXE_NO_RESPONSE_BYTES ||
           code == DQXE_INCORRECT_NUM_RESPONSE_BYTES;
}

void ReconnectIfNeeded(UserIntent& request) {
    // Most requests find their connection up: no registry lookup for them.
    if (request.ReconnectIfNeeded() && request.HasDevice() &&
        request.GetDevice()->GetConnection()->IsDisconnected())
        DeviceFactory::GetInstance()->ReconnectDevice(request.GetDevice());
}

// Everything a request holds while it runs, released on every way out.
class RequestScope {
public:
    explicit RequestScope(UserIntent& request) : request_(request) {
        if (request_.HasDevice()) {
            device_ = request_.GetDevice();
            device_->RequestMutex().lock();
        }
    }
    ~RequestScope() {
        if (!device_) return;
        device_->ClearBusy();
        device_->RequestMutex().unlock();
    }
    void Failed() {
        if (!request_.HasDeviceOrConnection()) return;
        std::shared_ptr<Connection> connection = request_.GetConnection();
        if (connection->IsDisconnected()) connection->SetRecoveryPending(true);
    }

private:
    UserIntent& request_;
    std::shared_ptr<DQXDev> device_;
};

// One attempt through the link's decorator, under the connection's lock.
void ExecuteLocked(UserIntent& request, CuratedConnection& link, int timeoutMs, Buffer& output,
                   int* errorAddress) {
    std::lock_guard<std::mutex> lock(link.GetConnection().GetMutex());
    request.GetOperation()->Execute(link, timeoutMs, request.GetRetryOnMismatch(), output,
                                    errorAddress);
}
}  // namespace

void TVPipeline::RunOperation(UserIntent& request, Buffer& output, int* errorAddress) {
    std::shared_ptr<Connection> connection = request.GetConnection();
    int timeoutMs = request.GetTimeoutOverride();
    if (timeoutMs == 0) timeoutMs = SendReceiveTimeoutForMedium(connection->GetMedium());
    // The decorator lives for this one attempt, on the stack: it is chosen
    // afresh from the connection the request has now, which a reconnection
    // between two attempts may have changed.
    if (connection && connection->IsPadded()) {
        PaddedPacketConnection link(std::move(connection));
        ExecuteLocked(request, link, timeoutMs, output, errorAddress);
    } else {
        UndecoratedPacketConnection link(std::move(connection));
        ExecuteLocked(request, link, timeoutMs, output, errorAddress);
    }
}

void TVPipeline::ExecuteIntent(UserIntent& request, int* errorAddress) {
    if (request.IsIgnored()) return;
    RequestScope scope(request);
    try {
        // The logger is fetched on the error paths only: a request that succeeds
        // makes no registry lookup for it.
        if (!request.HasDeviceOrConnection()) {
            Logger::GetInstance()->Log(
                DQX_ERROR, "TVPipeline::ExecuteIntent - UserIntent did not have device");
            throw static_cast<int>(DQXE_UNKNOWN_ERROR);
        }
        if (!request.HasOperation()) {
            if (!request.CanBuildOperation()) throw static_cast<int>(DQXE_INTENT_NOT_EXECUTABLE);
            CreateOperation(request, request.UsableMaxPacketBytes());
        }
        if (!request.IsExecutable()) {
            Logger::GetInstance()->Log(
                DQX_ERROR,
                "TVPipeline::ExecuteIntent - UserIntent should be executable but is not");
            throw static_cast<int>(DQXE_UNKNOWN_ERROR);
        }
        CheckOldFirmware(request);

        // The read data of a small request stay on the stack until delivered.
        SmallVector<uint8_t, kInlineResponseDataBytes> data(
            static_cast<size_t>(request.GetOperation()->GetResponseDataSize()), 0);
        StandardBuffer output(data.data(), static_cast<int>(data.size()));
        ReconnectIfNeeded(request);
        if (request.HasDevice() && request.ShouldMarkBusy()) request.GetDevice()->SetBusy();

        try {
            RunOperation(request, output, errorAddress);
        } catch (int first) {
            const int handle = request.LogHandle();
            std::shared_ptr<Logger> logger = Logger::GetInstance();
            logger->LogFormattedForDevice(DQX_ERROR, handle,
                                          "First operation attempt received exception: %d", first);
            std::shared_ptr<Connection> connection = request.GetConnection();
            const bool linkFailure = IsLinkFailure(first);
            if (!linkFailure && !(first == DQXE_TRANSACTION_ID_ERR && request.GetRetryOnMismatch()))
                throw;
            if (!request.IsRepeatable()) {
                // The device may have acted on the lost request already; the
                // link is repaired for the requests that follow.
                if (linkFailure) connection->MarkLost();
                throw;
            }
            try {
                if (linkFailure) {
                    connection->MarkLost();
                    ReconnectIfNeeded(request);
                }
                output.SetPosition(0);
                RunOperation(request, output, errorAddress);
                if (linkFailure) request.GetConnection()->SetState(kConnected);
            } catch (int second) {
                logger->LogFormattedForDevice(
                    DQX_ERROR, handle,
                    "Operation recovery attempt received exception: %d, re-throwing", second);
                throw;
            }
        }
        request.SetResponseData(data.data(), static_cast<int>(data.size()));
    } catch (...) {
        scope.Failed();
        throw;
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
