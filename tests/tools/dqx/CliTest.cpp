// The dqx command-line tool against dqx-sim on 127.0.0.1: what each command
// prints, its exit status, streams to CSV that are the simulator's exact ramp,
// and the ways a stream ends (Ctrl-C, the device going away).
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ControlClient.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using test::ChildProcess;
using Clock = std::chrono::steady_clock;

// dqx-sim's signal: raw(a, s) = (1000 a + s) mod 65535 for address a in scan s.
double Raw(int address, long long scan) {
    // Widened to long long so that 1000 × address plus the scan count cannot overflow int on long
    // streams. The modulus is 65535, not 65536, so the result runs from 0 to 65534. For example,
    // address 2 in scan 5 gives 2005, and address 66 in scan 0 gives 66000 mod 65535 = 465.
    return static_cast<double>((1000LL * address + scan) % 65535);
}

// A file that cannot be opened yet reads as an empty string rather than failing. WaitForRows
// depends on this while the tool has not created its CSV.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops each newline, so a trailing '\n' adds no empty last line. A last line without one
// still counts, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of a CSV after its "# " comment lines: the header, then the rows.
std::vector<std::string> DataLines(const std::string& text) {
    // Only the leading run of comment lines is removed. A "# " line after the header stays in
    // place and is read as a row.
    std::vector<std::string> lines = Lines(text);
    size_t comments = 0;
    while (comments < lines.size() && lines[comments].rfind("# ", 0) == 0) ++comments;
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(comments));
    return lines;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Checks the rows of a CSV of raw values of channels at addresses, scan k at
// time k / rate; returns the number of rows, or -1 after a failed check.
int CheckRampCsv(const std::string& text, const std::vector<int>& addresses, double rate) {
    // lines[0] is the header and each later line k holds scan k − 1. That is why the loop starts
    // at 1 and the count returned leaves out the header.
    const std::vector<std::string> lines = DataLines(text);
    if (lines.empty()) return -1;
    // The time cell is compared as text with the tool's six decimals. For example, scan 3 at 2000
    // scans/s must read exactly "0.001500".
    for (size_t k = 1; k < lines.size(); ++k) {
        std::istringstream row(lines[k]);
        std::string cell;
        // The first cell of each row is the time; the cells after it are taken in the order of
        // addresses.
        std::getline(row, cell, ',');
        const long long scan = static_cast<long long>(k - 1);
        char expectedTime[40];
        std::snprintf(expectedTime, sizeof(expectedTime), "%.6f", scan / rate);
        EXPECT_EQ(cell, expectedTime) << "row " << k;
        // Only as many value cells as there are addresses are read. Extra cells at the end of a
        // row are not checked.
        for (int address : addresses) {
            if (!std::getline(row, cell, ',')) {
                ADD_FAILURE() << "row " << k << " is short: " << lines[k];
                return -1;
            }
            EXPECT_EQ(std::stod(cell), Raw(address, scan)) << "row " << k;
        }
        // HasFailure reports any failure of the running test so far, not only those from this
        // call. So an earlier failed expectation also makes this return -1.
        if (::testing::Test::HasFailure()) return -1;
    }
    return static_cast<int>(lines.size()) - 1;
}

class Cli : public ::testing::Test {
protected:
    // The simulator is started for every test in the fixture, and its address and stream port are
    // filled in here. A failed start stops the test before its body runs.
    void SetUp() override { ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort)); }

    // The arguments are taken by value, so the "ADDR" placeholder is replaced in a copy and the
    // caller's case table keeps it. The return value is the tool's exit status.
    int Dqx(std::vector<std::string> arguments, std::string* output = nullptr,
            std::string* errors = nullptr) {
        for (std::string& argument : arguments)
            if (argument == "ADDR") argument = address;
        return ChildProcess::Run(DQX_CLI_EXECUTABLE, arguments, output, errors);
    }

    // Starts an endless raw stream of channels to csv.
    bool StartStream(ChildProcess& child, const std::string& channels, const std::string& csv) {
        // There is neither --scans nor --seconds, so this stream runs until the child is signalled
        // or the device goes away. The real address is passed directly because the placeholder is
        // only replaced by Dqx.
        return child.Start(DQX_CLI_EXECUTABLE,
                           {"stream", address, "--stream-port", streamPort, "--raw", "--channels",
                            channels, "--rate", "1000", "--csv", csv});
    }

    // Waits until the file holds at least rows rows.
    static bool WaitForRows(const std::string& path, size_t rows) {
        // The line count includes the header and the "# " comment lines. Reaching "more than rows"
        // lines therefore means somewhat fewer data rows. The file is polled every 50 ms for up to
        // 15 seconds.
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            if (Lines(ReadFile(path)).size() > rows) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The simulated device that each Cli test talks to.
    simtest::SimProcess sim;
    std::string address;
    // The stream port is kept as text because it is passed straight into the tool's argument list.
    std::string streamPort;
    // A temporary directory; File(name) gives a path inside it for each CSV or recording.
    test::TempDir dir;
};

TEST_F(Cli, CommandsPrintWhatTheyReadAndExitWithTheirStatus) {
    // Exit statuses used by the tool, as the cases show: 0 for success, 1 when the library or
    // device reports an error, 2 for usage mistakes.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        // These are substrings, not whole outputs. An empty string matches any text, because
        // find("") returns 0, so "" leaves that stream unchecked.
        const char* output;  // a part of standard output
        const char* errors;  // a part of standard error
    };
    const Case cases[] = {
        {{"info", "ADDR"}, 0, "serial            470010000", ""},
        {{"info", "--json", "ADDR"}, 0, "\"type\":\"K5\"", ""},
        // Keys in the order asked.
        {{"read", "--json", "ADDR", "SERIAL_NUMBER", "PRODUCT_ID"},
         0,
         "{\"SERIAL_NUMBER\":470010000,\"PRODUCT_ID\":7}",
         ""},
        {{"read", "ADDR", "60028:UINT32", "FIRMWARE_VERSION"},
         0,
         "60028:UINT32 = 470010000\nFIRMWARE_VERSION = 1.01999998\n",
         ""},
        {{"read", "ADDR", "DEVICE_NAME"}, 0, "DEVICE_NAME = dqx-sim-470010000", ""},
        // Types in any case; an unknown one lists those there are.
        {{"read", "ADDR", "60028:uint32", "60028:Uint32"}, 0, "60028:uint32 = 470010000\n", ""},
        {{"read", "ADDR", "1000:DOUBLE"}, 2, "", "the types are UINT16, UINT32, INT32, FLOAT32"},
        // Errors carry their name, code and description.
        {{"read", "ADDR", "NOPE"},
         1,
         "",
         "DQXE_INVALID_NAME (1294): A register or constant name is unknown"},
        {{"write", "ADDR", "USER_SCRATCH0=abc"}, 2, "", "'abc' is not a number"},
        {{"write", "ADDR", "USER_SCRATCH0"}, 2, "", "is not NAME=VALUE"},
        {{"write", "ADDR", "USER_SCRATCH0=70000"}, 2, "", "a whole number from 0 to 65535"},
        {{"write", "ADDR", "USER_SCRATCH0=1.5"}, 2, "", "a whole number from 0 to 65535"},
        // A failed open says what was tried and what the tool found there.
        {{"read", "127.0.0.1:1", "SERIAL_NUMBER"},
         1,
         "",
         "opening 127.0.0.1:1 (type ANY, link TCP): DQXE_DEVICE_NOT_FOUND (1227): No device "
         "matched the open request. 127.0.0.1 port 1 refused the connection"},
        {{"read", "localhost", "SERIAL_NUMBER"}, 1, "", "DQXE_LOCALHOST_NOT_ALLOWED (1274)"},
        // A mistyped command gets the one it most likely meant.
        {{"strem", "ADDR"}, 2, "", "'strem' is not a command. Did you mean 'stream'?"},
        {{"frobnicate"}, 2, "", "The commands are list, info, read, write, stream"},
        {{}, 2, "", "A subcommand is required"},
        {{"read"}, 2, "", "DEVICE is required"},
        // Usage errors name what is allowed in words.
        {{"stream", "ADDR", "--channels", "AIN0", "--scans", "0"},
         2,
         "",
         "--scans: '0' is not allowed: give a whole number of 1 or more"},
        {{"stream", "ADDR", "--channels", "AIN0", "--seconds", "-1"},
         2,
         "",
         "give a number of seconds above 0"},
        {{"stream", "ADDR", "--channels", "AIN0", "--scans", "5", "--seconds", "1"}, 2, "", ""},
        {{"--help"}, 0, "stream", ""},
        // The tool's own version and the library's; usage says "dqx" whatever the path.
        {{"--version"}, 0, "dqx " DQX_TOOL_VERSION " (library ", ""},
        {{"read", "--help"}, 0, "Usage: dqx read [OPTIONS] DEVICE REGISTER...", ""},
    };
    // The whole command line is joined for the failure messages, so a failing case can be told
    // apart from the others.
    for (const Case& c : cases) {
        std::string output, errors, shown;
        for (const std::string& argument : c.arguments) shown += argument + " ";
        EXPECT_EQ(Dqx(c.arguments, &output, &errors), c.status) << shown << errors;
        EXPECT_NE(output.find(c.output), std::string::npos) << shown << output;
        EXPECT_NE(errors.find(c.errors), std::string::npos) << shown << errors;
        // Every case also makes sure standard error shows no uncaught-exception message and
        // neither of the two number fragments on the next lines.
        EXPECT_EQ(errors.find("terminate called"), std::string::npos) << shown;
        EXPECT_EQ(errors.find("e+308"), std::string::npos) << shown << errors;
        EXPECT_EQ(errors.find("179769313"), std::string::npos) << shown << errors;
    }
}

TEST_F(Cli, WritesReachTheDevice) {
    std::string output, errors;
    // The JSON echo must list the keys in the order given on the command line, not sorted.
    ASSERT_EQ(
        Dqx({"write", "--json", "ADDR", "USER_SCRATCH1=9", "USER_SCRATCH0=7"}, &output, &errors), 0)
        << errors;
    EXPECT_EQ(output, "{\"USER_SCRATCH1\":9,\"USER_SCRATCH0\":7}\n") << "in the order given";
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
    EXPECT_EQ(DataLines(text).at(0), "time_s,AIN0,AIN1");
    // AIN1 sits at address 2, so its column is checked against Raw(2, scan), for example 2000 in
    // the first row. With 1000 scans, exactly 1000 rows must follow the header.
    EXPECT_EQ(CheckRampCsv(text, {0, 2}, 2000), 1000);
    // The comment lines name the device, the rate in use and the values' unit.
    EXPECT_TRUE(Contains(Lines(text).at(0), "K5 serial 470010000")) << text.substr(0, 300);
    EXPECT_TRUE(Contains(text, "# scan rate 2000 scans/s, values in the converters' raw codes"))
        << text.substr(0, 300);
    EXPECT_TRUE(Contains(errors, "1000 scans of 2 channel(s) at the device's 2000 scans/s"))
        << errors;
    EXPECT_TRUE(Contains(errors, "0 skipped")) << errors;
    EXPECT_FALSE(Contains(errors, "warning")) << errors;

    // To standard output ("-" or nothing), channels by address and with
    // spaces, a duration instead of a count.
    std::string output;
    // Both destinations write to standard output: an explicit "-" and, for the empty string, no
    // --csv option at all.
    for (const char* destination : {"-", ""}) {
        std::vector<std::string> arguments = {
            "stream", "ADDR",   "--stream-port", streamPort,  "--raw", "--channels",
            "4, 6",   "--rate", "100",           "--seconds", "0.5"};
        // Channels are given by address and with a space after the comma ("4, 6"), so the header
        // uses the addresses as names. Half a second at 100 scans/s must give 50 rows.
        if (*destination != '\0') arguments.insert(arguments.end(), {"--csv", destination});
        ASSERT_EQ(Dqx(arguments, &output, &errors), 0) << errors;
        EXPECT_EQ(DataLines(output).at(0), "time_s,4,6");
        EXPECT_EQ(CheckRampCsv(output, {4, 6}, 100), 50);
    }
    // This checks that "-" was taken as standard output and not created as a file of that name in
    // the working directory.
    EXPECT_NE(::access("-", F_OK), 0) << "no file named '-'";
}

TEST_F(Cli, StreamAsJsonLinesKeepsTheChannelsOrder) {
    std::string output, errors;
    ASSERT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--raw", "--json", "--channels",
                   "AIN2,AIN0", "--rate", "1000", "--scans", "20"},
                  &output, &errors),
              0)
        << errors;
    const std::vector<std::string> lines = Lines(output);
    // JSON lines have no header or comment lines, so there is exactly one line per scan.
    ASSERT_EQ(lines.size(), 20u) << output;
    for (size_t k = 0; k < lines.size(); ++k) {
        char expected[160];
        std::snprintf(expected, sizeof(expected), "{\"time_s\":%.6f,\"AIN2\":%.0f,\"AIN0\":%.0f}",
                      k / 1000.0, Raw(4, static_cast<long long>(k)),
                      Raw(0, static_cast<long long>(k)));
        EXPECT_EQ(lines[k], expected);
    }
}

// What the user is told when the device streams at another rate than asked,
// when scans are skipped, and when a stream cannot start: no file is left.
TEST_F(Cli, StreamSaysWhatTheDeviceDidInstead) {
    // One channel at 200 000 scans/s: the device streams at 100 000.
    const std::string fast = dir.File("fast.csv");
    std::string errors;
    // One channel at 200 000 scans/s is asked for. The device resolves this to 100 000, and the
    // tool must warn on standard error.
    ASSERT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--raw", "--channels", "AIN0",
                   "--rate", "200000", "--scans", "2000", "--csv", fast},
                  nullptr, &errors),
              0)
        << errors;
    EXPECT_TRUE(Contains(errors,
                         "warning: the device streams at 100000 scans/s, not the 200000 "
                         "asked for (--rate)"))
        << errors;
    const std::string text = ReadFile(fast);
    EXPECT_TRUE(Contains(text, "# scan rate 100000 scans/s (asked for 200000)"));
    // Times are spaced by the resolved rate, not the one asked for, so scan 1 is at 0.000010 s.
    EXPECT_EQ(CheckRampCsv(text, {0}, 100000), 2000) << "times follow the resolved rate";

    // Skipped scans: empty fields, counted, and --strict makes them fail.
    const std::string gaps = dir.File("gaps.csv");
    std::string output;
    simtest::ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    // The fault is armed through the simulator's control port before the stream starts. This
    // stream has no --raw, so its values are not raw codes.
    ASSERT_EQ(control.Command("fault 0 overflow 25 100 5"), "OK");
    ASSERT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--channels", "AIN0,AIN1",
                   "--rate", "1000", "--scans", "400", "--csv", gaps},
                  &output, &errors),
              0)
        << errors;
    std::vector<std::string> rows = DataLines(ReadFile(gaps));
    ASSERT_EQ(rows.size(), 401u);
    int empty = 0;
    for (size_t k = 1; k < rows.size(); ++k) {
        // Skipped scans must appear only as empty fields, never as a filler number such as -9999.
        EXPECT_FALSE(Contains(rows[k], "-9999")) << rows[k];
        // The text from the first comma on holds the value cells. A skipped scan of two channels
        // leaves exactly ",,", as in "0.025000,,".
        const std::string values = rows[k].substr(rows[k].find(','));
        if (values == ",,") ++empty;
    }
    // The device's own dummy scan and the 25 it skipped.
    EXPECT_EQ(empty, 26);
    EXPECT_TRUE(Contains(errors, "26 skipped")) << errors;
    // The fault is armed again before the --strict run, which must end with status 3 after the
    // same 26 skips.
    ASSERT_EQ(control.Command("fault 0 overflow 25 100 5"), "OK");
    EXPECT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--channels", "AIN0", "--rate",
                   "1000", "--scans", "400", "--strict", "--csv", gaps},
                  &output, &errors),
              3)
        << errors;
    EXPECT_TRUE(Contains(errors, "26 scan(s) were skipped (--strict)")) << errors;

    // Streams that cannot start: the reason, what to do, and no file.
    struct Case {
        std::vector<std::string> arguments;
        const char* errors;
    };
    // Both refused streams point at this path, and the file must not exist after either run.
    const std::string never = dir.File("never.csv");
    const Case cases[] = {
        {{"--stream-port", streamPort, "--rate", "1e-9"},
         "DQXE_COULD_NOT_START_STREAM (1302): The stream could not be started. The device "
         "resolved --rate 1e-09 to 0 scans/s"},
        {{"--stream-port", "1", "--rate", "100"},
         "The stream was to come from the device's port 1: if it streams on another port, pass "
         "--stream-port."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"stream",  "ADDR", "--channels", "AIN0",
                                              "--scans", "10",   "--csv",      never};
        // Each case's options are appended after the common ones. The tiny rate is echoed back as
        // "1e-09", in the form the tool prints it.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(Dqx(arguments, nullptr, &errors), 1) << errors;
        EXPECT_TRUE(Contains(errors, c.errors)) << errors;
        EXPECT_NE(::access(never.c_str(), F_OK), 0) << "a stream that did not start left a file";
    }
}

TEST_F(Cli, CtrlCStopsTheStreamAndKeepsEveryCompleteRow) {
    const std::string csv = dir.File("stopped.csv");
    ChildProcess child;
    ASSERT_TRUE(StartStream(child, "AIN0,AIN1", csv));
    ASSERT_TRUE(WaitForRows(csv, 300));
    ASSERT_TRUE(child.Signal(SIGINT));
    // 130 is the status the tool gives when interrupted by SIGINT.
    EXPECT_EQ(child.Wait(10000), 130) << child.Errors();
    const std::string text = ReadFile(csv);
    ASSERT_FALSE(text.empty());
    // The file must end on a newline, so the interrupt leaves no half-written row. Every row kept
    // must still match the ramp.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GE(CheckRampCsv(text, {0, 2}, 1000), 300);
    EXPECT_NE(child.Errors().find("interrupted"), std::string::npos) << child.Errors();
}

TEST_F(Cli, ADeviceThatGoesAwayEndsTheStreamWithAMessage) {
    const std::string csv = dir.File("lost.csv");
    ChildProcess child;
    ASSERT_TRUE(StartStream(child, "AIN0", csv));
    ASSERT_TRUE(WaitForRows(csv, 200));
    // The simulator is killed outright. The tool must then end on its own with status 1 and a
    // message about reading the stream.
    ASSERT_TRUE(sim.Signal(SIGKILL));
    EXPECT_EQ(child.Wait(30000), 1) << child.Errors();
    EXPECT_NE(child.Errors().find("reading the stream"), std::string::npos) << child.Errors();
    const std::string text = ReadFile(csv);
    // The last character is a newline even though the stream broke off, so the rows that are kept
    // are complete.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GE(CheckRampCsv(text, {0}, 1000), 200);
}

TEST(CliList, AnEmptyNetworkListsNothing) {
    // The lambda runs inside a fresh network namespace, and its return value comes back as result.
    // kNamespaceUnavailable means the namespace could not be made, and the test is skipped.
    const int result = test::RunInFreshNetworkNamespace([] {
        std::string output, errors;
        const int status = ChildProcess::Run(
            DQX_CLI_EXECUTABLE, {"list", "--json", "--link", "ETHERNET"}, &output, &errors);
        // The lambda reports through its return value and standard error, not through gtest
        // assertions. A wrong status or output prints the details and returns 1.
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

// A recording as the tests read it back through libhdf5.
struct Recording {
    // The values are row-major: scan k, channel c is at k × channels + c. HDF5 widens uint16 codes
    // to double on reading.
    std::vector<double> data;  // row-major, scans x channels (codes widened to double)
    hsize_t scans = 0, channels = 0;
    bool codes = false;  // stored as uint16
    bool compressed = false;
    // The /skipped rows are flattened into pairs, so the size is twice the number of runs. One run
    // of 26 scans starting at scan 3 would be {3, 26}.
    std::vector<int64_t> skippedRuns;  // first, count, first, count, ...
};

// Opens path as a reader that may share it with its writer; -1 on failure.
hid_t OpenRecording(const std::string& path) {
    // HDF5's automatic error printing is turned off, so repeated failed opens while a file is
    // still being created print nothing. The SWMR-read flag lets this reader open a file its
    // writer still has open.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return H5Fopen(path.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT);
}

std::string TextAttribute(hid_t file, const char* name) {
    // An attribute that is absent, or cannot be read, shows up as "<missing>". That text fails any
    // comparison against the expected value.
    std::string value = "<missing>";
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    if (attribute < 0) return value;
    // Reading as a variable-length UTF-8 string makes the library allocate the text, which is why
    // it is handed back with H5free_memory.
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    char* text = nullptr;
    if (H5Aread(attribute, type, &text) >= 0 && text != nullptr) {
        value = text;
        H5free_memory(text);
    }
    H5Tclose(type);
    H5Aclose(attribute);
    return value;
}

// A numeric attribute, scalar or array, as doubles.
std::vector<double> Numbers(hid_t file, const char* name) {
    std::vector<double> values;
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    if (attribute < 0) return values;
    const hid_t space = H5Aget_space(attribute);
    // A negative count, which HDF5 returns on error, is clamped to zero. A scalar attribute counts
    // as one point, so it comes back as a one-element vector.
    const hssize_t count = H5Sget_simple_extent_npoints(space);
    values.resize(static_cast<size_t>(std::max<hssize_t>(count, 0)));
    // HDF5 converts the stored values to native double whatever their stored type. A failed read
    // gives an empty vector rather than partial values.
    if (H5Aread(attribute, H5T_NATIVE_DOUBLE, values.data()) < 0) values.clear();
    H5Sclose(space);
    H5Aclose(attribute);
    return values;
}

std::vector<std::string> Texts(hid_t file, const char* name) {
    std::vector<std::string> values;
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    if (attribute < 0) return values;
    const hid_t space = H5Aget_space(attribute);
    // One pointer is kept per string. HDF5 fills each with its own allocation, and H5Dvlen_reclaim
    // frees them all after they are copied.
    std::vector<char*> texts(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    if (H5Aread(attribute, type, texts.data()) >= 0)
        for (char* text : texts) values.push_back(text ? text : "");
    H5Dvlen_reclaim(type, space, H5P_DEFAULT, texts.data());
    H5Tclose(type);
    H5Sclose(space);
    H5Aclose(attribute);
    return values;
}

// The rows of /data and /skipped as they are now.
bool ReadRows(hid_t file, Recording& out) {
    // A missing /data dataset makes the whole read fail. This happens while the live test polls
    // before the writer has created it.
    const hid_t data = H5Dopen2(file, "data", H5P_DEFAULT);
    if (data < 0) return false;
    // The refresh picks up rows the writer has appended since this handle opened the dataset.
    // Without it, a handle kept across polls would keep seeing its first size.
    H5Drefresh(data);
    const hid_t space = H5Dget_space(data);
    hsize_t dims[2] = {0, 0};
    H5Sget_simple_extent_dims(space, dims, nullptr);
    out.scans = dims[0];
    out.channels = dims[1];
    out.data.resize(static_cast<size_t>(dims[0] * dims[1]));
    const hid_t type = H5Dget_type(data);
    // A recording of raw codes is recognised by its element type: integers two bytes wide.
    out.codes = H5Tget_class(type) == H5T_INTEGER && H5Tget_size(type) == 2;
    const hid_t properties = H5Dget_create_plist(data);
    // A compressed recording is recognised by its dataset carrying exactly two filters.
    out.compressed = H5Pget_nfilters(properties) == 2;
    // A dataset with no rows yet skips H5Dread and counts as read.
    bool ok = out.data.empty() ||
              H5Dread(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data.data()) >= 0;
    H5Pclose(properties);
    H5Tclose(type);
    H5Sclose(space);
    H5Dclose(data);
    const hid_t skipped = H5Dopen2(file, "skipped", H5P_DEFAULT);
    if (skipped < 0) return false;
    H5Drefresh(skipped);
    const hid_t runsSpace = H5Dget_space(skipped);
    // dims is reused here; only dims[0], the number of runs, is needed, since each run has two
    // int64 values.
    H5Sget_simple_extent_dims(runsSpace, dims, nullptr);
    out.skippedRuns.resize(static_cast<size_t>(dims[0] * 2));
    ok = ok && (out.skippedRuns.empty() || H5Dread(skipped, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL,
                                                   H5P_DEFAULT, out.skippedRuns.data()) >= 0);
    H5Sclose(runsSpace);
    H5Dclose(skipped);
    return ok;
}

bool LoadRecording(const std::string& path, Recording& out) {
    const hid_t file = OpenRecording(path);
    // The file is opened, read once and closed again, unlike the live test, which keeps one handle
    // open across polls.
    if (file < 0) return false;
    const bool ok = ReadRows(file, out);
    H5Fclose(file);
    return ok;
}

// Rows of raw codes that follow the simulator's ramp for the channels at
// addresses; the number of such rows from the first, or -1 at a wrong one.
long long RampRows(const Recording& recording, const std::vector<int>& addresses) {
    // Only the first addresses.size() columns of each scan are compared. The first value off the
    // ramp is reported and ends the check with -1, and an empty recording gives 0.
    for (hsize_t k = 0; k < recording.scans; ++k)
        for (size_t c = 0; c < addresses.size(); ++c)
            if (recording.data[k * recording.channels + c] !=
                Raw(addresses[c], static_cast<long long>(k))) {
                ADD_FAILURE() << "scan " << k << " channel " << c << ": "
                              << recording.data[k * recording.channels + c];
                return -1;
            }
    return static_cast<long long>(recording.scans);
}

TEST_F(Cli, StreamRecordsToHdf5WithItsMetadata) {
    for (const bool compress : {false, true}) {
        const std::string path = dir.File(compress ? "packed.h5" : "plain.h5");
        std::vector<std::string> arguments = {
            "stream",     "ADDR",    "--stream-port", streamPort, "--raw",
            "--channels", "AIN0,4",  "--rate",        "2000",     "--scans",
            "3000",       "--range", "AIN0=1",        "--hdf5",   path};
        if (compress) arguments.push_back("--compress");
        std::string output, errors;
        ASSERT_EQ(Dqx(arguments, &output, &errors), 0) << errors;
        // With --hdf5, nothing goes to standard output in place of the CSV.
        EXPECT_TRUE(output.empty()) << "a recording replaces the CSV on standard output";
        Recording recording;
        ASSERT_TRUE(LoadRecording(path, recording));
        EXPECT_TRUE(recording.codes) << "raw codes as uint16";
        EXPECT_EQ(recording.compressed, compress);
        EXPECT_EQ(recording.channels, 2u);
        EXPECT_EQ(RampRows(recording, {0, 4}), 3000);
        EXPECT_TRUE(recording.skippedRuns.empty());

        const hid_t file = OpenRecording(path);
        ASSERT_GE(file, 0);
        const std::pair<const char*, const char*> texts[] = {
            {"format", "dqx-recording"},
            {"device_type", "K5"},
            {"device_name", "dqx-sim-470010000"},
            {"link", "ETHERNET"},
            {"address", "127.0.0.1"},
            {"units", "code"},
            {"calibration_source", "device"},
            {"ending_name", "DQXE_SUCCESS"},
            {"library_version", "1.21"},
        };
        for (const auto& text : texts) EXPECT_EQ(TextAttribute(file, text.first), text.second);
        const std::pair<const char*, std::vector<double>> numbers[] = {
            {"serial_number", {470010000}},
            {"port", {std::stod(address.substr(10))}},
            {"channel_addresses", {0, 4}},
            {"range_volts", {1, 10}},
            {"range_gain_index", {1, 0}},
            {"requested_scan_rate", {2000}},
            {"resolved_scan_rate", {2000}},
            {"scans_written", {3000}},
            {"skipped_scans", {0}},
            {"ending_code", {0}},
            {"firmware_version", {static_cast<double>(1.02f)}},
        };
        for (const auto& number : numbers)
            EXPECT_EQ(Numbers(file, number.first), number.second) << number.first;
        EXPECT_EQ(Texts(file, "channel_names"), (std::vector<std::string>{"AIN0", "4"}));
        EXPECT_TRUE(Contains(TextAttribute(file, "start_time_utc"), "Z"));
        EXPECT_TRUE(Contains(TextAttribute(file, "writer"), "dqx 1.21"));
        H5Fclose(file);
    }
    // The range chosen on the command line stays on the device.
    std::string output;
    // A read after both recordings shows that the range written for the stream is left on the
    // device.
    ASSERT_EQ(Dqx({"read", "ADDR", "AIN0_RANGE"}, &output), 0);
    EXPECT_EQ(output, "AIN0_RANGE = 1\n");
}

TEST_F(Cli, ARecordingMarksSkippedScansAndRefusesWhatItCannotDo) {
    simtest::ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    ASSERT_EQ(control.Command("fault 0 overflow 25 100 5"), "OK");
    const std::string path = dir.File("gaps.h5");
    std::string errors;
    ASSERT_EQ(Dqx({"stream", "ADDR", "--stream-port", streamPort, "--channels", "AIN0,AIN1",
                   "--rate", "1000", "--scans", "400", "--hdf5", path},
                  nullptr, &errors),
              0)
        << errors;
    Recording recording;
    ASSERT_TRUE(LoadRecording(path, recording));
    ASSERT_EQ(recording.scans, 400u);
    std::vector<hsize_t> gaps;
    for (hsize_t k = 0; k < recording.scans; ++k) {
        // This stream has no --raw, so values are volts, and skipped scans are NaN in every
        // channel of the same scan.
        const bool first = std::isnan(recording.data[k * 2]);
        EXPECT_EQ(first, std::isnan(recording.data[k * 2 + 1])) << "scan " << k;
        if (first) {
            gaps.push_back(k);
        } else {
            // Every scan that was not skipped must hold a nonzero value.
            EXPECT_GT(std::fabs(recording.data[k * 2]), 0.0) << "scan " << k;
        }
    }
    // The device's own dummy scan and the 25 it skipped, as one run.
    ASSERT_EQ(gaps.size(), 26u);
    // The indices rise one by one, so 26 gaps whose last minus first is 25 can only be one
    // unbroken run.
    EXPECT_EQ(gaps.back() - gaps.front(), 25u);
    EXPECT_EQ(recording.skippedRuns,
              (std::vector<int64_t>{static_cast<int64_t>(gaps.front()), 26}));
    const hid_t file = OpenRecording(path);
    ASSERT_GE(file, 0);
    EXPECT_EQ(Numbers(file, "skipped_scans"), std::vector<double>{26});
    EXPECT_EQ(TextAttribute(file, "units"), "V");
    H5Fclose(file);

    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* errors;
    };
    const Case cases[] = {
        {{"--range", "AIN0=10,AIN99=1"}, 2, "--range: AIN99 has no range register (AIN99_RANGE)"},
        {{"--range", "AIN0"}, 2, "--range: 'AIN0' is not CHANNEL=VOLTS"},
        {{"--range", "AIN0=-3"}, 2, "--range: 'AIN0=-3' is not CHANNEL=VOLTS"},
        {{"--compress"}, 2, "--compress requires --hdf5"},
        {{"--hdf5", dir.File("no/such/dir/x.h5")}, 1, "creating the file failed"},
    };
    // Range syntax and --compress without --hdf5 are usage errors, with status 2. A file that
    // cannot be created is a run-time failure, with status 1.
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"stream",     "ADDR", "--stream-port", streamPort,
                                              "--channels", "AIN0", "--scans",       "10"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(Dqx(arguments, nullptr, &errors), c.status) << errors;
        EXPECT_TRUE(Contains(errors, c.errors)) << errors;
    }
}

// Another process reads the recording while it grows, then Ctrl-C ends it
// with every complete scan in the file and the end written.
TEST_F(Cli, ARecordingIsReadableWhileItGrowsAndCtrlCKeepsEveryScan) {
    const std::string path = dir.File("live.h5");
    ChildProcess child;
    ASSERT_TRUE(child.Start(DQX_CLI_EXECUTABLE,
                            {"stream", address, "--stream-port", streamPort, "--raw", "--channels",
                             "AIN0,AIN1", "--rate", "1000", "--hdf5", path}));
    hsize_t seen = 0;
    std::string ending;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    hid_t file = -1;
    // The poll runs until the reader has seen 1500 scans or 30 seconds pass, whichever is first.
    while (Clock::now() < deadline && seen < 1500) {
        // Until the file exists, the open fails and is tried again on the next round. Once open,
        // the same handle is kept and refreshed in ReadRows.
        if (file < 0) file = OpenRecording(path);
        Recording now;
        // ReadRows fails until both datasets exist. The handle is kept anyway, and the next round
        // tries again.
        if (file >= 0 && ReadRows(file, now)) {
            EXPECT_GE(now.scans, seen) << "a file being written never shrinks";
            seen = now.scans;
            if (seen > 0) {
                EXPECT_EQ(RampRows(now, {0, 2}), static_cast<long long>(seen));
            }
            // While the stream runs, the ending attribute must already be there and read
            // "running".
            ending = TextAttribute(file, "ending_name");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (file >= 0) H5Fclose(file);
    ASSERT_GE(seen, 1500u) << "the reader saw the file grow";
    EXPECT_EQ(ending, "running");
    ASSERT_TRUE(child.Signal(SIGINT));
    EXPECT_EQ(child.Wait(15000), 130) << child.Errors();
    Recording last;
    ASSERT_TRUE(LoadRecording(path, last));
    // After the interrupt the file may hold more scans than the reader last saw, but never fewer.
    EXPECT_GE(last.scans, seen);
    EXPECT_EQ(RampRows(last, {0, 2}), static_cast<long long>(last.scans));
    file = OpenRecording(path);
    ASSERT_GE(file, 0);
    EXPECT_EQ(TextAttribute(file, "ending_name"), "interrupted");
    EXPECT_EQ(Numbers(file, "ending_code"), std::vector<double>{0});
    // scans_written must equal the rows actually in /data, so the count is written after the last
    // scan.
    EXPECT_EQ(Numbers(file, "scans_written"), std::vector<double>{static_cast<double>(last.scans)});
    H5Fclose(file);
}

// Gives this process a data directory of its own: an empty tmpfs over the
// deepest existing directory on the way to it, in a private mount namespace,
// so the remembered-addresses file starts absent. False when that cannot be.
bool UsePrivateDataDirectory() {
    std::string existing = DQX_DATA_DIR;
    while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
    // The path is cut back one part at a time to its deepest existing directory. For example,
    // "/x/y/z" where only "/x" exists becomes "/x".
    while (::access(existing.c_str(), F_OK) != 0) {
        const size_t slash = existing.rfind('/');
        // slash 0 would leave only the root. The code refuses rather than mount over "/".
        if (slash == std::string::npos || slash == 0) return false;
        existing.resize(slash);
    }
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Making every mount private to the new namespace keeps the tmpfs from appearing in the host's
    // mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("tmpfs", existing.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    // The tmpfs hides whatever the existing directory held. The full data directory path is then
    // recreated inside it, empty.
    return std::system(("mkdir -p '" + std::string(DQX_DATA_DIR) + "'").c_str()) == 0;
}

// A first list on a machine is quiet about the remembered-addresses file it
// does not find yet, and creates it; a file it cannot parse is named as
// what it is.
TEST(CliList, TheFirstListIsQuietAndAnUnreadableFileIsNamed) {
    const int result = test::RunInFreshNetworkNamespace([] {
        // Without a private data directory, the case is reported the same way as a missing
        // namespace, so the test is skipped rather than failed.
        if (!UsePrivateDataDirectory()) return test::kNamespaceUnavailable;
        test::Checks check;
        const std::string file = std::string(DQX_DATA_DIR) + "/dqx_auto_ips.json";
        std::string output, errors;
        // Two runs are made. The second runs with the file the first created, and both must leave
        // standard error empty.
        for (int run = 0; run < 2; ++run) {
            const int status = ChildProcess::Run(
                DQX_CLI_EXECUTABLE, {"list", "--json", "--link", "ETHERNET"}, &output, &errors);
            check(status == 0 && output == "[]\n", "the list succeeds and finds nothing");
            check(errors.empty(), "a list without a remembered-addresses file warns of nothing");
            if (!errors.empty()) std::fprintf(stderr, "errors: %s\n", errors.c_str());
        }
        check(::access(file.c_str(), F_OK) == 0, "the first list created the file");
        // The file is overwritten with truncated JSON to make it unparsable.
        std::FILE* broken = std::fopen(file.c_str(), "w");
        check(broken != nullptr && std::fputs("{\"autoIPs\": [", broken) >= 0,
              "the file can be spoilt");
        if (broken) std::fclose(broken);
        const int status = ChildProcess::Run(
            DQX_CLI_EXECUTABLE, {"list", "--json", "--link", "ETHERNET"}, &output, &errors);
        check(status == 0 && output == "[]\n", "a spoilt file does not fail the list");
        // The warning must name the remembered-addresses file and its error code, and must not
        // call it the constants file.
        check(Contains(errors,
                       "warning: the file of remembered device addresses "
                       "(DQX_AUTO_IPS_FILE) could not be parsed") &&
                  Contains(errors, "DQXE_ADDRESS_FILE_PARSE_FAILED (1317)") &&
                  !Contains(errors, "constants file"),
              "the warning names the remembered-addresses file");
        return check.Failures();
    });
    if (result == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network and mount namespaces cannot be made here";
    EXPECT_EQ(result, 0);
}

// An address that takes no connection: the open says it did not answer in
// the open's time rather than that it refused. The address sits behind a
// link whose neighbour entry points at no one, so every packet to it is lost.
TEST(CliOpen, AnAddressThatDoesNotAnswerIsToldFromOneThatRefuses) {
    const int result = test::RunInFreshNetworkNamespace([] {
        if (std::system("ip link add dqx0 type veth peer name dqx1 && "
                        "ip addr add 10.9.0.1/24 dev dqx0 && ip link set dqx0 up && "
                        "ip link set dqx1 up && "
                        "ip neigh add 10.9.0.2 lladdr 02:00:00:00:00:02 dev dqx0 nud permanent") !=
            0)
            return test::kNamespaceUnavailable;
        std::string errors;
        const int status = ChildProcess::Run(
            DQX_CLI_EXECUTABLE, {"read", "10.9.0.2", "SERIAL_NUMBER"}, nullptr, &errors);
        if (status != 1 || !Contains(errors, "10.9.0.2 port 502 did not answer within 1000 ms")) {
            std::fprintf(stderr, "status %d, errors '%s'\n", status, errors.c_str());
            return 1;
        }
        return 0;
    });
    if (result == test::kNamespaceUnavailable)
        GTEST_SKIP() << "a network namespace with a virtual link cannot be made here";
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace dqx
