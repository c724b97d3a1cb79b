/*
 * Runs the scope subcommand. It checks the channels and rate, loads the page with a fresh token,
 * starts the device stream and the local HTTP server, and then reads the stream on the calling
 * thread into a ScopeFeed from which the server serves the page. The loop ends on Ctrl-C or on the
 * page's Stop callback. A read error does not end the loop: it is recorded in the feed, and the
 * command idles until it is stopped. Afterwards the stream and server are stopped, a summary goes
 * to standard error, and the outcome becomes the exit code.
 */
#include "ScopeCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliErrors.h"
#include "DeviceCommands.h"
#include "InterruptScope.h"
#include "Names.h"
#include "ScopeAccess.h"
#include "ScopeFeed.h"
#include "ScopePage.h"
#include "ScopeServer.h"
#include "StreamDevice.h"
#include "StreamTexts.h"
#include "TevorakM.h"
#include "TextLists.h"

namespace dqxcli {

namespace {
// Reads per second: each read hands the page's next frame its new scans.
constexpr double kReadsPerSecond = 25;
// How often a stream that has ended looks for Ctrl-C or Stop.
constexpr auto kIdleSlice = std::chrono::milliseconds(50);

// Filled in by CLI11 through the shared pointer made in AddScopeCommand, before the callback calls
// Scope.
struct ScopeOptions {
    DeviceOptions device;
    std::vector<std::string> channels;
    double rate = 1000;
    int port = 0;
    bool raw = false;
};

int Scope(const ScopeOptions& options) {
    const std::vector<std::string> names = SplitList(options.channels);
    StreamDevice::CheckArguments(names, options.rate);
    // The page's files are looked for before anything is opened.
    const std::string token = ScopeAccess::NewToken();
    // The same token goes to the page and, further down, to the server, whose access check
    // compares requests against it.
    ScopePage page = ScopePage::Load(token);

    StreamDevice device(options.device, names, options.raw);
    const int handle = device.Handle();
    const int channels = device.Channels();
    // Scans per read for about 25 reads a second. Rate 1000 gives 40; rate 10 gives 0.4, which
    // becomes 1. The 1e6 cap keeps the int cast in range.
    const int perRead =
        std::max(1, static_cast<int>(std::min(options.rate / kReadsPerSecond, 1e6)));

    InterruptScope interrupts;
    double rate = options.rate;
    // rate is passed by pointer and receives the rate the device resolved. Times and the summary
    // use it, while Setup keeps both the requested rate and this one.
    device.Start(perRead, &rate);
    WarnIfRateResolved(options.rate, rate, "the page's times use " + Number(rate));

    ScopeFeed feed(ScopeFeed::Setup{DeviceText(handle), names, options.rate, rate, options.raw});
    std::atomic<bool> stopRequested{false};
    // The Stop callback only sets an atomic flag, which the loop reads on its next pass whichever
    // thread the callback ran on.
    ScopeServer server(feed, std::move(page), token, [&stopRequested] { stopRequested = true; });
    server.Start(options.port);
    // The address alone on standard output, for a person to open and a
    // script to read.
    std::printf("%s\n", server.Access().Url().c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "dqx: scope of %s, %d channel(s) at %s scans/s: open the address above in a "
                 "browser on this machine; Ctrl-C or Stop on the page ends it\n",
                 feed.GetSetup().device.c_str(), channels, Number(rate).c_str());

    // One read's worth of values: perRead scans of channels interleaved values.
    std::vector<double> data(static_cast<size_t>(perRead) * static_cast<size_t>(channels));
    int deviceBacklog = 0, libraryBacklog = 0;
    int endingCode = DQXE_SUCCESS;
    bool interrupted = false;
    while (true) {
        if (InterruptScope::Interrupted()) {
            interrupted = true;
            break;
        }
        if (stopRequested) break;
        // Once a read has failed no further read is made. The loop only sleeps in slices, so
        // Ctrl-C and Stop are still noticed.
        if (endingCode != DQXE_SUCCESS) {
            // The page shows how the stream ended until the user is done.
            std::this_thread::sleep_for(kIdleSlice);
            continue;
        }
        const int code = DQX_eStreamRead(handle, data.data(), &deviceBacklog, &libraryBacklog);
        if (code != DQXE_SUCCESS) {
            endingCode = code;
            // Recorded once: endingCode is now set, so the branch above takes over on every later
            // pass.
            feed.End(code, ErrorName(code), ErrorText(code));
            std::fprintf(stderr,
                         "dqx: reading the stream: %s (the page shows it; Ctrl-C or Stop on the "
                         "page ends the scope)\n",
                         ErrorText(code).c_str());
            continue;
        }
        feed.Append(data.data(), perRead, deviceBacklog, libraryBacklog);
    }
    // DQX_eStreamStop is called only when the stream has not already ended with an error.
    const int stopCode = endingCode == DQXE_SUCCESS ? DQX_eStreamStop(handle) : DQXE_SUCCESS;
    // If End was called earlier, the feed keeps its kEnded state and only records this reason.
    feed.Stop(interrupted ? "interrupted (Ctrl-C)" : "stopped from the page");
    server.Stop();

    const ScopeFeed::Status status = feed.CurrentStatus();
    std::fprintf(
        stderr, "dqx: %lld scans of %d channel(s) at the device's %s scans/s, %lld skipped; %s\n",
        status.scans, channels, Number(rate).c_str(), status.skipped, status.stopReason.c_str());
    // Exit codes take precedence in this order: a stream error, a server failure, an interrupt, a
    // failed stop, then success.
    if (endingCode != DQXE_SUCCESS) return kExitFailure;
    if (!server.Failure().empty()) return kExitFailure;
    if (interrupted) return kExitInterrupted;
    if (stopCode != DQXE_SUCCESS) {
        std::fprintf(stderr, "dqx: stopping the stream: %s\n", ErrorText(stopCode).c_str());
        return kExitFailure;
    }
    return kExitOk;
}
}  // namespace

void AddScopeCommand(CLI::App& app) {
    // Shared ownership lets the option bindings and the callback refer to the same options after
    // this function returns.
    auto options = std::make_shared<ScopeOptions>();
    CLI::App* command = app.add_subcommand(
        "scope",
        "Watch channels live in the browser: streams them and serves a page on 127.0.0.1 that "
        "plots every channel against time (window, scale, pause, show/hide, a status line). The "
        "page's address, with its access token, is printed on standard output; open it on this "
        "machine. Ctrl-C or Stop on the page ends the stream.");
    AddStreamOptions(*command, options->device, options->channels, options->rate, options->raw);
    command
        ->add_option("--port", options->port,
                     "serve the page on this port of 127.0.0.1 (default: one the system chooses)")
        ->check(CLI::Range(0, 65535));
    command->callback([options] { CommandResult() = Scope(*options); });
}

}  // namespace dqxcli
