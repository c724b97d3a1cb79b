/*
 * Implements the stream subcommand. It checks the options, opens and starts the device through
 * StreamDevice, then reads block after block with DQX_eStreamRead. Each block goes to a text
 * writer (CSV or JSON lines), an HDF5 recording, or both. The loop ends on the scan count or time
 * asked for, an interrupt or a read error; the stream is then stopped, the recording finished and
 * a summary printed to standard error, and the exit code tells which way it ended.
 */
#include "StreamCommand.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CliErrors.h"
#include "DeviceCommands.h"
#include "InterruptScope.h"
#include "RecordingMetadata.h"
#include "RecordingWriter.h"
#include "ScanWriter.h"
#include "StreamDevice.h"
#include "StreamTexts.h"
#include "TevorakM.h"
#include "TextLists.h"

namespace dqxcli {

namespace {
using Clock = std::chrono::steady_clock;

// Validators whose messages name what is allowed in words.
CLI::Validator WholeNumberFromOne() {
    // Accepts only a base-10 integer of 1 or more with nothing after it: strtoll's end pointer
    // catches "3x", and ERANGE catches values beyond long long. An empty returned string means the
    // text passed.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || value < 1)
                return "'" + text + "' is not allowed: give a whole number of 1 or more";
            return "";
        },
        "WHOLE NUMBER >= 1");
}

CLI::Validator PositiveSeconds() {
    // strtod also accepts forms like "0.5" or "1e3"; !(value > 0) refuses NaN as well, and
    // isfinite refuses "inf".
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(value > 0) || !std::isfinite(value))
                return "'" + text + "' is not allowed: give a number of seconds above 0";
            return "";
        },
        "SECONDS > 0");
}

// Zero in scans, seconds or scansPerRead means not given: no count, no time limit, and the default
// read size. An empty hdf5 means no recording.
struct StreamOptions {
    DeviceOptions device;
    std::vector<std::string> channels;
    double rate = 1000;
    long long scans = 0;
    double seconds = 0;
    int scansPerRead = 0;
    std::string output;
    std::string hdf5;
    bool compress = false;
    std::vector<std::string> ranges;
    bool raw = false;
    bool strict = false;
};

// The start time in UTC as "YYYY-MM-DDTHH:MM:SSZ"; gmtime_r fills the local utc rather than a
// shared buffer.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "3.2 s", "4 min 05 s", "1 h 02 min".
std::string Duration(double seconds) {
    // Above a minute the parts are truncated, not rounded: 245.9 s gives "4 min 05 s", 3725 s
    // gives "1 h 02 min".
    char text[40];
    if (seconds < 60)
        std::snprintf(text, sizeof(text), "%.1f s", seconds);
    else if (seconds < 3600)
        std::snprintf(text, sizeof(text), "%d min %02d s", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    else
        std::snprintf(text, sizeof(text), "%d h %02d min", static_cast<int>(seconds) / 3600,
                      static_cast<int>(seconds) % 3600 / 60);
    return text;
}

// The lines that open a CSV: which device, which rate, what the values are.
std::vector<std::string> Description(int handle, const std::vector<std::string>& names,
                                     double requested, double resolved, bool raw) {
    const std::string device = DeviceText(handle);
    std::string rate = "scan rate " + Number(resolved) + " scans/s";
    if (RateResolvedElsewhere(requested, resolved))
        rate += " (asked for " + Number(requested) + ")";
    return {"dqx stream of " + device + ", " + std::to_string(names.size()) +
                " channel(s), started " + UtcNow(),
            rate + ", values in " + (raw ? "the converters' raw codes" : "volts"),
            "a skipped scan (the device's buffer overflowed) is a row of empty fields"};
}

int Stream(const StreamOptions& options, ScanFormat format) {
    const std::vector<std::string> names = SplitList(options.channels);
    StreamDevice::CheckArguments(names, options.rate);
    StreamDevice device(options.device, names, options.raw);
    const int handle = device.Handle();
    const std::vector<int>& scanList = device.ScanList();
    const int channels = device.Channels();
    // The default read size is a tenth of a second of scans, at least 1 and at most a million:
    // 1000 scans/s gives 100, while 5 scans/s gives 0.5, which truncates to 0 and is raised to 1.
    int perRead = options.scansPerRead > 0
                      ? options.scansPerRead
                      : std::max(1, static_cast<int>(std::min(options.rate / 10, 1e6)));
    // A short stream is not kept waiting for a read larger than itself.
    if (options.scans > 0) perRead = static_cast<int>(std::min<long long>(perRead, options.scans));

    // Ranges are set before the stream starts.
    ApplyRanges(handle, options.ranges);

    // The interrupt scope is entered before the start so it covers the whole read loop, which
    // polls Interrupted() before each read.
    InterruptScope interrupts;
    double rate = options.rate;
    // rate goes in as the requested rate and comes back as the one the device resolved; every
    // time, limit and summary below uses the resolved one. Start raises on failure, so the code
    // here is success or a warning.
    const int started = device.Start(perRead, &rate);
    StreamSetup setup;
    setup.names = names;
    setup.scanList = scanList;
    setup.requestedRate = options.rate;
    setup.resolvedRate = rate;
    setup.scansPerRead = perRead;
    setup.raw = options.raw;
    setup.defaultCalibration = started == DQXE_USING_DEFAULT_CALIBRATION;
    setup.StampStart();
    WarnIfRateResolved(options.rate, rate, "the times written use " + Number(rate));
    // Only a stream that started makes a file. A recording replaces the text
    // on standard output unless a text file is asked for as well.
    std::unique_ptr<RecordingWriter> recording;
    if (!options.hdf5.empty()) {
        recording = std::make_unique<RecordingWriter>(
            options.hdf5, ReadRecordingInfo(handle, setup), options.compress);
    }
    std::unique_ptr<ScanWriter> text;
    // Text goes out when there is no recording, or when --csv names a file alongside --hdf5.
    if (options.hdf5.empty() || !options.output.empty())
        text = std::make_unique<ScanWriter>(
            options.output, names, format,
            Description(handle, names, options.rate, rate, options.raw));
    long long wanted = options.scans;
    // A time limit becomes a scan count at the resolved rate: 2.5 s at 1000 scans/s is 2500 scans.
    if (options.seconds > 0) wanted = static_cast<long long>(std::llround(options.seconds * rate));

    const bool progress = ::isatty(STDERR_FILENO) != 0;
    std::vector<double> data(static_cast<size_t>(perRead) * static_cast<size_t>(channels));
    long long written = 0, skipped = 0;
    int deviceBacklog = 0, libraryBacklog = 0;
    int result = kExitOk;
    int endingCode = DQXE_SUCCESS;
    const auto start = Clock::now();
    auto lastProgress = start;
    // A wanted of 0 means no limit: only an interrupt or a read error ends the loop.
    while (wanted <= 0 || written < wanted) {
        if (InterruptScope::Interrupted()) {
            result = kExitInterrupted;
            break;
        }
        const int code = DQX_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog);
        // A read error ends the loop, keeping its code for the recording's ending; the leading
        // newline first ends a progress line.
        if (code != DQXE_SUCCESS) {
            // What was read so far is in the file, up to its last whole row.
            std::fprintf(stderr, "%sdqx: reading the stream: %s\n", progress ? "\n" : "",
                         ErrorText(code).c_str());
            result = kExitFailure;
            endingCode = code;
            break;
        }
        int scans = perRead;
        // The last block is trimmed to what is still wanted: with 2500 wanted at 1000 per read,
        // the reads keep 1000, 1000 and then 500 scans.
        if (wanted > 0) scans = static_cast<int>(std::min<long long>(scans, wanted - written));
        // Both writers may get the block. Skipped scans are counted from the text writer when
        // there is one, otherwise from the recording's gaps, so no scan is counted twice.
        const int64_t gaps = recording ? recording->WriteScans(data.data(), scans) : 0;
        skipped += text ? text->WriteScans(data.data(), scans, channels, written, rate) : gaps;
        written += scans;
        const auto now = Clock::now();
        // Progress goes only to a terminal, at most every 250 ms; the leading \r rewrites the same
        // line, and the trailing spaces cover the end of a longer earlier line.
        if (progress && now - lastProgress > std::chrono::milliseconds(250)) {
            const double streamed = static_cast<double>(written) / rate;
            std::string remaining;
            if (wanted > 0)
                remaining = ", " + Duration(static_cast<double>(wanted - written) / rate) + " left";
            std::fprintf(stderr,
                         "\r%s streamed%s | %lld scans at %s scans/s | backlog: device %d "
                         "scans, library %d scans | skipped %lld scans   ",
                         Duration(streamed).c_str(), remaining.c_str(), written,
                         Number(rate).c_str(), deviceBacklog, libraryBacklog, skipped);
            lastProgress = now;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The stream is stopped here to get its code; the StreamDevice destructor stops it again and
    // closes the device.
    const int stopCode = DQX_eStreamStop(handle);
    if (recording) {
        // Every scan read is written before the file is closed.
        recording->Finish(endingCode,
                          result == kExitInterrupted ? "interrupted" : ErrorName(endingCode));
        std::fprintf(stderr, "%sdqx: recorded %s\n", progress ? "\n" : "", options.hdf5.c_str());
    }
    if (progress) std::fprintf(stderr, "\n");
    std::fprintf(stderr,
                 "dqx: %lld scans of %d channel(s) at the device's %s scans/s (%s of signal, "
                 "read in %.2f s), %lld skipped%s\n",
                 written, channels, Number(rate).c_str(),
                 Duration(static_cast<double>(written) / rate).c_str(), elapsed, skipped,
                 result == kExitInterrupted ? "; interrupted" : "");
    // A stop failure changes the exit code only when nothing failed earlier.
    if (result == kExitOk && stopCode != DQXE_SUCCESS) {
        std::fprintf(stderr, "dqx: stopping the stream: %s\n", ErrorText(stopCode).c_str());
        result = kExitFailure;
    }
    // --strict turns skipped scans into kExitIncomplete, but only after an otherwise clean run.
    if (result == kExitOk && options.strict && skipped > 0) {
        std::fprintf(stderr, "dqx: %lld scan(s) were skipped (--strict)\n", skipped);
        result = kExitIncomplete;
    }
    return result;
}
}  // namespace

void AddStreamCommand(CLI::App& app) {
    // The options live in shared pointers that the callback holds. CLI11 writes into the bound
    // fields while parsing, and the callback runs after this function has returned.
    auto options = std::make_shared<StreamOptions>();
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "stream",
        "Stream channels until a count, a time or Ctrl-C: CSV (\"# \" comment lines naming the "
        "device, the scan rate in use and the start time, a header row, then one row per scan "
        "with its time in seconds) or, with --json, one JSON object per line. A skipped scan "
        "(the device's buffer overflowed) is written as empty fields (JSON: null) and counted "
        "in the summary on standard error.");
    AddStreamOptions(*command, options->device, options->channels, options->rate, options->raw);
    auto* scans = command->add_option("--scans", options->scans, "stop after this many scans")
                      ->check(WholeNumberFromOne());
    command->add_option("--seconds", options->seconds, "stop after this many seconds of scans")
        ->check(PositiveSeconds())
        ->excludes(scans);
    command
        ->add_option("--scans-per-read", options->scansPerRead,
                     "scans each read takes (default: a tenth of a second's worth)")
        ->check(WholeNumberFromOne());
    command->add_option("--csv,-o,--output", options->output,
                        "write to this file (default, or \"-\": standard output)");
    command->add_flag("--json", *json, "JSON lines instead of CSV: {\"time_s\":...,\"AIN0\":...}");
    auto* hdf5 =
        command->add_option("--hdf5", options->hdf5,
                            "record into this HDF5 file (readable while it grows; the layout is in "
                            "docs/recording.md); no CSV then unless --csv names a file too");
    command
        ->add_flag("--compress", options->compress, "compress the HDF5 data (shuffle and deflate)")
        ->needs(hdf5);
    command->add_option("--range", options->ranges,
                        "set channel ranges before the start, in volts: AIN0=10,AIN1=1");
    command->add_flag("--strict", options->strict, "exit with status 3 if any scan was skipped");
    command->callback([options, json] {
        // The run's exit code is stored in CommandResult() for the caller.
        CommandResult() = Stream(*options, *json ? ScanFormat::kJsonLines : ScanFormat::kCsv);
    });
}

}  // namespace dqxcli
