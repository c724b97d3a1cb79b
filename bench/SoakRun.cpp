// A long run of what users do all day: one simulated device streams while 8
// threads poll another with mixed requests, for a given time. Reports the
// requests, samples and mismatches, and the resident memory and open
// descriptors at the start and the end, which must not grow.
//   dqx_soak [seconds (600)]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TevorakM.h"
#include "support/MixedRequests.h"
#include "support/SimProcess.h"

namespace {

constexpr int kPollers = 8;
constexpr int kBatch = 200;  // requests per poller between looks at the clock

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory itself
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    simtest::SimProcess polledSim, streamedSim;
    std::string polledAddress, streamedAddress, polledStream, streamPort;
    // The simulators outlive the run by a margin, then end by themselves.
    const int lifetime = seconds + 120;
    if (!polledSim.StartLocalK5(&polledAddress, &polledStream, lifetime) ||
        !streamedSim.StartLocalK5(&streamedAddress, &streamPort, lifetime)) {
        std::fprintf(stderr, "dqx-sim did not start\n");
        return 1;
    }
    if (DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS) != DQXE_SUCCESS) return 1;
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", std::atoi(streamPort.c_str()));
    int polled = 0, streamed = 0;
    if (DQX_OpenS("K5", "TCP", polledAddress.c_str(), &polled) != DQXE_SUCCESS ||
        DQX_OpenS("K5", "TCP", streamedAddress.c_str(), &streamed) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    // Warm up before the first measurement: the first requests and the first
    // stream allocate what later ones reuse.
    dqx::test::MixedRequests(polled, 0, 400);
    const std::vector<int> list = {0, 2};
    double rate = 5000;
    if (DQX_eStreamStart(streamed, 500, 2, list.data(), &rate) != DQXE_SUCCESS) return 1;
    std::vector<double> data(1000);
    int device = 0, library = 0;
    DQX_eStreamRead(streamed, data.data(), &device, &library);
    const long rssStart = ResidentKb();
    const int fdsStart = OpenDescriptors();

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<long long> requests{0}, samples{0}, pollMismatches{0}, streamMismatches{0},
        dummyScans{0};
    std::atomic<int> streamError{0};
    std::thread stream([&] {
        int64_t scan = 500;
        while (std::chrono::steady_clock::now() < end) {
            const int code = DQX_eStreamRead(streamed, data.data(), &device, &library);
            if (code != 0) {
                streamError = code;
                return;
            }
            // Scans the device had to skip (its buffer overflowed while this
            // machine was busy) come as dummy scans in their place; every
            // other value must be the ramp at its own scan.
            for (int k = 0; k < 500; ++k) {
                if (data[2 * k] == DQX_DUMMY_VALUE && data[2 * k + 1] == DQX_DUMMY_VALUE)
                    ++dummyScans;
                else
                    streamMismatches += dqx::test::RampMismatches(list, &data[2 * k], scan + k, 1);
            }
            scan += 500;
            samples += 1000;
        }
    });
    std::vector<std::thread> pollers;
    for (int t = 0; t < kPollers; ++t)
        pollers.emplace_back([&, t] {
            while (std::chrono::steady_clock::now() < end) {
                pollMismatches += dqx::test::MixedRequests(polled, t, kBatch);
                requests += kBatch;
            }
        });
    // A line a minute (or a tenth of a short run), so that memory taken at
    // start-up can be told from memory that keeps growing.
    const auto step = std::chrono::seconds(std::max(1, std::min(60, seconds / 10)));
    const auto begin = std::chrono::steady_clock::now();
    for (auto next = begin + step; next < end; next += step) {
        std::this_thread::sleep_until(next);
        std::fprintf(stderr,
                     "at %3lld s: %lld requests, %lld samples, %ld kB resident, %d descriptors\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::seconds>(next - begin).count()),
                     requests.load(), samples.load(), ResidentKb(), OpenDescriptors());
    }
    for (std::thread& poller : pollers) poller.join();
    stream.join();
    DQX_eStreamStop(streamed);
    const long rssEnd = ResidentKb();
    const int fdsEnd = OpenDescriptors();
    DQX_CloseAll();

    const long long mismatches = pollMismatches.load() + streamMismatches.load();
    std::printf(
        "seconds %d\nrequests %lld (%.0f per second)\nsamples %lld (%.0f per second)\n"
        "mismatches %lld (requests %lld, stream %lld)\ndummy scans %lld\nstream error %d\n"
        "resident memory %ld kB at start, %ld kB at end\n"
        "open descriptors %d at start, %d at end\n",
        seconds, requests.load(), static_cast<double>(requests.load()) / seconds, samples.load(),
        static_cast<double>(samples.load()) / seconds, mismatches, pollMismatches.load(),
        streamMismatches.load(), dummyScans.load(), streamError.load(), rssStart, rssEnd, fdsStart,
        fdsEnd);
    return mismatches == 0 && streamError.load() == 0 ? 0 : 1;
}
