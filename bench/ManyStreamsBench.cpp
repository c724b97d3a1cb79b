// Many streams at once: N simulated devices of one dqx-sim process streaming
// at the device's top rate, read through the library in two ways, alternated
// in one run:
//
//   blocking  one thread per device calling DQX_eStreamRead in a loop
//   polling   one thread going round all devices with DQX_eStreamReadNoWait,
//             sleeping 1 ms after a round in which no device had data
//
//   dqx_bench_streams [SECONDS [ROUNDS [N...]]] [--channels C] [--rate SCANS]
//                     [--only blocking|polling]
//
// Defaults: 5 s a case, 3 rounds, N = 1 4 16 64 128, 8 channels at 12 500 scans/s
// (the simulator's 100 000 samples/s per device). For each N one dqx-sim with
// --devices N runs on core 0; the library's threads and the readers run on
// core 1. Each case opens the N devices, starts their streams (the readers
// take each stream from its start), lets them run 0.5 s, measures SECONDS,
// stops the streams and closes the devices; the modes alternate within each
// round and every figure is the median of the rounds. Per case: aggregate
// samples read per second; CPU time per million samples of this process
// (getrusage) and of dqx-sim (its process CPU clock, found by PID); threads
// (/proc/self/status); resident memory per stream (VmRSS); what each kind of
// thread costs (thread CPU clocks) and how often it wakes (context switches in
// /proc/self/task/*/status); and every sign of a lost sample: a read error (the
// library ends a stream that overflows with DQXE_STREAM_BUFFER_FULL, and one
// whose packet counter jumps), dummy scans, and the scans each device sent (its
// stream_packets counter) against the scans read.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "api/TevorakM.h"
#include "support/ControlClient.h"
#include "support/SimProcess.h"

namespace {

using bench::PinTo;
using Clock = std::chrono::steady_clock;

constexpr int kSimCore = 0;
constexpr int kClientCore = 1;
constexpr int kSamplesPerPacket = 512;  // what a 1040-byte Ethernet packet carries
constexpr double kWarmUpSeconds = 0.5;
constexpr int kPollSleepUs = 1000;

struct Settings {
    double seconds = 5;
    int rounds = 3;
    std::vector<int> counts = {1, 4, 16, 64, 128};
    int channels = 8;
    double scanRate = 12500;
    std::vector<bool> modes = {false, true};  // polling?
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A "Name: value" line of a /proc status file, as a number (kB for memory).
long StatusField(const std::string& text, const std::string& name) {
    const size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return -1;
    return std::atol(text.c_str() + at + name.size() + 2);
}

std::set<int> Tasks() {
    std::set<int> tids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return tids;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') tids.insert(std::atoi(entry->d_name));
    }
    closedir(tasks);
    return tids;
}

// CPU time of a thread of this process or of a whole process, from the
// kernel's CPU clocks (nanoseconds; /proc's times count 10 ms ticks).
double ClockSeconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ThreadCpu(int tid) {
    // The clock ID the C library makes for a thread of its own process.
    return ClockSeconds(static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6));
}

double ProcessCpuOf(int pid) {
    clockid_t clock;
    if (clock_getcpuclockid(pid, &clock) != 0) return 0;
    return ClockSeconds(clock);
}

struct ThreadUse {
    double cpu = 0;     // seconds
    long switches = 0;  // voluntary and involuntary context switches: wake-ups, roughly
};

std::map<int, ThreadUse> ThreadUses() {
    std::map<int, ThreadUse> uses;
    for (int tid : Tasks()) {
        const std::string base = "/proc/self/task/" + std::to_string(tid);
        ThreadUse use;
        use.cpu = ThreadCpu(tid);
        const std::string status = ReadText(base + "/status");
        use.switches = StatusField(status, "voluntary_ctxt_switches") +
                       StatusField(status, "nonvoluntary_ctxt_switches");
        uses[tid] = use;
    }
    return uses;
}

// User and system time of this process, in seconds.
std::pair<double, double> ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// The dqx-sim child: SimProcess keeps its PID to itself, so it is found as
// this process's child of that name.
int SimPid() {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    int found = -1;
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string status = ReadText(std::string("/proc/") + entry->d_name + "/status");
        if (status.rfind("Name:\tdqx-sim\n", 0) == 0 &&
            status.find("\nPPid:\t" + self + "\n") != std::string::npos) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    closedir(proc);
    return found;
}

// One device's stream as the readers see it.
struct Stream {
    int handle = 0;
    int readingTid = -1;     // the library's device-reading thread
    int convertingTid = -1;  // the library's converting thread
    std::atomic<int64_t> scans{0};
    std::atomic<int64_t> dummyScans{0};
    std::atomic<bool> started{false};
    std::atomic<int> error{0};
    std::atomic<int> maxLibraryBacklog{0};  // scans
    std::atomic<int> maxDeviceBacklog{0};   // scans
    std::vector<double> buffer;
};

void Note(Stream& stream, const double* data, int scans, int channels, int device, int library) {
    int64_t dummies = 0;
    for (int s = 0; s < scans; ++s)
        dummies += data[static_cast<size_t>(s) * channels] == DQX_DUMMY_VALUE;
    if (dummies) stream.dummyScans.fetch_add(dummies);
    stream.scans.fetch_add(scans, std::memory_order_relaxed);
    if (library > stream.maxLibraryBacklog.load()) stream.maxLibraryBacklog.store(library);
    if (device > stream.maxDeviceBacklog.load()) stream.maxDeviceBacklog.store(device);
}

struct Snapshot {
    Clock::time_point when;
    double processCpu = 0;
    double processSystem = 0;
    double simCpu = 0;
    std::map<int, ThreadUse> threads;
    std::vector<int64_t> scans;
};

Snapshot Take(const std::vector<std::unique_ptr<Stream>>& streams, int simPid) {
    Snapshot snapshot;
    snapshot.when = Clock::now();
    const auto [user, system] = ProcessCpu();
    snapshot.processCpu = user + system;
    snapshot.processSystem = system;
    snapshot.simCpu = ProcessCpuOf(simPid);
    snapshot.threads = ThreadUses();
    for (const auto& stream : streams) snapshot.scans.push_back(stream->scans.load());
    return snapshot;
}

// What one case measured.
struct Result {
    double samplesPerSecond = 0;
    double cpuPerMillion = 0;     // this process, s
    double simCpuPerMillion = 0;  // dqx-sim, s
    double processShare = 0;      // of a core
    double systemPart = 0;        // of the process's CPU time
    double simShare = 0;
    int threads = 0;
    double rssStartKbPerStream = 0;
    double rssEndKbPerStream = 0;
    double rssStoppedKbPerStream = 0;  // every stream stopped, devices still open
    double rssClosedKbPerStream = 0;   // devices closed
    // Per stream and second: CPU ms and wake-ups of each kind of thread.
    double readingMs = 0, readingWakes = 0;
    double convertingMs = 0, convertingWakes = 0;
    double callerMs = 0, callerWakes = 0;  // the reading threads of this program
    double otherMs = 0;                    // every other thread of the process, per second
    int failedStreams = 0;
    int firstError = 0;
    int64_t dummyScans = 0;
    double startSeconds = 0;  // starting the n streams, one after another
    double maxLagMs = 0;      // device sent minus read, at the end of the window
    int uncounted = 0;        // devices whose counters did not come in time
    double maxLibraryBacklogMs = 0;
    double maxDeviceBacklogMs = 0;
};

// Closes every device first, while the simulator still answers, so that no
// link is left to reconnect; the simulator is stopped as the error unwinds.
[[noreturn]] void Fail(const char* what, int code) {
    DQX_CloseAll();
    throw std::runtime_error(std::string(what) + ": " + std::to_string(code));
}

// One case: opens the n devices, starts their streams, reads them for the
// warm-up and the window, stops the streams and closes the devices (a stopped
// stream keeps its buffers until the device streams again or is closed, and
// the next case's memory is measured from a clean start).
Result RunCase(const Settings& settings, const simtest::SimProcess& sim, int n, bool polling,
               int simPid) {
    // A connection of its own: an answer that comes after its time-out would
    // otherwise be taken for the next command's.
    simtest::ControlClient control;
    if (!control.Connect(sim.Port(-1, "control"))) Fail("no control connection to dqx-sim", 0);
    const int channels = settings.channels;
    const int scansPerRead = std::max(1, static_cast<int>(settings.scanRate / 10));  // 0.1 s
    std::vector<std::unique_ptr<Stream>> streams;
    for (int d = 0; d < n; ++d) {
        // The stream port is taken when a device is opened.
        DQX_WriteLibraryConfigS("DQX_STREAM_PORT", sim.Port(d, "stream-tcp"));
        const std::string address = "127.0.0.1:" + std::to_string(sim.Port(d, "modbus-tcp"));
        streams.push_back(std::make_unique<Stream>());
        const int code = DQX_OpenS("K5", "TCP", address.c_str(), &streams.back()->handle);
        if (code != DQXE_SUCCESS) Fail("open", code);
        streams.back()->buffer.resize(static_cast<size_t>(scansPerRead) * channels);
    }
    std::vector<int> list(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) list[static_cast<size_t>(c)] = 2 * c;

    // The readers run from the first start on: starting many streams one
    // after another takes seconds, and the first ones must not wait for it.
    std::atomic<bool> stop{false};
    std::vector<int> callerTids(polling ? 1 : static_cast<size_t>(n), -1);
    std::vector<std::thread> readers;
    if (polling) {
        readers.emplace_back([&] {
            callerTids[0] = static_cast<int>(gettid());
            while (!stop.load(std::memory_order_relaxed)) {
                bool any = false;
                for (auto& stream : streams) {
                    if (!stream->started.load() || stream->error.load()) continue;
                    int got = 0, device = 0, library = 0;
                    const int code = DQX_eStreamReadNoWait(
                        stream->handle, static_cast<int>(stream->buffer.size()),
                        stream->buffer.data(), &got, &device, &library);
                    if (code != DQXE_SUCCESS) {
                        stream->error.store(code);
                        continue;
                    }
                    if (got == 0) continue;
                    any = true;
                    Note(*stream, stream->buffer.data(), got / channels, channels, device, library);
                }
                if (!any) std::this_thread::sleep_for(std::chrono::microseconds(kPollSleepUs));
            }
        });
    } else {
        for (int i = 0; i < n; ++i) {
            readers.emplace_back([&, i] {
                callerTids[static_cast<size_t>(i)] = static_cast<int>(gettid());
                Stream& stream = *streams[static_cast<size_t>(i)];
                while (!stream.started.load() && !stop.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                while (!stop.load(std::memory_order_relaxed)) {
                    int device = 0, library = 0;
                    const int code =
                        DQX_eStreamRead(stream.handle, stream.buffer.data(), &device, &library);
                    if (code != DQXE_SUCCESS) {
                        stream.error.store(code);
                        return;
                    }
                    Note(stream, stream.buffer.data(), scansPerRead, channels, device, library);
                }
            });
        }
    }
    auto finishReaders = [&] {
        stop.store(true);
        for (std::thread& reader : readers) reader.join();
        readers.clear();
    };

    control.Command("reset all");
    const long rssBefore = StatusField(ReadText("/proc/self/status"), "VmRSS");
    const auto startsBegin = Clock::now();
    for (auto& stream : streams) {
        const std::set<int> before = Tasks();
        double rate = settings.scanRate;
        const int code =
            DQX_eStreamStart(stream->handle, scansPerRead, channels, list.data(), &rate);
        if (code != DQXE_SUCCESS) {
            finishReaders();
            Fail("stream start", code);
        }
        stream->started.store(true);
        if (std::abs(rate - settings.scanRate) > settings.scanRate / 1000) {
            finishReaders();
            Fail("the device resolved another scan rate, scans/s", static_cast<int>(rate));
        }
        std::vector<int> added;
        for (int tid : Tasks())
            if (!before.count(tid)) added.push_back(tid);
        // The receiver starts its device-reading thread first, then its converting one.
        if (added.size() == 2) {
            stream->readingTid = std::min(added[0], added[1]);
            stream->convertingTid = std::max(added[0], added[1]);
        }
    }
    const double startSeconds = Seconds(Clock::now() - startsBegin);
    const long rssStarted = StatusField(ReadText("/proc/self/status"), "VmRSS");

    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    // The backlogs count from the window on: the start of 64 streams one
    // after another is not what is measured.
    for (auto& stream : streams) {
        stream->maxLibraryBacklog.store(0);
        stream->maxDeviceBacklog.store(0);
    }
    const Snapshot first = Take(streams, simPid);
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
    const Snapshot last = Take(streams, simPid);
    const long threads = StatusField(ReadText("/proc/self/status"), "Threads");
    const long rssEnd = StatusField(ReadText("/proc/self/status"), "VmRSS");
    // Scans each device has handed to its stream connection against the scans
    // read, taken together device by device while the readers go on.
    // A simulator whose core is saturated may not answer within the control
    // client's 3 s; the devices after the first unanswered one go uncounted.
    std::vector<int64_t> lags;
    for (int d = 0; d < n; ++d) {
        const auto stats = control.Stats(std::to_string(d));
        const int64_t read = streams[static_cast<size_t>(d)]->scans.load();
        auto it = stats.find("stream_packets");
        if (it == stats.end()) break;
        lags.push_back(static_cast<int64_t>(it->second) * kSamplesPerPacket / channels - read);
    }
    finishReaders();
    for (auto& stream : streams) {
        const int code = DQX_eStreamStop(stream->handle);
        if (code != DQXE_SUCCESS) Fail("stream stop", code);
    }
    const long rssStopped = StatusField(ReadText("/proc/self/status"), "VmRSS");
    DQX_CloseAll();
    const long rssClosed = StatusField(ReadText("/proc/self/status"), "VmRSS");

    Result result;
    result.startSeconds = startSeconds;
    result.uncounted = n - static_cast<int>(lags.size());
    const double wall = Seconds(last.when - first.when);
    int64_t scans = 0;
    for (int i = 0; i < n; ++i)
        scans += last.scans[static_cast<size_t>(i)] - first.scans[static_cast<size_t>(i)];
    const double millions = static_cast<double>(scans) * channels / 1e6;
    result.samplesPerSecond = static_cast<double>(scans) * channels / wall;
    result.cpuPerMillion = (last.processCpu - first.processCpu) / millions;
    result.simCpuPerMillion = (last.simCpu - first.simCpu) / millions;
    result.processShare = (last.processCpu - first.processCpu) / wall;
    result.systemPart =
        (last.processSystem - first.processSystem) / (last.processCpu - first.processCpu);
    result.simShare = (last.simCpu - first.simCpu) / wall;
    result.threads = static_cast<int>(threads);
    result.rssStartKbPerStream = static_cast<double>(rssStarted - rssBefore) / n;
    result.rssEndKbPerStream = static_cast<double>(rssEnd - rssBefore) / n;
    result.rssStoppedKbPerStream = static_cast<double>(rssStopped - rssBefore) / n;
    result.rssClosedKbPerStream = static_cast<double>(rssClosed - rssBefore) / n;

    std::set<int> reading, converting, callers(callerTids.begin(), callerTids.end());
    for (const auto& stream : streams) {
        reading.insert(stream->readingTid);
        converting.insert(stream->convertingTid);
    }
    double other = 0;
    for (const auto& [tid, use] : last.threads) {
        auto it = first.threads.find(tid);
        if (it == first.threads.end()) continue;
        const double cpu = use.cpu - it->second.cpu;
        const double wakes = static_cast<double>(use.switches - it->second.switches);
        if (reading.count(tid)) {
            result.readingMs += cpu, result.readingWakes += wakes;
        } else if (converting.count(tid)) {
            result.convertingMs += cpu, result.convertingWakes += wakes;
        } else if (callers.count(tid)) {
            result.callerMs += cpu, result.callerWakes += wakes;
        } else {
            other += cpu;
        }
    }
    const double perStreamSecond = 1.0 / (n * wall);
    result.readingMs *= 1000 * perStreamSecond, result.readingWakes *= perStreamSecond;
    result.convertingMs *= 1000 * perStreamSecond, result.convertingWakes *= perStreamSecond;
    result.callerMs *= 1000 * perStreamSecond, result.callerWakes *= perStreamSecond;
    result.otherMs = other * 1000 / wall;

    const double msPerScan = 1000 / settings.scanRate;
    for (int i = 0; i < n; ++i) {
        const Stream& stream = *streams[static_cast<size_t>(i)];
        if (stream.error.load()) {
            ++result.failedStreams;
            if (!result.firstError) result.firstError = stream.error.load();
        }
        result.dummyScans += stream.dummyScans.load();
        if (static_cast<size_t>(i) < lags.size())
            result.maxLagMs = std::max(
                result.maxLagMs, static_cast<double>(lags[static_cast<size_t>(i)]) * msPerScan);
        result.maxLibraryBacklogMs =
            std::max(result.maxLibraryBacklogMs, stream.maxLibraryBacklog.load() * msPerScan);
        result.maxDeviceBacklogMs =
            std::max(result.maxDeviceBacklogMs, stream.maxDeviceBacklog.load() * msPerScan);
    }
    return result;
}

std::vector<std::string> SimArguments(int devices) {
    std::vector<std::string> arguments = {"--type",
                                          "K5",
                                          "--port",
                                          "0",
                                          "--stream-port",
                                          "0",
                                          "--udp-ethernet-port",
                                          "-1",
                                          "--udp-wifi-port",
                                          "-1",
                                          "--control-port",
                                          "0",
                                          "--quiet",
                                          "--lifetime",
                                          "1800"};
    arguments.push_back("--devices");
    arguments.push_back(std::to_string(devices));
    return arguments;
}

int Run(const Settings& settings) {
    PinTo(kClientCore);  // before the library starts any thread
    // Large blocks (the stream buffers) always come from mmap and go back to
    // the system when freed. By default glibc raises this threshold to the
    // size of a freed block, after which later buffers would come from heap
    // pages already resident and the memory per stream would read low.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // As an unprivileged program runs: no real-time priorities for the
    // library's stream threads (as root they would take them).
    DQX_WriteLibraryConfigS("DQX_STREAM_THREADS_PRIORITY_MODE", 0);
    DQX_WriteLibraryConfigS("DQX_DEEP_SEARCH_ENABLED", 0);
    const double perDevice = settings.scanRate * settings.channels;
    std::printf(
        "%d channels at %.0f scans/s per device (%.0f samples/s); %g s a case after "
        "%.1f s, %d rounds, modes alternating; dqx-sim on core %d, this process on core "
        "%d\n",
        settings.channels, settings.scanRate, perDevice, settings.seconds, kWarmUpSeconds,
        settings.rounds, kSimCore, kClientCore);
    // rows[N][polling] holds each round's result.
    std::map<int, std::map<bool, std::vector<Result>>> rows;
    for (int n : settings.counts) {
        PinTo(kSimCore);
        simtest::SimProcess sim;
        if (!sim.Start(SimArguments(n), 60000)) {
            std::fprintf(stderr, "dqx-sim did not start with %d devices\n", n);
            return 1;
        }
        PinTo(kClientCore);  // the library's threads and the readers inherit it
        const int simPid = SimPid();
        if (simPid < 0) {
            std::fprintf(stderr, "dqx-sim's PID not found\n");
            return 1;
        }
        for (int round = 0; round < settings.rounds; ++round) {
            const size_t ways = settings.modes.size();
            for (size_t step = 0; step < ways; ++step) {
                const bool polling = settings.modes[(step + static_cast<size_t>(round)) % ways];
                const Result result = RunCase(settings, sim, n, polling, simPid);
                std::fprintf(
                    stderr,
                    "N=%d %s round %d: %.0f samples/s, %.3f s CPU per M (sim %.3f), "
                    "process %.0f %% of a core, sim %.0f %%, %d failed, lag %.0f ms (%d not "
                    "counted), "
                    "starts %.2f s, RSS per stream %.0f kB at the end, %.0f kB stopped, %.0f kB "
                    "closed\n",
                    n, polling ? "polling" : "blocking", round, result.samplesPerSecond,
                    result.cpuPerMillion, result.simCpuPerMillion, 100 * result.processShare,
                    100 * result.simShare, result.failedStreams, result.maxLagMs, result.uncounted,
                    result.startSeconds, result.rssEndKbPerStream, result.rssStoppedKbPerStream,
                    result.rssClosedKbPerStream);
                rows[n][polling].push_back(result);
            }
        }
    }

    auto median = [](const std::vector<Result>& results, auto field) {
        std::vector<double> values;
        for (const Result& result : results) values.push_back(static_cast<double>(field(result)));
        return Median(values);
    };
    std::map<bool, double> baseline;
    for (bool polling : settings.modes)
        baseline[polling] = median(rows[settings.counts.front()][polling],
                                   [](const Result& r) { return r.cpuPerMillion; });
    std::printf(
        "\nMedians of %d rounds; CPU is user + system time; \"vs %d\" divides by the "
        "figure of %d stream(s) read the same way.\n\n",
        settings.rounds, settings.counts.front(), settings.counts.front());
    std::printf(
        "| Streams | Read by | Threads | Samples/s read | Of the devices' rate | "
        "CPU per M samples | vs %d | dqx-sim CPU per M samples | Process / dqx-sim "
        "share of its core | RSS per stream, started / after %.1f s |\n",
        settings.counts.front(), kWarmUpSeconds + settings.seconds);
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int n : settings.counts) {
        for (bool mode : settings.modes) {
            const auto& results = rows[n][mode];
            auto get = [&](auto field) { return median(results, field); };
            const double rate = get([](const Result& r) { return r.samplesPerSecond; });
            const double cpu = get([](const Result& r) { return r.cpuPerMillion; });
            std::printf(
                "| %d | %s | %.0f | %.0f | %.4f | %.3f s | %.2f | %.3f s | %.0f %% / %.0f %% | "
                "%.0f kB / %.0f kB |\n",
                n, mode ? "1 thread, `DQX_eStreamReadNoWait`" : "thread each, `DQX_eStreamRead`",
                get([](const Result& r) { return r.threads; }), rate, rate / (n * perDevice), cpu,
                cpu / baseline[mode], get([](const Result& r) { return r.simCpuPerMillion; }),
                100 * get([](const Result& r) { return r.processShare; }),
                100 * get([](const Result& r) { return r.simShare; }),
                get([](const Result& r) { return r.rssStartKbPerStream; }),
                get([](const Result& r) { return r.rssEndKbPerStream; }));
        }
    }
    std::printf(
        "\nPer stream and second (CPU ms, wake-ups = context switches); other threads "
        "in all, CPU ms per second.\n\n");
    std::printf(
        "| Streams | Read by | Device-reading thread | Converting thread | Caller's "
        "thread(s) | Other threads | System time | Failed streams (first error) | Dummy scans | "
        "Lag at "
        "the end, max | Library backlog, max | Device backlog, max | Starting the streams |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int n : settings.counts) {
        for (bool mode : settings.modes) {
            const auto& results = rows[n][mode];
            auto get = [&](auto field) { return median(results, field); };
            int failed = 0, firstError = 0;
            int64_t dummies = 0;
            double lag = 0, library = 0, device = 0;
            int uncounted = 0;
            for (const Result& r : results) {
                failed = std::max(failed, r.failedStreams);
                if (!firstError) firstError = r.firstError;
                dummies += r.dummyScans;
                lag = std::max(lag, r.maxLagMs);
                uncounted = std::max(uncounted, r.uncounted);
                library = std::max(library, r.maxLibraryBacklogMs);
                device = std::max(device, r.maxDeviceBacklogMs);
            }
            std::printf(
                "| %d | %s | %.2f ms, %.0f | %.2f ms, %.0f | %.2f ms, %.0f | %.1f ms | %.0f %% | "
                "%d (%d) | "
                "%lld | %.0f ms%s | %.0f ms | %.0f ms | %.2f s |\n",
                n, mode ? "polling" : "blocking", get([](const Result& r) { return r.readingMs; }),
                get([](const Result& r) { return r.readingWakes; }),
                get([](const Result& r) { return r.convertingMs; }),
                get([](const Result& r) { return r.convertingWakes; }),
                get([](const Result& r) { return r.callerMs; }),
                get([](const Result& r) { return r.callerWakes; }),
                get([](const Result& r) { return r.otherMs; }),
                100 * get([](const Result& r) { return r.systemPart; }), failed, firstError,
                static_cast<long long>(dummies), lag,
                uncounted ? (" (" + std::to_string(uncounted) + " devices not counted)").c_str()
                          : "",
                library, device, get([](const Result& r) { return r.startSeconds; }));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--channels" && i + 1 < argc) {
            settings.channels = std::atoi(argv[++i]);
        } else if (argument == "--rate" && i + 1 < argc) {
            settings.scanRate = std::atof(argv[++i]);
        } else if (argument == "--only" && i + 1 < argc) {
            const std::string mode = argv[++i];
            settings.modes = {mode == "polling"};
            if (mode != "polling" && mode != "blocking") settings.rounds = 0;  // refused below
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() > 0) settings.seconds = std::atof(positional[0].c_str());
    if (positional.size() > 1) settings.rounds = std::atoi(positional[1].c_str());
    if (positional.size() > 2) {
        settings.counts.clear();
        for (size_t i = 2; i < positional.size(); ++i)
            settings.counts.push_back(std::atoi(positional[i].c_str()));
    }
    if (!(settings.seconds > 0) || settings.rounds < 1 || settings.channels < 1 ||
        settings.channels > 128 || !(settings.scanRate > 0) || settings.counts.empty() ||
        *std::min_element(settings.counts.begin(), settings.counts.end()) < 1) {
        std::fprintf(stderr, "usage: %s [SECONDS [ROUNDS [N...]]] [--channels C] [--rate SCANS]\n",
                     argv[0]);
        return 2;
    }
    try {
        return Run(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
