// Register reads through the library against dqx-sim on 127.0.0.1, measured
// against raw sockets sending the same prebuilt feedback packet in the same run.
//
//   dqx_bench_loopback [roundtrip [ROUNDS]]  one device: library, raw client to
//       dqx-sim and raw client to a bare echo server, alternated call by call;
//       medians and 99th percentiles
//   dqx_bench_loopback devices [SECONDS]     1, 8, 32 and 128 devices in one
//       dqx-sim: aggregate reads per second with a thread per device and with a
//       pool of 8 threads, library and raw alternated in slices
//   dqx_bench_loopback stale [READS]         8 threads reading a device that sends
//       a stale reply before each right one
//   dqx_bench_loopback pairs [ROUNDS [CONSTANTS]]  the library and a raw client
//       alternated call by call, the library's share stated several ways, with
//       and without the register map loaded
//
// The responders run on core 0 and the clients on core 1, so neither steals the
// other's core and every figure pays the same cross-core wake-ups.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "api/TevorakM.h"
#include "support/SimProcess.h"

namespace {

using bench::Percentile;
using bench::PinTo;

using Clock = std::chrono::steady_clock;

// A feedback read of one UINT16 register at 1000, transaction 1, and the length
// of its answer.
const uint8_t kRequest[12] = {0, 1, 0, 0, 0, 6, 1, 76, 0, 0x03, 0xE8, 1};
constexpr int kReplyBytes = 10;
constexpr int kResponderCore = 0;
constexpr int kClientCore = 1;

int RawConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool RawRead(int fd) {
    uint8_t reply[64];
    if (::send(fd, kRequest, sizeof(kRequest), 0) != sizeof(kRequest)) return false;
    int got = 0;
    while (got < kReplyBytes) {
        ssize_t n = ::recv(fd, reply + got, sizeof(reply) - static_cast<size_t>(got), 0);
        if (n <= 0) return false;
        got += static_cast<int>(n);
    }
    return true;
}

// As the library reads: a peek that waits for the whole reply, then the read.
bool RawPeekRead(int fd) {
    uint8_t reply[64], scratch[1040];
    if (::send(fd, kRequest, sizeof(kRequest), 0) != sizeof(kRequest)) return false;
    if (::recv(fd, scratch, sizeof(scratch), MSG_PEEK) <= 0) return false;
    return ::recv(fd, reply, kReplyBytes, 0) == kReplyBytes;
}

// The least a responder can do: a process of its own that answers each 12-byte
// request with a fixed 10-byte reply, one connection at a time. Forked before
// any thread exists; reports its port through a pipe.
class EchoServer {
public:
    bool Start() {
        int ends[2];
        if (::pipe(ends) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(ends[0]);
            Serve(ends[1]);
            ::_exit(0);
        }
        ::close(ends[1]);
        const bool ok = ::read(ends[0], &port_, sizeof(port_)) == sizeof(port_) && port_ > 0;
        ::close(ends[0]);
        return ok;
    }
    ~EchoServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    int Port() const { return port_; }

private:
    static void Serve(int report) {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        int port = -1;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(listener, 4) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        (void)!::write(report, &port, sizeof(port));
        ::close(report);
        if (port < 0) return;
        const uint8_t reply[kReplyBytes] = {0, 1, 0, 0, 0, 4, 1, 76, 0, 0};
        for (;;) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            uint8_t request[64];
            while (::recv(fd, request, sizeof(request), 0) > 0) {
                if (::send(fd, reply, sizeof(reply), 0) != sizeof(reply)) break;
            }
            ::close(fd);
        }
    }

    pid_t pid_ = -1;
    int port_ = -1;
};

std::vector<std::string> SimArguments(int devices) {
    return {"--type",
            "K5",
            "--port",
            "0",
            "--stream-port",
            "-1",
            "--udp-ethernet-port",
            "-1",
            "--udp-wifi-port",
            "-1",
            "--devices",
            std::to_string(devices),
            "--quiet",
            "--lifetime",
            "900"};
}

struct Row {
    const char* name;
    std::vector<double> samples;
};

// One simulated K5 started on the responders' core (the caller's affinity),
// then the client pinned and the device opened by the library.
bool StartAndOpen(simtest::SimProcess& sim, int* port, int* handle) {
    if (!sim.Start(SimArguments(1))) {
        std::fprintf(stderr, "dqx-sim did not start\n");
        return false;
    }
    PinTo(kClientCore);
    *port = sim.Port(0, "modbus-tcp");
    const std::string address = "127.0.0.1:" + std::to_string(*port);
    if (DQX_OpenS("K5", "TCP", address.c_str(), handle) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        return false;
    }
    return true;
}

int RoundTrips(int rounds) {
    PinTo(kResponderCore);
    EchoServer echo;
    if (!echo.Start()) {
        std::fprintf(stderr, "the echo server did not start\n");
        return 1;
    }
    simtest::SimProcess sim;
    int port = 0, handle = 0;
    if (!StartAndOpen(sim, &port, &handle)) return 1;
    const int toSim = RawConnect(port), toEcho = RawConnect(echo.Port());
    if (toSim < 0 || toEcho < 0) return 1;

    Row library{"DQX_eReadAddress to dqx-sim", {}}, raw{"raw socket to dqx-sim", {}},
        bare{"raw socket to the echo server", {}}, peek{"raw, peek then read, to dqx-sim", {}};
    auto timed = [](Row& row, auto call) {
        const auto start = Clock::now();
        const bool ok = call();
        row.samples.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        return ok;
    };
    double value = 0;
    // A few hundred unrecorded rounds settle caches and the scheduler first.
    for (int i = -300; i < rounds; ++i) {
        if (!timed(library,
                   [&] {
                       return DQX_eReadAddress(handle, 1000, DQX_UINT16, &value) == DQXE_SUCCESS;
                   }) ||
            !timed(raw, [&] { return RawRead(toSim); }) ||
            !timed(bare, [&] { return RawRead(toEcho); }) ||
            !timed(peek, [&] { return RawPeekRead(toSim); })) {
            std::fprintf(stderr, "a round trip failed\n");
            return 1;
        }
        if (i < 0) {
            library.samples.clear();
            raw.samples.clear();
            bare.samples.clear();
            peek.samples.clear();
        }
    }
    ::close(toSim);
    ::close(toEcho);
    DQX_CloseAll();

    std::printf("round trips: %d each, alternated; responders on core %d, client on core %d\n",
                rounds, kResponderCore, kClientCore);
    std::printf("%-32s %10s %10s\n", "", "median", "p99");
    for (const Row* row : {&library, &raw, &peek, &bare}) {
        std::printf("%-32s %7.1f us %7.1f us\n", row->name, Percentile(row->samples, 0.5),
                    Percentile(row->samples, 0.99));
    }
    const double lib50 = Percentile(library.samples, 0.5), raw50 = Percentile(raw.samples, 0.5);
    std::printf("library / raw:          median %.3f   p99 %.3f\n", lib50 / raw50,
                Percentile(library.samples, 0.99) / Percentile(raw.samples, 0.99));
    std::printf("library share:          %.1f us a call (difference of the medians)\n",
                lib50 - raw50);
    std::printf("dqx-sim / echo server:  median %.3f   p99 %.3f\n",
                raw50 / Percentile(bare.samples, 0.5),
                Percentile(raw.samples, 0.99) / Percentile(bare.samples, 0.99));
    return 0;
}

double Mean(const std::vector<double>& samples, double trim) {
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const size_t cut = static_cast<size_t>(trim * static_cast<double>(sorted.size()));
    double sum = 0;
    for (size_t i = cut; i + cut < sorted.size(); ++i) sum += sorted[i];
    return sum / static_cast<double>(sorted.size() - 2 * cut);
}

// The library's share of a read stated the ways a measurement may state it:
// the same samples give different figures, since the library's calls have the
// longer tail.
void PrintShares(const char* what, const std::vector<double>& library,
                 const std::vector<double>& raw) {
    std::vector<double> differences(library.size());
    for (size_t i = 0; i < library.size(); ++i) differences[i] = library[i] - raw[i];
    std::printf("%-34s %8.2f %8.2f %8.2f %8.2f %8.2f   %6.3f %6.3f\n", what,
                Percentile(library, 0.5) - Percentile(raw, 0.5), Percentile(differences, 0.5),
                Mean(library, 0.1) - Mean(raw, 0.1), Mean(library, 0) - Mean(raw, 0),
                Percentile(library, 0.99) - Percentile(raw, 0.99),
                Percentile(library, 0.5) / Percentile(raw, 0.5), Mean(library, 0) / Mean(raw, 0));
}

// Library and raw client alternated call by call, which one goes first
// changing every round, for the setups a measurement may run in: the register
// map not found (a build tree) or loaded (an installed library), and the
// library's calls to dqx-sim with or without the raw reads peeking first.
int Pairs(int rounds, const char* constants) {
    PinTo(kResponderCore);
    simtest::SimProcess sim;
    int port = 0, handle = 0;
    if (!StartAndOpen(sim, &port, &handle)) return 1;
    const int toSim = RawConnect(port);
    if (toSim < 0) return 1;
    std::printf(
        "library share of one read, us (%d pairs alternated call by call; dqx-sim on core "
        "%d, client on core %d)\n",
        rounds, kResponderCore, kClientCore);
    std::printf("%-34s %8s %8s %8s %8s %8s   %6s %6s\n", "", "med-med", "med(d)", "trim10", "mean",
                "p99-p99", "med/", "mean/");
    for (int step = 0; step < 4; ++step) {
        const bool mapLoaded = step >= 2, peek = step % 2 == 1;
        if (mapLoaded && step == 2 && DQX_LoadConstantsFromFile(constants) != DQXE_SUCCESS) {
            std::fprintf(stderr, "cannot load %s\n", constants);
            return 1;
        }
        std::vector<double> library, raw;
        double value = 0;
        bool ok = true;
        for (int i = -300; i < rounds && ok; ++i) {
            double lib = 0, bare = 0;
            auto time = [](auto call, double& micros) {
                const auto start = Clock::now();
                const bool done = call();
                micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                return done;
            };
            auto callLibrary = [&] {
                return DQX_eReadAddress(handle, 1000, DQX_UINT16, &value) == DQXE_SUCCESS;
            };
            auto callRaw = [&] { return peek ? RawPeekRead(toSim) : RawRead(toSim); };
            if (i % 2 == 0)
                ok = time(callLibrary, lib) && time(callRaw, bare);
            else
                ok = time(callRaw, bare) && time(callLibrary, lib);
            if (i >= 0) {
                library.push_back(lib);
                raw.push_back(bare);
            }
        }
        if (!ok) {
            std::fprintf(stderr, "a round trip failed\n");
            return 1;
        }
        const std::string what = std::string(mapLoaded ? "map loaded" : "no map") +
                                 (peek ? ", raw peeks first" : ", raw reads once");
        PrintShares(what.c_str(), library, raw);
    }
    ::close(toSim);
    DQX_CloseAll();
    return 0;
}

// One slice of a many-devices run: `threads` threads call work(t, n) until told
// to stop; the rate counts every thread's calls, the latencies are each call's.
struct Slice {
    double rate = -1;  // calls per second, -1 when a call failed
    std::vector<double> latencies;
};

template <typename Work>
Slice RunSlice(int threads, double seconds, Work work) {
    std::atomic<bool> go{false}, stop{false}, failed{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<double>& mine = latencies[static_cast<size_t>(t)];
            mine.reserve(4096);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                const auto start = Clock::now();
                if (!work(t, n)) {
                    failed = true;
                    break;
                }
                mine.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : pool) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Slice slice;
    for (auto& mine : latencies)
        slice.latencies.insert(slice.latencies.end(), mine.begin(), mine.end());
    if (!failed) slice.rate = static_cast<double>(slice.latencies.size()) / elapsed;
    return slice;
}

// Library and raw runs alternate in slices, so that a noisy moment of the
// machine falls on both alike; rates are the medians of the slices.
struct Alternated {
    std::vector<double> rates;
    std::vector<double> latencies;
    bool failed = false;
    void Add(Slice slice) {
        failed = failed || slice.rate < 0;
        rates.push_back(slice.rate);
        latencies.insert(latencies.end(), slice.latencies.begin(), slice.latencies.end());
    }
};

int ManyDevices(double seconds) {
    constexpr int kPool = 8;
    constexpr int kSlices = 10;
    const double slice = seconds / (2 * kSlices);
    std::printf(
        "aggregate reads per second, %.1f s a case in %d alternated slices; dqx-sim on core %d, "
        "clients on core %d\n",
        seconds, 2 * kSlices, kResponderCore, kClientCore);
    std::printf("%7s  %-14s %10s %10s %6s  %19s  %19s\n", "devices", "threads", "library/s",
                "raw/s", "ratio", "median us lib / raw", "p99 us lib / raw");
    for (int devices : {1, 8, 32, 128}) {
        PinTo(kResponderCore);
        simtest::SimProcess sim;
        if (!sim.Start(SimArguments(devices))) {
            std::fprintf(stderr, "dqx-sim did not start with %d devices\n", devices);
            return 1;
        }
        PinTo(kClientCore);
        std::vector<int> handles(static_cast<size_t>(devices)),
            sockets(static_cast<size_t>(devices));
        for (size_t d = 0; d < handles.size(); ++d) {
            const int port = sim.Port(static_cast<int>(d), "modbus-tcp");
            const std::string address = "127.0.0.1:" + std::to_string(port);
            if (DQX_OpenS("K5", "TCP", address.c_str(), &handles[d]) != DQXE_SUCCESS) {
                std::fprintf(stderr, "open of device %zu failed\n", d);
                return 1;
            }
            // The raw client has one socket per device behind a mutex, as the
            // library has one connection per device behind its lock.
            sockets[d] = RawConnect(port);
        }
        std::vector<std::mutex> socketLocks(static_cast<size_t>(devices));
        for (int threads : {devices, kPool}) {
            const bool perDevice = threads == devices;
            // Thread t reads device t (a thread per device) or walks all devices
            // from its own starting point (the pool).
            auto deviceOf = [&](int t, long n) {
                return static_cast<size_t>(perDevice ? t : (t + n) % devices);
            };
            Alternated library, raw;
            for (int i = 0; i < kSlices; ++i) {
                library.Add(RunSlice(threads, slice, [&](int t, long n) {
                    double value = 0;
                    return DQX_eReadAddress(handles[deviceOf(t, n)], 1000, DQX_UINT16, &value) ==
                           DQXE_SUCCESS;
                }));
                raw.Add(RunSlice(threads, slice, [&](int t, long n) {
                    const size_t d = deviceOf(t, n);
                    std::lock_guard<std::mutex> lock(socketLocks[d]);
                    return RawRead(sockets[d]);
                }));
            }
            const char* label = perDevice ? "one per device" : "pool of 8";
            if (library.failed || raw.failed) {
                std::fprintf(stderr, "reads failed with %d devices, %s\n", devices, label);
                return 1;
            }
            const double libraryRate = Percentile(library.rates, 0.5),
                         rawRate = Percentile(raw.rates, 0.5);
            std::printf("%7d  %-14s %10.0f %10.0f %6.2f  %8.1f / %8.1f  %8.1f / %8.1f\n", devices,
                        label, libraryRate, rawRate, libraryRate / rawRate,
                        Percentile(library.latencies, 0.5), Percentile(raw.latencies, 0.5),
                        Percentile(library.latencies, 0.99), Percentile(raw.latencies, 0.99));
            std::fflush(stdout);
            if (devices == kPool) break;  // the two cases are the same
        }
        for (int fd : sockets) ::close(fd);
        DQX_CloseAll();
    }
    return 0;
}

// A device that answers every request first with a stale reply (the previous
// transaction ID), then the right one, back to back: the library reads past the
// stale one. Without TCP_NODELAY on both ends the second reply waits for a
// delayed acknowledgement, about 40 ms each time.
int StaleReplies(int reads) {
    constexpr int kThreads = 8;
    PinTo(kResponderCore);
    simtest::SimProcess sim;
    std::vector<std::string> arguments = SimArguments(1);
    arguments.insert(arguments.end(), {"--fault", "stale_tid " + std::to_string(reads)});
    if (!sim.Start(arguments)) {
        std::fprintf(stderr, "dqx-sim did not start\n");
        return 1;
    }
    PinTo(kClientCore);
    const std::string address = "127.0.0.1:" + std::to_string(sim.Port(0, "modbus-tcp"));
    int handle = 0;
    if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != DQXE_SUCCESS) return 1;
    std::atomic<int> failures{0};
    std::vector<double> latencies[kThreads];
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < reads; i += kThreads) {
                const auto begin = Clock::now();
                double value = 0;
                if (DQX_eReadAddress(handle, 1000, DQX_UINT16, &value) != DQXE_SUCCESS) ++failures;
                latencies[t].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    DQX_CloseAll();
    std::vector<double> all;
    for (auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
    std::printf(
        "%d reads, each answered stale first, %d threads: %.3f s in all, median %.1f us, "
        "p99 %.1f us, %d failed\n",
        reads, kThreads, total, Percentile(all, 0.5), Percentile(all, 0.99), failures.load());
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "roundtrip";
    if (mode == "roundtrip") return RoundTrips(argc > 2 ? std::atoi(argv[2]) : 5000);
    if (mode == "devices") return ManyDevices(argc > 2 ? std::atof(argv[2]) : 4.0);
    if (mode == "stale") return StaleReplies(argc > 2 ? std::atoi(argv[2]) : 200);
    if (mode == "pairs")
        return Pairs(argc > 2 ? std::atoi(argv[2]) : 20000,
                     argc > 3 ? argv[3] : DQX_SHIPPED_CONSTANTS);
    std::fprintf(
        stderr,
        "usage: %s [roundtrip [ROUNDS] | devices [SECONDS] | stale [READS] | pairs [ROUNDS "
        "[CONSTANTS]]]\n",
        argv[0]);
    return 2;
}
