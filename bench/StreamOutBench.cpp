// Stream-out speed against dqx-sim on 127.0.0.1.
//
//   dqx_bench_stream_out feed [runs]     an aperiodic feed played by a stream at
//       increasing scan rates: the values the device played per second and the
//       share of the stream's scans that had a value, with the library's writer
//       keeping a device buffer of 8192 values filled from its queue.
//   dqx_bench_stream_out writer [runs]   the writer's own throughput: values
//       moved from the library queue into a device buffer of 1 M values that
//       nothing plays, so the device never makes the writer wait.
//
// Medians over the runs are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/ControlClient.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTarget = 10000;  // USER_SCRATCH0
constexpr int kEntry = 4800;    // stream-out channel 0

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct Device {
    simtest::SimProcess sim;
    simtest::ControlClient control;
    int handle = 0;

    bool Open() {
        if (!sim.Start({"--type", "K5", "--port", "0", "--stream-port", "0", "--udp-ethernet-port",
                        "-1", "--udp-wifi-port", "-1", "--control-port", "0", "--quiet",
                        "--lifetime", "600"}))
            return false;
        if (!control.Connect(sim.Port(-1, "control"))) return false;
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", sim.Port(0, "stream-tcp"));
        DQX_WriteLibraryConfigS("DQX_STREAM_THREADS_PRIORITY_MODE", 0);
        if (DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS) != 0) return false;
        const std::string address = "127.0.0.1:" + std::to_string(sim.Port(0, "modbus-tcp"));
        return DQX_OpenS("K5", "TCP", address.c_str(), &handle) == 0;
    }
    uint64_t Counter(const char* name) { return control.Stats()[name]; }
};

// Plays seconds of a feed at rate; returns played values per second and the
// share of scans that had a value, or negative numbers on a failure.
void Feed(Device& device, double rate, double seconds, double& playedPerSecond, double& share) {
    playedPerSecond = share = -1;
    if (DQX_InitializeAperiodicStreamOut(device.handle, 0, kTarget, rate) != 0) return;
    const int chunk = std::max(1, static_cast<int>(rate / 20));  // 50 ms of values
    std::vector<double> values(static_cast<size_t>(chunk));
    for (int i = 0; i < chunk; ++i) values[static_cast<size_t>(i)] = i % 4096;
    int space = 0;
    // Half a second queued ahead, then the stream starts.
    for (int i = 0; i < 10; ++i)
        if (DQX_WriteAperiodicStreamOut(device.handle, 0, chunk, values.data(), &space) != 0)
            return;
    const std::vector<int> list = {kEntry};
    double resolved = rate;
    const uint64_t playedBefore = device.Counter("stream_out_played");
    const uint64_t exceptionsBefore = device.Counter("exceptions");
    if (DQX_eStreamStart(device.handle, 100, 1, list.data(), &resolved) != 0) return;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    // Keeps the queue about half a second ahead of the stream.
    uint64_t queued = 10ull * static_cast<uint64_t>(chunk);
    while (Clock::now() < end) {
        const double due = Seconds(Clock::now() - begin) * resolved + resolved / 2;
        while (static_cast<double>(queued) < due) {
            if (DQX_WriteAperiodicStreamOut(device.handle, 0, chunk, values.data(), &space) != 0)
                return;
            queued += static_cast<uint64_t>(chunk);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double elapsed = Seconds(Clock::now() - begin);
    const uint64_t played = device.Counter("stream_out_played") - playedBefore;
    DQX_eStreamStop(device.handle);
    if (device.Counter("exceptions") != exceptionsBefore) return;
    playedPerSecond = static_cast<double>(played) / elapsed;
    // The first scans come before the first values reach the device.
    share = playedPerSecond / resolved;
}

int RunFeed(int runs) {
    Device device;
    if (!device.Open()) {
        std::fprintf(stderr, "could not start or open dqx-sim\n");
        return 1;
    }
    DQX_WriteLibraryConfigS("DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES", 16384);
    std::printf("%-12s %-18s %-10s\n", "scans/s", "played values/s", "of scans");
    for (double rate : {10000.0, 25000.0, 50000.0, 100000.0}) {
        std::vector<double> played, shares;
        for (int r = 0; r < runs; ++r) {
            double p = 0, s = 0;
            Feed(device, rate, 3.0, p, s);
            if (p < 0) {
                std::printf("%-12.0f failed\n", rate);
                return 1;
            }
            played.push_back(p);
            shares.push_back(s);
        }
        std::printf("%-12.0f %-18.0f %.4f\n", rate, Median(played), Median(shares));
    }
    DQX_CloseAll();
    return 0;
}

int RunWriter(int runs) {
    Device device;
    if (!device.Open()) {
        std::fprintf(stderr, "could not start or open dqx-sim\n");
        return 1;
    }
    // 2 MiB: the largest buffer the simulator has, 1 M values; nothing plays it.
    DQX_WriteLibraryConfigS("DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES", 2 << 20);
    constexpr int kValues = 1000000;
    std::vector<double> values(kValues, 7);
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        if (DQX_InitializeAperiodicStreamOut(device.handle, 0, kTarget, 100000) != 0) return 1;
        const uint64_t before = device.Counter("stream_out_values");
        int space = 0;
        const auto begin = Clock::now();
        for (int i = 0; i < kValues; i += 100000)
            if (DQX_WriteAperiodicStreamOut(device.handle, 0, 100000, values.data() + i, &space) !=
                0)
                return 1;
        const auto deadline = begin + std::chrono::seconds(120);
        while (device.Counter("stream_out_values") - before < kValues) {
            if (Clock::now() > deadline) return 1;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        rates.push_back(kValues / Seconds(Clock::now() - begin));
    }
    std::printf("writer into a device that never waits: %.0f values/s (median of %d runs of %d)\n",
                Median(rates), runs, kValues);
    DQX_CloseAll();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "feed";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (mode == "feed") return RunFeed(runs);
    if (mode == "writer") return RunWriter(runs);
    std::fprintf(stderr, "usage: %s feed|writer [runs]\n", argv[0]);
    return 2;
}
