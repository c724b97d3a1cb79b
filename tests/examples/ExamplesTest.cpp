// Every example program runs against dqx-sim and prints what it should, so
// that none of them goes stale.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using test::ChildProcess;

class Examples : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.StartLocalK5(&address, &streamPort)); }

    simtest::SimProcess sim;
    std::string address, streamPort;
    test::TempDir dir;
};

TEST_F(Examples, EachPrintsWhatItDid) {
    const std::string csv = dir.File("stream.csv");
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        const char* output;  // a part of what it prints
    };
    const Case cases[] = {
        {DQX_EXAMPLE_open_and_read, {address}, "serial number 470010000, firmware 1.0200"},
        {DQX_EXAMPLE_read_names,
         {address, DQX_SHIPPED_CONSTANTS},
         "SERIAL_NUMBER = 470010000\nPRODUCT_ID = 7\nFIRMWARE_VERSION = 1.01999998\n"},
        // Without a constants file named, the examples find the checkout's
        // from the build tree, as the library's own is not installed.
        {DQX_EXAMPLE_read_names,
         {address},
         "SERIAL_NUMBER = 470010000\nPRODUCT_ID = 7\nFIRMWARE_VERSION = 1.01999998\n"},
        {DQX_EXAMPLE_demo_device,
         {},
         "DQX_eReadAddressArray(2000, UINT16, 4 values) -> 0\n  values 0 0 0 0\n"},
        {DQX_EXAMPLE_write_registers, {address}, "USER_SCRATCH0 = 1234, USER_SCRATCH1 = 5678"},
        {DQX_EXAMPLE_write_registers,
         {address, DQX_SHIPPED_CONSTANTS},
         "USER_SCRATCH0 = 1234, USER_SCRATCH1 = 5678"},
        {DQX_EXAMPLE_stream_to_file,
         {address, streamPort, csv, "250"},
         "250 scans at 1000 scans/s"},
        {DQX_EXAMPLE_stream_callback, {address, streamPort}, "the callback took 1000 scans"},
        {DQX_EXAMPLE_version, {}, "DQX library version 1.21"},
        // The simulator's AIN0 reads 0 V: the hot junction is at the cold junction's temperature
        // (within the inverse polynomial's few hundredths of a degree).
        {DQX_EXAMPLE_thermocouple_poll, {address, "30"}, "reading 5: 0.000000 V -> 30.0"},
        {DQX_EXAMPLE_demo_device, {DQX_SHIPPED_CONSTANTS}, "DQX_eReadAddress after close"},
        {DQX_EXAMPLE_sim_device, {address, DQX_SHIPPED_CONSTANTS}, "SERIAL_NUMBER 470010000"},
        {DQX_EXAMPLE_sim_stream, {address, streamPort}, "scans received: 1000 in 10 reads"},
        {DQX_EXAMPLE_sim_stream_out,
         {address, streamPort, std::to_string(sim.Port(-1, "control")), DQX_SHIPPED_CONSTANTS},
         "values=32767,35336,37881,40377,42799,45124,47331,49397"},
        // DAC0 shows the volts of the sine, 0.5 V to 4.5 V, not a code.
        {DQX_EXAMPLE_sim_stream_out,
         {address, streamPort, std::to_string(sim.Port(-1, "control"))},
         "V while the sine plays"},
    };
    for (const Case& c : cases) {
        std::string output, errors;
        EXPECT_EQ(ChildProcess::Run(c.program, c.arguments, &output, &errors), 0)
            << c.program << ": " << errors;
        EXPECT_NE(output.find(c.output), std::string::npos) << c.program << ": " << output;
        const size_t dac0 = output.find("DAC0 reads ");
        if (dac0 != std::string::npos) {
            const double volts = std::atof(output.c_str() + dac0 + 11);
            EXPECT_TRUE(volts >= 0.49 && volts <= 4.51) << output;
        }
    }
    std::ifstream in(csv);
    std::string line;
    int rows = -1;
    while (std::getline(in, line)) ++rows;
    EXPECT_EQ(rows, 250);
}

// Pointed at a port nothing listens on, every example that opens a device
// fails: exit status 1, nothing on standard output (no values, no file),
// and standard error names the call and the error. In a namespace of its
// own, so that whatever an open tries stays there.
TEST(ExamplesFailure, NoDeviceMeansAnErrorAndNoValues) {
    const int result = test::RunInFreshNetworkNamespace(
        [] {
            test::Checks check;
            // Nothing else runs in this namespace: a port bound and let go stays free.
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof local;
            check(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0,
                  "choosing a free port");
            ::close(fd);
            const std::string port = std::to_string(ntohs(local.sin_port));
            const std::string address = "127.0.0.1:" + port;
            test::TempDir dir;
            const std::string csv = dir.File("never.csv");
            struct Case {
                const char* program;
                std::vector<std::string> arguments;
            };
            const Case cases[] = {
                {DQX_EXAMPLE_open_and_read, {address}},
                {DQX_EXAMPLE_read_names, {address}},
                {DQX_EXAMPLE_write_registers, {address, DQX_SHIPPED_CONSTANTS}},
                {DQX_EXAMPLE_stream_to_file, {address, port, csv, "10"}},
                {DQX_EXAMPLE_stream_callback, {address, port}},
                {DQX_EXAMPLE_thermocouple_poll, {address}},
                {DQX_EXAMPLE_sim_device, {address}},
                {DQX_EXAMPLE_sim_stream, {address, port}},
                {DQX_EXAMPLE_sim_stream_out, {address, port, port}},
            };
            for (const Case& c : cases) {
                std::string output, errors;
                const int status = ChildProcess::Run(c.program, c.arguments, &output, &errors);
                const std::string name = c.program;
                const bool named = errors.find("DQX_OpenS failed: DQXE_") != std::string::npos;
                check(status == 1, (name + ": exit status " + std::to_string(status)).c_str());
                check(output.empty(), (name + " printed: " + output).c_str());
                check(named, (name + ": the error is not named: " + errors).c_str());
            }
            check(::access(csv.c_str(), F_OK) != 0, "stream_to_file wrote a file");
            return check.Failures();
        },
        std::chrono::seconds(150));
    if (result == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(result, 0);
}

TEST(ExamplesList, ListsInAFreshNamespace) {
    const int result = test::RunInFreshNetworkNamespace([] {
        std::string output, errors;
        const int status =
            ChildProcess::Run(DQX_EXAMPLE_list_devices, {"ANY", "ETHERNET"}, &output, &errors);
        return status == 0 && output.find("0 device(s)") != std::string::npos ? 0 : 1;
    });
    if (result == test::kNamespaceUnavailable)
        GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace dqx
