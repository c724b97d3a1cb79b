// Streaming speed and cost, the way a program streams from a device.
//
//   dqx_bench_stream ingest [runs]   samples per second through the library's
//       two receiver threads and DQX_eStreamRead, fed over 127.0.0.1 by a
//       packet pusher that sends as fast as the socket takes packets, next to
//       a bare receiver (one thread: recv, decode, calibrate, store) fed by the
//       same pusher; runs alternate, medians and their ratio are printed.
//   dqx_bench_stream cpu [seconds]    CPU time of the library's threads while
//       8 channels stream 100 000 samples/s in total from dqx-sim.
//
// The pusher is pinned to core 1 and the receiving side to core 0.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChannels = 8;
constexpr int kSamplesPerPacket = 512;  // what a 1040-byte Ethernet link carries
constexpr int kPacketBytes = 16 + 2 * kSamplesPerPacket;
// 64 scans of 8 channels: one packet's worth per read. A read that must wait
// sleeps for the time the missing scans take at the resolved rate; the pusher
// sends far faster than that rate, so reads are kept small enough for a wait
// never to let the library buffer overflow.
constexpr int kScansPerRead = 64;
constexpr double kScanRate = 12500;  // 100 000 samples/s over 8 channels

void PinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Listens on 127.0.0.1; each Push accepts one connection and sends packets.
class Pusher {
public:
    Pusher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 4);
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // 64 packets at a time; only the counters change between batches.
        batch_.resize(64 * kPacketBytes);
        for (int p = 0; p < 64; ++p) {
            uint8_t* packet = &batch_[static_cast<size_t>(p) * kPacketBytes];
            packet[2] = 0, packet[3] = 1;  // protocol
            packet[4] = static_cast<uint8_t>((kPacketBytes - 6) >> 8);
            packet[5] = static_cast<uint8_t>(kPacketBytes - 6);
            packet[6] = 1, packet[7] = 76, packet[8] = 16;
            for (int s = 0; s < kSamplesPerPacket; ++s) {
                const uint16_t raw =
                    static_cast<uint16_t>(30000 + (p * kSamplesPerPacket + s) % 7000);
                packet[16 + 2 * s] = static_cast<uint8_t>(raw >> 8);
                packet[17 + 2 * s] = static_cast<uint8_t>(raw);
            }
        }
    }
    ~Pusher() { ::close(listener_); }
    int Port() const { return port_; }
    // CPU time of the last push's thread, once it was joined.
    double LastPushCpu() const { return lastPushCpu_; }

    // Runs on its own thread: accepts, sends count packets at samplesPerSecond
    // (0: as fast as the socket takes them), closes.
    std::thread Push(int64_t count, double samplesPerSecond) {
        return std::thread([this, count, samplesPerSecond] {
            PinTo(1);
            struct Account {
                double& cpu;
                ~Account() { cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
            } account{lastPushCpu_};
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            // A stream that ended (a full buffer) is no longer read, but the
            // library leaves its connection open until the next start, as a
            // device stops sending when told to and this pusher does not: a
            // send that makes no progress for 2 s ends the push.
            const timeval patience{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
            uint16_t counter = 0;
            const auto begin = Clock::now();
            for (int64_t sent = 0; sent < count;) {
                if (samplesPerSecond > 0) {
                    const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(
                                                     sent * kSamplesPerPacket / samplesPerSecond));
                    while (Clock::now() < due) {
                    }
                }
                const int n = static_cast<int>(std::min<int64_t>(64, count - sent));
                for (int p = 0; p < n; ++p, ++counter) {
                    batch_[static_cast<size_t>(p) * kPacketBytes] =
                        static_cast<uint8_t>(counter >> 8);
                    batch_[static_cast<size_t>(p) * kPacketBytes + 1] =
                        static_cast<uint8_t>(counter);
                }
                size_t bytes = static_cast<size_t>(n) * kPacketBytes, at = 0;
                while (at < bytes) {
                    ssize_t w = ::send(fd, batch_.data() + at, bytes - at, MSG_NOSIGNAL);
                    if (w <= 0) {
                        ::close(fd);
                        return;
                    }
                    at += static_cast<size_t>(w);
                }
                sent += n;
            }
            // Leave the connection to the receiver to close.
            char drain[64];
            while (::recv(fd, drain, sizeof(drain), 0) > 0) {
            }
            ::close(fd);
        });
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<uint8_t> batch_;
    double lastPushCpu_ = 0;
};

// What one run gives: the rate the receiving side kept, and the CPU it took
// per million samples (the process's CPU time less the pusher's).
struct RunResult {
    double samplesPerSecond = 0;
    double cpuMsPerMillion = 0;
};

double ReceivingCpuMsPerMillion(double processCpu, const Pusher& pusher, double samples) {
    return (processCpu - pusher.LastPushCpu()) * 1e3 / (samples / 1e6);
}

// The bare receiver: what one thread does with the same packets and nothing else.
RunResult RawRun(Pusher& pusher, int64_t packets) {
    const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread push = pusher.Push(packets, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(pusher.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    std::vector<uint8_t> packet(kPacketBytes);
    std::vector<double> store(1 << 21);
    size_t at = 0;
    const float center = 33523, positive = 0.0003158058f, negative = -0.0003158058f;
    const auto begin = Clock::now();
    for (int64_t p = 0; p < packets; ++p) {
        for (int got = 0; got < kPacketBytes;) {
            ssize_t r = ::recv(fd, packet.data() + got, static_cast<size_t>(kPacketBytes - got), 0);
            if (r <= 0) {
                ::close(fd);
                push.join();
                return {};
            }
            got += static_cast<int>(r);
        }
        if (at + kSamplesPerPacket > store.size()) at = 0;
        for (int s = 0; s < kSamplesPerPacket; ++s) {
            const float x = static_cast<float>((packet[16 + 2 * s] << 8) | packet[17 + 2 * s]);
            store[at++] = center > x ? (center - x) * negative : (x - center) * positive;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ::close(fd);
    push.join();
    const double samples = static_cast<double>(packets) * kSamplesPerPacket;
    return {samples / seconds,
            ReceivingCpuMsPerMillion(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore, pusher,
                                     samples)};
}

// The library: DQX_eStreamStart against dqx-sim for the configuration, the
// packets from the pusher at samplesPerSecond, DQX_eStreamRead until every
// sample was read. Returns the rate the reads kept up, or 0 when the stream
// ended (the library buffer overflowed: the feed was faster than the library).
RunResult LibraryRun(int handle, Pusher& pusher, int64_t packets, double samplesPerSecond) {
    const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    std::thread push = pusher.Push(packets, samplesPerSecond);
    int list[kChannels];
    for (int c = 0; c < kChannels; ++c) list[c] = 2 * c;
    double rate = kScanRate;
    int code = DQX_eStreamStart(handle, kScansPerRead, kChannels, list, &rate);
    if (code != DQXE_SUCCESS && code != DQXE_USING_DEFAULT_CALIBRATION) {
        std::fprintf(stderr, "stream start: %d\n", code);
        std::exit(1);
    }
    std::vector<double> data(static_cast<size_t>(kScansPerRead) * kChannels);
    const int64_t reads = packets * kSamplesPerPacket / static_cast<int64_t>(data.size());
    int device = 0, library = 0;
    Clock::time_point begin;
    for (int64_t r = 0; r < reads; ++r) {
        code = DQX_eStreamRead(handle, data.data(), &device, &library);
        if (code != DQXE_SUCCESS) {
            DQX_eStreamStop(handle);
            push.join();
            return {};
        }
        if (r == 0) begin = Clock::now();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    DQX_eStreamStop(handle);
    push.join();
    const double samples = static_cast<double>(reads) * static_cast<double>(data.size());
    return {static_cast<double>(reads - 1) * static_cast<double>(data.size()) / seconds,
            ReceivingCpuMsPerMillion(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore, pusher,
                                     samples)};
}

bool StartSim(simtest::SimProcess& sim, bool withStreamPort) {
    return sim.Start({"--type", "K5", "--port", "0", "--stream-port", withStreamPort ? "0" : "-1",
                      "--udp-ethernet-port", "-1", "--udp-wifi-port", "-1", "--quiet", "--lifetime",
                      "600"});
}

int Open(int port) {
    int handle = 0;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        std::exit(1);
    }
    return handle;
}

int Ingest(int runs) {
    simtest::SimProcess sim;
    if (!StartSim(sim, false)) return 1;
    Pusher pusher;
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", pusher.Port());
    // As an unprivileged program runs: no real-time priorities (as root they
    // would let the stream threads starve the reading thread on one core).
    DQX_WriteLibraryConfigS("DQX_STREAM_THREADS_PRIORITY_MODE", 0);
    PinTo(0);  // the library's threads inherit it
    const int handle = Open(sim.Port(0, "modbus-tcp"));
    // 3.2 million samples is a whole number of reads and of packets.
    const int64_t packets = 100 * (3200000 / kSamplesPerPacket);
    std::printf("samples per run: %lld (%d-sample packets, %d channels, %d scans per read)\n",
                static_cast<long long>(packets) * kSamplesPerPacket, kSamplesPerPacket, kChannels,
                kScansPerRead);
    // The bare receiver as fast as the pusher can feed it: the ceiling.
    std::vector<double> raw, rawCpu;
    for (int run = 0; run < runs; ++run) {
        const RunResult result = RawRun(pusher, packets);
        raw.push_back(result.samplesPerSecond);
        rawCpu.push_back(result.cpuMsPerMillion);
    }
    std::printf("bare receiver, unpaced feed: median %.1f M samples/s, %.2f ms CPU per M samples\n",
                Median(raw) / 1e6, Median(rawCpu));
    // The library loses nothing or stops the stream, so a feed it cannot keep
    // up with ends in a full buffer: find the fastest feed it keeps up with.
    // The CPU it takes per sample, against the bare receiver's, is the
    // steadier figure: what a run keeps up with also depends on how long the
    // machine leaves a thread of the shared core waiting.
    double sustained = 0;
    for (double feed : {50e6, 100e6, 150e6, 200e6, 250e6, 300e6, 400e6}) {
        std::vector<double> library, cpu;
        for (int run = 0; run < runs; ++run) {
            const RunResult result = LibraryRun(handle, pusher, packets, feed);
            library.push_back(result.samplesPerSecond);
            if (result.samplesPerSecond > 0) cpu.push_back(result.cpuMsPerMillion);
        }
        const bool kept = *std::min_element(library.begin(), library.end()) > 0;
        std::printf("feed %.0f M samples/s: library %s, median read rate %.1f M samples/s",
                    feed / 1e6, kept ? "kept up in every run" : "fell behind",
                    Median(library) / 1e6);
        if (!cpu.empty())
            std::printf(", %.2f ms CPU per M samples (bare receiver / library %.2f)", Median(cpu),
                        Median(rawCpu) / Median(cpu));
        std::printf("\n");
        if (!kept) break;
        sustained = feed;
    }
    DQX_CloseAll();
    std::printf("fastest feed sustained: %.0f M samples/s (%.2f of the bare receiver)\n",
                sustained / 1e6, sustained / Median(raw));
    return 0;
}

// User plus system time of every thread of this process, in seconds, by thread id.
std::map<int, double> ThreadTimes() {
    std::map<int, double> times;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return times;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        times[std::atoi(entry->d_name)] = (utime + stime) / tick;
    }
    closedir(tasks);
    return times;
}

int Cost(int seconds) {
    simtest::SimProcess sim;
    if (!StartSim(sim, true)) return 1;
    DQX_WriteLibraryConfigS("DQX_STREAM_PORT", sim.Port(0, "stream-tcp"));
    const int handle = Open(sim.Port(0, "modbus-tcp"));
    int list[kChannels];
    for (int c = 0; c < kChannels; ++c) list[c] = 2 * c;
    double rate = kScanRate;
    const int scansPerRead = static_cast<int>(kScanRate / 10);  // ten reads a second
    int code = DQX_eStreamStart(handle, scansPerRead, kChannels, list, &rate);
    if (code != DQXE_SUCCESS) {
        std::fprintf(stderr, "stream start: %d\n", code);
        return 1;
    }
    std::vector<double> data(static_cast<size_t>(scansPerRead) * kChannels);
    const int mainThread = static_cast<int>(gettid());
    const std::map<int, double> before = ThreadTimes();
    rusage usageBefore;
    getrusage(RUSAGE_SELF, &usageBefore);
    const auto begin = Clock::now();
    int64_t samples = 0;
    while (Clock::now() - begin < std::chrono::seconds(seconds)) {
        int device = 0, library = 0;
        code = DQX_eStreamRead(handle, data.data(), &device, &library);
        if (code != DQXE_SUCCESS) {
            std::fprintf(stderr, "stream read: %d\n", code);
            return 1;
        }
        samples += static_cast<int64_t>(data.size());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const std::map<int, double> after = ThreadTimes();
    double libraryThreads = 0, reader = 0;
    for (const auto& entry : after) {
        auto it = before.find(entry.first);
        const double spent = entry.second - (it == before.end() ? 0 : it->second);
        if (entry.first == mainThread)
            reader += spent;
        else
            libraryThreads += spent;
    }
    DQX_eStreamStop(handle);
    DQX_CloseAll();
    std::printf("streamed %.1f s: %lld samples (%.0f samples/s), %d channels at %.0f scans/s\n",
                wall, static_cast<long long>(samples), samples / wall, kChannels, rate);
    std::printf("library threads: %.3f s of CPU = %.2f %% of one core\n", libraryThreads,
                100 * libraryThreads / wall);
    std::printf("calling thread (DQX_eStreamRead waits included): %.3f s = %.2f %% of one core\n",
                reader, 100 * reader / wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "ingest";
    if (mode == "ingest") return Ingest(argc > 2 ? std::atoi(argv[2]) : 5);
    if (mode == "cpu") return Cost(argc > 2 ? std::atoi(argv[2]) : 10);
    std::fprintf(stderr, "usage: %s ingest [runs] | cpu [seconds]\n", argv[0]);
    return 2;
}
