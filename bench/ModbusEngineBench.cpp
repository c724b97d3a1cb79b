// Speed of the paths every register call takes: building a feedback packet,
// checking its response and delivering the data, and merging contiguous frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "api/TevorakM.h"
#include "modbus/FeedbackModbusOperation.h"
#include "modbus/IntentFactory.h"
#include "modbus/StandardBuffer.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"
#include "support/ScriptedConnection.h"
#include "transport/CuratedConnection.h"

namespace {

using dqx::test::ScriptedConnection;

// Answers every feedback request at once with a well-formed response.
std::vector<uint8_t> Respond(const std::vector<uint8_t>& request) {
    int dataBytes = 0;
    // Frames start after the 8-byte header, each with a 4-byte header whose byte 3 is its register
    // count; a frame whose first byte is 1 also carries 2 bytes per register, which are skipped,
    // and any other frame asks for 2 bytes per register back.
    for (size_t pos = 8; pos + 4 <= request.size();) {
        int registers = request[pos + 3];
        if (request[pos] == 1) {
            pos += 4 + static_cast<size_t>(2 * registers);
        } else {
            dataBytes += 2 * registers;
            pos += 4;
        }
    }
    std::vector<uint8_t> response(request.begin(), request.begin() + 8);
    // Bytes 4-5 hold dataBytes + 2, high byte first: one frame of 2 registers asking for data
    // gives dataBytes 4, a length of 6 and a 12-byte response.
    response[4] = static_cast<uint8_t>((dataBytes + 2) >> 8);
    response[5] = static_cast<uint8_t>(dataBytes + 2);
    response.resize(static_cast<size_t>(8 + dataBytes), 0x11);
    return response;
}

void BM_FeedbackRoundTrip(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto connection = std::make_shared<ScriptedConnection>(DQX_dtK5, dqx::kMediumEthernet, 1040);
    connection->AnswerWith(Respond);
    std::unique_ptr<dqx::CuratedConnection> link = dqx::CuratedConnection::For(connection);
    // Each frame covers 2 registers, so it needs 4 bytes in both buffers.
    std::vector<uint8_t> placeholders(static_cast<size_t>(4 * frames));
    std::vector<uint8_t> out(static_cast<size_t>(4 * frames));
    for (auto _ : state) {
        // The operation takes the list by move, so a new one is built on every iteration.
        std::vector<dqx::Frame> list;
        list.reserve(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            list.emplace_back(10 * i, placeholders.data() + 4 * i, 2, DQX_READ);
        dqx::FeedbackModbusOperation op(1, 0, 1, std::move(list));
        dqx::StandardBuffer buffer(out.data(), static_cast<int>(out.size()));
        op.Execute(*link, 100, true, buffer, nullptr);
        // Empties what the connection recorded, so each iteration starts from the same state.
        connection->sent.clear();
        benchmark::DoNotOptimize(out.data());
    }
    // Rates are reported per frame, not per round trip.
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FeedbackRoundTrip)->Arg(1)->Arg(10)->Arg(50);

void BM_Condense100Reads(benchmark::State& state) {
    auto connection = std::make_shared<ScriptedConnection>(DQX_dtK5, dqx::kMediumEthernet, 1040);
    std::vector<int> addresses(100), directions(100, DQX_READ), counts(100, 1),
        types(100, DQX_UINT16);
    // Addresses 1000 to 1099 are contiguous single-register reads for CondenseAddresses to merge.
    for (int i = 0; i < 100; ++i) addresses[static_cast<size_t>(i)] = 1000 + i;
    std::vector<double> values(100, 0.0);
    for (auto _ : state) {
        // A fresh intent each iteration, so every merge starts from 100 separate frames.
        dqx::UserIntent intent;
        intent.SetConnection(connection);
        dqx::IntentFactory::AddFrames(intent, 100, addresses.data(), directions.data(),
                                      counts.data(), types.data(), values.data());
        intent.CondenseAddresses(dqx::kKindChunkedFeedback);
        benchmark::DoNotOptimize(intent.Frames().size());
    }
}
BENCHMARK(BM_Condense100Reads);

}  // namespace

BENCHMARK_MAIN();
