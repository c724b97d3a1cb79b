#include "StreamCommand.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CliErrors.h"
#include "CsvWriter.h"
#include "DeviceCommands.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

struct StreamOptions {
    DeviceOptions device;
    std::vector<std::string> channels;
    double rate = 1000;
    long long scans = 0;
    double seconds = 0;
    int scansPerRead = 0;
    std::string csv;
    bool raw = false;
};

// Ctrl-C and SIGTERM set a flag the read loop looks at between reads; the
// previous handlers come back when the stream is over.
class InterruptScope {
public:
    InterruptScope() {
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

bool IsDummyScan(const double* scan, int channels) {
    for (int c = 0; c < channels; ++c)
        if (scan[c] != DQX_DUMMY_VALUE) return false;
    return true;
}

std::vector<std::string> SplitList(const std::vector<std::string>& items) {
    std::vector<std::string> names;
    for (const std::string& item : items) {
        size_t start = 0;
        while (start <= item.size()) {
            const size_t comma = item.find(',', start);
            const std::string name =
                item.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!name.empty()) names.push_back(name);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return names;
}

int Stream(const StreamOptions& options) {
    const std::vector<std::string> names = SplitList(options.channels);
    if (names.empty()) throw CLI::ValidationError("--channels", "no channel given");
    if (!(options.rate > 0) || !std::isfinite(options.rate))
        throw CLI::ValidationError("--rate", "the scan rate must be above 0");

    Check(DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", options.raw ? 1 : 0),
          "choosing calibrated or raw values");
    const int handle = OpenDevice(options.device);
    struct Closer {
        int handle;
        ~Closer() {
            DQX_eStreamStop(handle);
            DQX_Close(handle);
        }
    } closer{handle};
    std::vector<int> scanList;
    for (const std::string& name : names) scanList.push_back(ResolveRegister(name).address);
    const int channels = static_cast<int>(scanList.size());
    int perRead = options.scansPerRead > 0
                      ? options.scansPerRead
                      : std::max(1, static_cast<int>(std::min(options.rate / 10, 1e6)));
    // A short stream is not kept waiting for a read larger than itself.
    if (options.scans > 0) perRead = static_cast<int>(std::min<long long>(perRead, options.scans));

    CsvWriter csv(options.csv, names);
    InterruptScope interrupts;
    double rate = options.rate;
    Check(DQX_eStreamStart(handle, perRead, channels, scanList.data(), &rate),
          "starting the stream");
    long long wanted = options.scans;
    if (options.seconds > 0) wanted = static_cast<long long>(std::llround(options.seconds * rate));

    const bool progress = ::isatty(STDERR_FILENO) != 0;
    std::vector<double> data(static_cast<size_t>(perRead) * static_cast<size_t>(channels));
    long long written = 0, skipped = 0;
    int deviceBacklog = 0, libraryBacklog = 0;
    int result = kExitOk;
    const auto start = Clock::now();
    auto lastProgress = start;
    while (wanted <= 0 || written < wanted) {
        if (g_interrupted) {
            result = kExitInterrupted;
            break;
        }
        const int code = DQX_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog);
        if (code != DQXE_SUCCESS) {
            // What was read so far is in the file, up to its last whole row.
            std::fprintf(stderr, "%sdqx: reading the stream: %s\n", progress ? "\n" : "",
                         ErrorText(code).c_str());
            result = kExitFailure;
            break;
        }
        int scans = perRead;
        if (wanted > 0) scans = static_cast<int>(std::min<long long>(scans, wanted - written));
        for (int s = 0; s < scans; ++s)
            if (IsDummyScan(&data[static_cast<size_t>(s) * static_cast<size_t>(channels)],
                            channels))
                ++skipped;
        csv.WriteScans(data.data(), scans, channels, written, rate);
        written += scans;
        const auto now = Clock::now();
        if (progress && now - lastProgress > std::chrono::milliseconds(250)) {
            const double elapsed = std::chrono::duration<double>(now - start).count();
            std::fprintf(stderr,
                         "\rscans %lld  rate %.0f/s  device backlog %d  library backlog %d  "
                         "skipped %lld   ",
                         written, elapsed > 0 ? written / elapsed : 0.0, deviceBacklog,
                         libraryBacklog, skipped);
            lastProgress = now;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const int stopCode = DQX_eStreamStop(handle);
    if (progress) std::fprintf(stderr, "\n");
    std::fprintf(stderr,
                 "dqx: %lld scans of %d channel(s) at %g scans/s in %.2f s (%.0f scans/s), "
                 "%lld skipped%s\n",
                 written, channels, rate, elapsed, elapsed > 0 ? written / elapsed : 0.0, skipped,
                 result == kExitInterrupted ? "; interrupted" : "");
    if (result == kExitOk && stopCode != DQXE_SUCCESS) {
        std::fprintf(stderr, "dqx: stopping the stream: %s\n", ErrorText(stopCode).c_str());
        result = kExitFailure;
    }
    return result;
}
}  // namespace

void AddStreamCommand(CLI::App& app) {
    auto options = std::make_shared<StreamOptions>();
    CLI::App* command = app.add_subcommand(
        "stream",
        "Stream channels to CSV (one scan per row, with its time) until a count, a time "
        "or Ctrl-C");
    AddDeviceOptions(*command, options->device);
    command->add_option("--channels", options->channels, "channels by name or address: AIN0,AIN1")
        ->required();
    command->add_option("--rate", options->rate, "scans per second")->capture_default_str();
    auto* scans = command->add_option("--scans", options->scans, "stop after this many scans")
                      ->check(CLI::PositiveNumber);
    command->add_option("--seconds", options->seconds, "stop after this many seconds of scans")
        ->check(CLI::PositiveNumber)
        ->excludes(scans);
    command
        ->add_option("--scans-per-read", options->scansPerRead,
                     "scans each read takes (default: a tenth of a second's worth)")
        ->check(CLI::PositiveNumber);
    command->add_option("--csv", options->csv, "write to this file (default: standard output)");
    command->add_flag("--raw", options->raw, "the converters' raw codes instead of volts");
    command
        ->add_option("--stream-port", options->device.streamPort,
                     "the device's stream port when it is not the usual one")
        ->check(CLI::Range(1, 65535));
    command->callback([options] { CommandResult() = Stream(*options); });
}

}  // namespace dqxcli
