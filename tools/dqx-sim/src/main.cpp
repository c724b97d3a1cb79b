// dqx-sim: simulated data-acquisition devices on the network, for trying and
// testing the library without hardware.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "ConstantsCheck.h"
#include "SimLog.h"
#include "SimOptions.h"
#include "Simulator.h"

namespace {

// Flushed at once so each line reaches a reader on a pipe as soon as it is printed, since stdout
// to a pipe is fully buffered.
void PrintLine(const std::string& line) {
    std::printf("dqx-sim: %s\n", line.c_str());
    std::fflush(stdout);
}

int Run(int argc, char** argv) {
    dqxsim::SimConfig config;
    std::string error;
    // Help and version end with 0 and bad options with 2; only Run goes on.
    switch (dqxsim::SimOptions::Parse(argc, argv, config, error)) {
        case dqxsim::SimOptions::Result::Help:
            std::fputs(dqxsim::SimOptions::Usage().c_str(), stdout);
            return 0;
        case dqxsim::SimOptions::Result::Version:
            std::printf("%s\n", dqxsim::SimOptions::Version().c_str());
            return 0;
        case dqxsim::SimOptions::Result::Error:
            std::fprintf(stderr, "dqx-sim: %s (see --help)\n", error.c_str());
            return 2;
        case dqxsim::SimOptions::Result::Run:
            break;
    }
    dqxsim::SimLog::SetLevel(config.logLevel);
    std::string constants;
    // The constants file is checked only when a path was given; its summary is printed after the
    // simulator has started.
    if (!config.constantsPath.empty() &&
        !dqxsim::ConstantsCheck::CheckFile(config.constantsPath, constants, error)) {
        std::fprintf(stderr, "dqx-sim: %s\n", error.c_str());
        return 2;
    }

    // Every thread inherits this mask; the main thread takes the signals
    // synchronously below, so no handler runs inside a worker.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, a write to a closed peer fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    dqxsim::Simulator simulator(config);
    // A start failure exits with 1, unlike the 2 of a usage error.
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "dqx-sim: %s\n", error.c_str());
        return 1;
    }
    if (!constants.empty()) PrintLine("constants: " + constants);
    for (const std::string& line : simulator.StartupLines()) PrintLine(line);

    const auto started = std::chrono::steady_clock::now();
    while (true) {
        // sigtimedwait waits at most this 100 ms slice, so the control-channel request and the
        // lifetime are checked about ten times a second; a timeout or interruption returns -1 and
        // falls through.
        timespec slice{0, 100 * 1000 * 1000};
        int caught = sigtimedwait(&signals, nullptr, &slice);
        if (caught > 0) {
            dqxsim::SimLog::Info("signal " + std::to_string(caught) + ": stopping");
            break;
        }
        if (simulator.ShutdownRequested()) {
            dqxsim::SimLog::Info("shutdown requested on the control channel");
            break;
        }
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A lifetime of 0 or less never ends the run; with 2.5 s the loop stops on the first slice
        // at or after 2.5 s, up to a slice late.
        if (config.lifetimeSeconds > 0 && elapsed >= config.lifetimeSeconds) {
            dqxsim::SimLog::Info("lifetime over: stopping");
            break;
        }
    }
    simulator.Stop();
    // Stats are printed only once Stop has returned.
    for (const std::string& line : simulator.StatsLines()) PrintLine(line);
    PrintLine("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Any exception escaping Run is reported as fatal with exit status 1.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dqx-sim: fatal: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "dqx-sim: fatal: unknown error\n");
    }
    return 1;
}
