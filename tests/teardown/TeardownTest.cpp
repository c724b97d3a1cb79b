// A program that leaves a device open with a stream, a stream-out, an
// interval timer and callbacks running, and ends without closing anything
// (by returning from main, or after unloading the library), ends cleanly
// every time: exit status 0 and no sanitizer report, leaks included.
// DQX_TEARDOWN_RUNS sets how many runs of each kind (default 10).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/ChildProcess.h"
#include "support/SimProcess.h"

namespace dqx {
namespace {

int Runs() {
    const char* runs = std::getenv("DQX_TEARDOWN_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 10;
}

TEST(Teardown, EndsCleanlyWithEverythingRunning) {
    simtest::SimProcess sim;
    std::string address, streamPort;
    ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort));
    for (const char* mode : {"exit", "dlclose"}) {
        int failures = 0;
        for (int run = 0; run < Runs() && failures < 3; ++run) {
            std::string output, errors;
            int status = -1;
            // The leak checker's own tracer can crash while it stops a thread
            // that is ending (it then reports a fatal error of its own, and no
            // verdict on leaks): such a run is made again for a verdict.
            for (int attempt = 0; attempt < 3; ++attempt) {
                output.clear();
                errors.clear();
                status = test::ChildProcess::Run(
                    DQX_TEARDOWN_PROGRAM,
                    {mode, DQX_LIBRARY, address, streamPort, DQX_SHIPPED_CONSTANTS}, &output,
                    &errors, 60000);
                if (errors.find("Tracer caught signal") == std::string::npos) break;
            }
            const bool clean = status == 0 && output.find("running:") != std::string::npos &&
                               errors.find("Sanitizer") == std::string::npos;
            if (!clean) {
                ++failures;
                ADD_FAILURE() << mode << " run " << run << ": status " << status << "\n"
                              << output << errors;
            }
        }
    }
}

}  // namespace
}  // namespace dqx
