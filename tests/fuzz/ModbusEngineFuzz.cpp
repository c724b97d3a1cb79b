// Feeds arbitrary bytes to the Modbus engine as device responses to every
// operation kind, and as caller-supplied feedback requests and responses. A
// device and a caller are outside input: whatever they send, the engine must
// answer with an error code, never read or write outside a buffer, never
// allocate from an untrusted length and never loop forever.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/TevorakM.h"
#include "log/PacketInterpreter.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/IntentFactory.h"
#include "modbus/ModbusFraming.h"
#include "modbus/SingleDirectionModbusOperation.h"
#include "modbus/StandardBuffer.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"
#include "support/ScriptedConnection.h"
#include "transport/CuratedConnection.h"

namespace {

using dqx::test::ScriptedConnection;

// Reads the fuzzer's bytes in order; past the end everything is 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>((Byte() << 8) | Byte()); }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- > 0 && pos < size) out.push_back(data[pos++]);
        return out;
    }
    std::vector<uint8_t> Rest() { return Bytes(size - pos); }
};

// Queues the rest of the input as replies: each starts with its length byte.
void ScriptReplies(Input& in, ScriptedConnection& connection) {
    for (int i = 0; i < 8 && in.pos < in.size; ++i) {
        uint8_t length = in.Byte();
        if (length == 0xFF) {
            connection.Fail(DQXE_NO_RESPONSE_BYTES);
            continue;
        }
        connection.Answer(in.Bytes(length));
    }
}

void RunOperation(dqx::ModbusOperation& op, ScriptedConnection& connection,
                  std::shared_ptr<ScriptedConnection> owner, bool retry) {
    (void)connection;
    std::unique_ptr<dqx::CuratedConnection> link = dqx::CuratedConnection::For(std::move(owner));
    std::vector<uint8_t> out(static_cast<size_t>(op.GetResponseDataSize()));
    dqx::StandardBuffer buffer(out.data(), static_cast<int>(out.size()));
    int errorAddress = 0;
    op.Execute(*link, 10, retry, buffer, &errorAddress);
}

void FuzzOne(Input& in) {
    const uint8_t selector = in.Byte();
    const int deviceType = (in.Byte() & 1) ? DQX_dtK5 : DQX_dtGAUGE;
    auto connection =
        std::make_shared<ScriptedConnection>(deviceType, dqx::kMediumEthernet, 64 + in.Byte() * 4);

    switch (selector % 6) {
        case 0:
        case 1: {
            // One feedback packet of up to four frames.
            std::vector<std::vector<uint8_t>> data;
            std::vector<dqx::Frame> frames;
            int count = 1 + in.Byte() % 4;
            for (int i = 0; i < count; ++i) {
                int direction = in.Byte() & 1;
                int registers = 1 + in.Byte() % 8;
                data.emplace_back(static_cast<size_t>(2 * registers), 0x5A);
                frames.emplace_back(in.Word(), data.back().data(), registers, direction);
            }
            dqx::FeedbackModbusOperation op(in.Word(), 0, 1, frames);
            ScriptReplies(in, *connection);
            RunOperation(op, *connection, connection, selector & 0x80);
            break;
        }
        case 2: {
            int direction = in.Byte() & 1;
            int registers = 1 + in.Byte() % 16;
            std::vector<uint8_t> data(static_cast<size_t>(2 * registers), 0x33);
            dqx::SingleDirectionModbusOperation op(in.Word(), direction, registers, in.Word(),
                                                   in.Byte() % 10, data.data());
            ScriptReplies(in, *connection);
            RunOperation(op, *connection, connection, false);
            break;
        }
        case 3: {
            // A whole request through the intent: merging, splitting, distribution.
            dqx::UserIntent intent;
            intent.SetConnection(connection);
            intent.SetTransactionIDMode(0);
            dqx::IntentOptions options;
            options.SetAllowsMultipleFeedbacks(true);
            options.allowsSingleDirection = true;
            intent.SetOptions(options);
            const int types[6] = {DQX_UINT16,  DQX_UINT32, DQX_INT32,
                                  DQX_FLOAT32, DQX_STRING, DQX_BYTE};
            int numFrames = 1 + in.Byte() % 6;
            std::vector<int> addresses, directions, counts, frameTypes;
            for (int i = 0; i < numFrames; ++i) {
                addresses.push_back(in.Word() % 64);
                directions.push_back(in.Byte() & 1);
                counts.push_back(1 + in.Byte() % 5);
                frameTypes.push_back(types[in.Byte() % 6]);
            }
            std::vector<double> values(64, 1.0);
            dqx::IntentFactory::AddFrames(intent, numFrames, addresses.data(), directions.data(),
                                          counts.data(), frameTypes.data(), values.data());
            dqx::TVPipeline::CreateOperation(intent, intent.UsableMaxPacketBytes());
            ScriptReplies(in, *connection);
            dqx::ModbusOperation* op = intent.GetOperation();
            std::vector<uint8_t> out(static_cast<size_t>(op->GetResponseDataSize()));
            dqx::StandardBuffer buffer(out.data(), static_cast<int>(out.size()));
            std::unique_ptr<dqx::CuratedConnection> link = dqx::CuratedConnection::For(connection);
            op->Execute(*link, 10, true, buffer, nullptr);
            intent.SetResponseData(out.data(), static_cast<int>(out.size()));
            intent.DistributeReadValues();
            break;
        }
        case 4: {
            // A caller's raw feedback request.
            std::vector<uint8_t> packet = in.Rest();
            int total = dqx::modbus::ParseFeedbackRequestHeader(packet.data(),
                                                                static_cast<int>(packet.size()));
            int dataBytes = 0;
            dqx::modbus::ReadFeedbackRequestFrames(packet.data(), total,
                                                   static_cast<int>(packet.size()), &dataBytes);
            break;
        }
        default: {
            // A caller's raw feedback response, and the packet log's view of it.
            std::vector<uint8_t> packet = in.Rest();
            dqx::PacketInterpreter interpreter;
            interpreter.Describe(DQX_PACKET, selector & 1, packet.data(),
                                 static_cast<int>(packet.size()), "", true, nullptr);
            dqx::UserIntent intent;
            intent.SetResponseFromFeedback(packet.data(), static_cast<int>(packet.size()));
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    try {
        FuzzOne(in);
    } catch (int) {
        // An error code is the expected answer to bad bytes.
    }
    return 0;
}
