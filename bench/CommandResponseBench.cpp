// The highest scan rate a WiFi device's stream sustains when the library asks
// for the samples (command-response), against dqx-sim on 127.0.0.1.
//
//   dqx_bench_command_response [seconds]
//
// dqx-sim plays a K5 on WiFi (500-byte packets: at most 242 samples a request)
// on core 0; the library and the reading program run on core 1. For 1 and 8
// channels the scan rate steps up; each step streams for the given time
// (default 3 s) with reads of a tenth of a second of scans. A rate is sustained
// when every read succeeds and the device's backlog at the end is under a
// tenth of a second of scans, that is, the library keeps up rather than
// falling behind.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "api/TevorakM.h"
#include "support/SimProcess.h"

namespace {

using bench::PinTo;

using Clock = std::chrono::steady_clock;

struct Step {
    bool sustained = false;
    int code = DQXE_SUCCESS;
    int finalBacklog = 0;  // scans the device still held after the last read
    int maxBacklog = 0;
    double scansPerSecond = 0;  // as read by the program
};

Step Run(int handle, int channels, double rate, double seconds) {
    std::vector<int> list;
    for (int c = 0; c < channels; ++c) list.push_back(2 * c);
    const int scansPerRead = std::max(1, static_cast<int>(rate / 10));
    Step step;
    double resolved = rate;
    step.code = DQX_eStreamStart(handle, scansPerRead, channels, list.data(), &resolved);
    if (step.code != DQXE_SUCCESS) return step;
    std::vector<double> data(static_cast<size_t>(scansPerRead) * static_cast<size_t>(channels));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    int64_t scans = 0;
    while (Clock::now() < end) {
        int device = 0, library = 0;
        step.code = DQX_eStreamRead(handle, data.data(), &device, &library);
        if (step.code != DQXE_SUCCESS) break;
        scans += scansPerRead;
        step.finalBacklog = device;
        step.maxBacklog = std::max(step.maxBacklog, device);
    }
    step.scansPerSecond =
        static_cast<double>(scans) / std::chrono::duration<double>(Clock::now() - start).count();
    DQX_eStreamStop(handle);
    step.sustained = step.code == DQXE_SUCCESS && step.finalBacklog < rate / 10;
    return step;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    PinTo(0);
    simtest::SimProcess sim;
    if (!sim.Start({"--type", "K5", "--interface", "wifi", "--port", "0", "--stream-port", "-1",
                    "--udp-ethernet-port", "-1", "--udp-wifi-port", "-1", "--quiet", "--lifetime",
                    "900"})) {
        std::fprintf(stderr, "dqx-sim did not start\n");
        return 1;
    }
    PinTo(1);
    int handle = 0;
    const std::string address = "127.0.0.1:" + std::to_string(sim.Port(0, "modbus-tcp"));
    if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    std::printf(
        "command-response streaming from dqx-sim (WiFi, 242 samples a request), %.0f s a "
        "step; dqx-sim on core 0, library on core 1\n",
        seconds);
    std::printf("%8s %10s %12s %14s %14s  %s\n", "channels", "scans/s", "read scans/s",
                "final backlog", "max backlog", "");
    const struct {
        int channels;
        std::vector<double> rates;
    } plans[] = {
        {1, {5000, 10000, 20000, 40000, 60000, 80000, 100000}},
        {8, {1250, 2500, 5000, 7500, 10000, 12500}},
    };
    for (const auto& plan : plans) {
        double best = 0;
        for (double rate : plan.rates) {
            const Step step = Run(handle, plan.channels, rate, seconds);
            std::printf("%8d %10.0f %12.0f %14d %14d  %s\n", plan.channels, rate,
                        step.scansPerSecond, step.finalBacklog, step.maxBacklog,
                        step.sustained
                            ? "sustained"
                            : ("behind (code " + std::to_string(step.code) + ")").c_str());
            std::fflush(stdout);
            if (!step.sustained) break;
            best = rate;
        }
        std::printf("%d channel(s): highest sustained rate %.0f scans/s (%.0f samples/s)\n",
                    plan.channels, best, best * plan.channels);
    }
    DQX_CloseAll();
    return 0;
}
