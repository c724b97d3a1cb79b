// The dqx command-line tool against dqx-sim on 127.0.0.1: what each command
// prints, its exit status, streams to CSV that are the simulator's exact ramp,
// and the ways a stream ends (Ctrl-C, the device going away).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using test::ChildProcess;
using Clock = std::chrono::steady_clock;

// dqx-sim's signal: raw(a, s) = (1000 a + s) mod 65535 for address a in scan s.
double Raw(int address, long long scan) {
    return static_cast<double>((1000LL * address + scan) % 65535);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Checks the rows of a CSV of raw values of channels at addresses, scan k at
// time k / rate; returns the number of rows, or -1 after a failed check.
int CheckRampCsv(const std::string& text, const std::vector<int>& addresses, double rate) {
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty()) return -1;
    for (size_t k = 1; k < lines.size(); ++k) {
        std::istringstream row(lines[k]);
        std::string cell;
        std::getline(row, cell, ',');
        const long long scan = static_cast<long long>(k - 1);
        char expectedTime[40];
        std::snprintf(expectedTime, sizeof(expectedTime), "%.6f", scan / rate);
        EXPECT_EQ(cell, expectedTime) << "row " << k;
        for (int address : addresses) {
            if (!std::getline(row, cell, ',')) {
                ADD_FAILURE() << "row " << k << " is short: " << lines[k];
                return -1;
            }
            EXPECT_EQ(std::stod(cell), Raw(address, scan)) << "row " << k;
        }
        if (::testing::Test::HasFailure()) return -1;
    }
    return static_cast<int>(lines.size()) - 1;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort)); }

    int Dqx(std::vector<std::string> arguments, std::string* output = nullptr,
            std::string* errors = nullptr) {
        for (std::string& argument : arguments)
            if (argument == "ADDR") argument = address;
        return ChildProcess::Run(DQX_CLI_EXECUTABLE, arguments, output, errors);
    }

    // Starts an endless raw stream of channels to csv.
    bool StartStream(ChildProcess& child, const std::string& channels, const std::string& csv) {
        return child.Start(DQX_CLI_EXECUTABLE,
                           {"stream", address, "--stream-port", streamPort, "--raw", "--channels",
                            channels, "--rate", "1000", "--csv", csv});
    }

    // Waits until the file holds at least rows rows.
    static bool WaitForRows(const std::string& path, size_t rows) {
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            if (Lines(ReadFile(path)).size() > rows) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    simtest::SimProcess sim;
    std::string address;
    std::string streamPort;
    test::TempDir dir;
};

TEST_F(Cli, CommandsPrintWhatTheyReadAndExitWithTheirStatus) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;  // a part of standard output
        const char* errors;  // a part of standard error
    };
    const Case cases[] = {
        {{"info", "ADDR"}, 0, "serial            470010000", ""},
        {{"info", "--json", "ADDR"}, 0, "\"type\":\"K5\"", ""},
        {{"read", "--json", "ADDR", "SERIAL_NUMBER", "PRODUCT_ID"},
         0,
         "{\"PRODUCT_ID\":7,\"SERIAL_NUMBER\":470010000}",
         ""},
        {{"read", "ADDR", "60028:UINT32", "FIRMWARE_VERSION"},
         0,
         "60028:UINT32 = 470010000\nFIRMWARE_VERSION = 1.01999998\n",
         ""},
        {{"read", "ADDR", "DEVICE_NAME"}, 0, "DEVICE_NAME = dqx-sim-470010000", ""},
        {{"read", "ADDR", "NOPE"}, 1, "", "DQXE_INVALID_NAME"},
        {{"read", "ADDR", "1000:DOUBLE"}, 2, "", "unknown type"},
        {{"write", "ADDR", "USER_SCRATCH0=abc"}, 2, "", "'abc' is not a number"},
        {{"write", "ADDR", "USER_SCRATCH0"}, 2, "", "is not NAME=VALUE"},
        {{"read", "127.0.0.1:1", "SERIAL_NUMBER"}, 1, "", "opening 127.0.0.1:1"},
        {{"frobnicate"}, 2, "", ""},
        {{}, 2, "", "A subcommand is required"},
        {{"read"}, 2, "", "DEVICE is required"},
        {{"stream", "ADDR", "--channels", "AIN0", "--scans", "0"}, 2, "", "--scans"},
        {{"stream", "ADDR", "--channels", "AIN0", "--scans", "5", "--seconds", "1"}, 2, "", ""},
        {{"--help"}, 0, "stream", ""},
    };
    for (const Case& c : cases) {
        std::string output, errors, shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(Dqx(c.arguments, &output, &errors), c.status) << shown << errors;
        EXPECT_NE(output.find(c.output), std::string::npos) << shown << output;
        EXPECT_NE(errors.find(c.errors), std::string::npos) << shown << errors;
        EXPECT_EQ(errors.find("terminate called"), std::string::npos) << shown;
    }
}

TEST_F(Cli, WritesReachTheDevice) {
    std::string output, errors;
    ASSERT_EQ(Dqx({"write", "ADDR", "USER_SCRATCH0=7", "USER_SCRATCH1=9"}, nullptr, &errors), 0)
        << errors;
    ASSERT_EQ(Dqx({"read", "ADDR", "USER_SCRATCH0", "USER_SCRATCH1"}, &output), 0);
    EXPECT_EQ(output, "USER_SCRATCH0 = 7\nUSER_SCRATCH1 = 9\n");
    // A bad assignment anywhere writes nothing.
    EXPECT_EQ(Dqx({"write", "ADDR", "USER_SCRATCH0=1", "USER_SCRATCH1=x"}), 2);
    ASSERT_EQ(Dqx({"read", "ADDR", "USER_SCRATCH0"}, &output), 0);
    EXPECT_EQ(output, "USER_SCRATCH0 = 7\n");
}

TEST_F(Cli, StreamToCsvIsTheExactRamp) {
    const std::string csv = dir.File("ramp.csv");
    std::string errors;
    ASSERT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--raw", "--channels",
                   "AIN0,AIN1", "--rate", "2000", "--scans", "1000", "--csv", csv},
                  nullptr, &errors),
              0)
        << errors;
    const std::string text = ReadFile(csv);
    EXPECT_EQ(Lines(text).at(0), "time_s,AIN0,AIN1");
    EXPECT_EQ(CheckRampCsv(text, {0, 2}, 2000), 1000);
    EXPECT_NE(errors.find("1000 scans of 2 channel(s)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("0 skipped"), std::string::npos) << errors;

    // To standard output, channels by address, a duration instead of a count.
    std::string output;
    ASSERT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--raw", "--channels", "4",
                   "--rate", "100", "--seconds", "0.5"},
                  &output, &errors),
              0)
        << errors;
    EXPECT_EQ(Lines(output).at(0), "time_s,4");
    EXPECT_EQ(CheckRampCsv(output, {4}, 100), 50);
}

TEST_F(Cli, CtrlCStopsTheStreamAndKeepsEveryCompleteRow) {
    const std::string csv = dir.File("stopped.csv");
    ChildProcess child;
    ASSERT_TRUE(StartStream(child, "AIN0,AIN1", csv));
    ASSERT_TRUE(WaitForRows(csv, 300));
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.Wait(10000), 130) << child.Errors();
    const std::string text = ReadFile(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GE(CheckRampCsv(text, {0, 2}, 1000), 300);
    EXPECT_NE(child.Errors().find("interrupted"), std::string::npos) << child.Errors();
}

TEST_F(Cli, ADeviceThatGoesAwayEndsTheStreamWithAMessage) {
    const std::string csv = dir.File("lost.csv");
    ChildProcess child;
    ASSERT_TRUE(StartStream(child, "AIN0", csv));
    ASSERT_TRUE(WaitForRows(csv, 200));
    ASSERT_TRUE(sim.Signal(SIGKILL));
    EXPECT_EQ(child.Wait(30000), 1) << child.Errors();
    EXPECT_NE(child.Errors().find("reading the stream"), std::string::npos) << child.Errors();
    const std::string text = ReadFile(csv);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GE(CheckRampCsv(text, {0}, 1000), 200);
}

TEST(CliList, AnEmptyNetworkListsNothing) {
    const int result = test::RunInFreshNetworkNamespace([] {
        std::string output, errors;
        const int status = ChildProcess::Run(
            DQX_CLI_EXECUTABLE, {"list", "--json", "--link", "ETHERNET"}, &output, &errors);
        if (status != 0 || output != "[]\n") {
            std::fprintf(stderr, "status %d, output '%s', errors '%s'\n", status, output.c_str(),
                         errors.c_str());
            return 1;
        }
        return 0;
    });
    if (result == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace dqx
