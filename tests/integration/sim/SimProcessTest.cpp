// The dqx-sim executable: options, start-up lines with the ports chosen,
// JSON profiles with several devices, lifetime, signals and the counters
// printed at exit.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/ControlClient.h"
#include "support/Packets.h"
#include "support/RawTcpClient.h"
#include "support/RawUdpClient.h"
#include "support/SimProcess.h"

using simtest::Bytes;
using simtest::ControlClient;
using simtest::FeedbackFrame;
using simtest::Packets;
using simtest::RawTcpClient;
using simtest::SimProcess;

namespace {
// 0 for each listener lets the system pick a free port. Tests learn the ports actually chosen
// through Port().
const std::vector<std::string> kLocalPorts = {
    "--port", "0", "--stream-port", "0", "--udp-ethernet-port", "0", "--control-port", "0"};

// The port options go first, and each test's own options follow them.
std::vector<std::string> WithLocalPorts(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kLocalPorts.begin(), kLocalPorts.end());
    return arguments;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
}  // namespace

// Help and version exit with 0. An unknown option, device type or fault, a missing profile, or an
// option without its value exits with 2. The help text must name the lifetime and profile options
// and show the fault syntax.
TEST(SimProcess, HelpAndBadOptions) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> outputHas;
    };
    const Case cases[] = {
        {{"--help"}, 0, {"--lifetime SECONDS", "--profile FILE", "drop_after N", "overflow SKIP"}},
        {{"--version"}, 0, {"dqx-sim"}},
        {{"--bogus"}, 2, {}},
        {{"--type", "Z9"}, 2, {}},
        {{"--fault", "explode"}, 2, {}},
        {{"--profile", "/nonexistent/profile.json"}, 2, {}},
        {{"--port"}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        std::string output;
        EXPECT_EQ(SimProcess::RunToEnd(c.arguments, output), c.exitCode);
        for (const std::string& part : c.outputHas) EXPECT_TRUE(Contains(output, part)) << part;
    }
}

// With a 3-second lifetime the process stops by itself; WaitExit allows up to 15000 ms. The
// control port belongs to no device, so it is looked up with index -1.
TEST(SimProcess, StartupLinesNameThePortsAndLifetimeEndsIt) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(WithLocalPorts(
        {"--type", "K2", "--serial", "350001234", "--name", "lab K2", "--lifetime", "3"})));
    const std::string& first = sim.Lines().front();
    EXPECT_TRUE(Contains(first, "dqx-sim: device 0: K2 type=4 serial=350001234 name=\"lab K2\""))
        << first;
    const int modbus = sim.Port(0, "modbus-tcp");
    ASSERT_GT(modbus, 0);
    EXPECT_GT(sim.Port(0, "stream-tcp"), 0);
    EXPECT_GT(sim.Port(0, "udp-ethernet"), 0);
    EXPECT_GT(sim.Port(-1, "control"), 0);

    RawTcpClient client;
    ASSERT_TRUE(client.Connect(modbus));
    Bytes answer = client.Exchange(Packets::ReadHolding(1, 65000, 1), 11);
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_EQ(Packets::U16(answer, 9), 4);
    client.Close();

    EXPECT_EQ(sim.WaitExit(15000), 0);
    // The exit output must report the one Modbus connection and the one function 3 request.
    EXPECT_TRUE(Contains(sim.Output(), "dqx-sim: stats device 0: tcp_connections=1"));
    EXPECT_TRUE(Contains(sim.Output(), " fc3=1 "));
    EXPECT_TRUE(Contains(sim.Output(), "dqx-sim: stopped"));
}

TEST(SimProcess, SignalsStopItCleanly) {
    // A 60-second lifetime cannot end the process within the 15000 ms wait, so only the signal can
    // explain a clean exit with status 0 that still prints device 0's stats.
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        SimProcess sim;
        ASSERT_TRUE(sim.Start(WithLocalPorts({"--lifetime", "60"})));
        ASSERT_TRUE(sim.Signal(signalNumber));
        EXPECT_EQ(sim.WaitExit(15000), 0);
        EXPECT_TRUE(Contains(sim.Output(), "dqx-sim: stats device 0:"));
    }
}

TEST(SimProcess, ProfileServesSeveralDevices) {
    // mkstemp creates a unique file from the XXXXXX pattern. Its descriptor is closed, and the
    // file is reopened by name to write the profile.
    char path[] = "/tmp/dqx-sim-profile-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream profile(path);
        // Device 0's registers get 1 and 2 from the list at 1000 and 3 at 1002. Device 1 turns off
        // its stream listener with -1, answers discovery on a WiFi port and starts with a fault
        // already set.
        profile << R"({
          "lifetime": 30,
          "control_port": 0,
          "devices": [
            {"type": "K2", "serial": 350000001, "port": 0, "stream_port": 0,
             "udp_ethernet_port": 0, "registers": {"1000": [1, 2], "1002": 3}},
            {"type": "K5", "serial": 470000002, "name": "wifi K5", "interface": "wifi",
             "port": 0, "stream_port": -1, "udp_wifi_port": 0, "faults": ["delay 1"]}
          ]
        })";
    }
    SimProcess sim;
    // The profile is removed right after Start, before the assert, so a failed start does not
    // leave it in /tmp.
    bool started = sim.Start({"--profile", path});
    ::unlink(path);
    ASSERT_TRUE(started);
    // A disabled listener is reported as port -1.
    EXPECT_EQ(sim.Port(1, "stream-tcp"), -1);

    simtest::RawUdpClient udp;
    const std::pair<int, uint16_t> discovery[] = {{sim.Port(0, "udp-ethernet"), 4},
                                                  {sim.Port(1, "udp-wifi"), 7}};
    for (const auto& entry : discovery) {
        ASSERT_GT(entry.first, 0);
        ASSERT_TRUE(udp.SendTo(entry.first, Packets::Discovery(77)));
        Bytes reply = udp.Receive();
        ASSERT_EQ(reply.size(), 10u);
        // Bytes 8 to 9 of each discovery reply hold the product ID: 4 for the K2 and 7 for the K5.
        EXPECT_EQ(Packets::U16(reply, 8), entry.second);
    }
    RawTcpClient client;
    ASSERT_TRUE(client.Connect(sim.Port(0, "modbus-tcp")));
    Bytes registers = client.Exchange(Packets::ReadHolding(2, 1000, 3), 15);
    EXPECT_EQ(Packets::Registers(registers, 9), (std::vector<uint16_t>{1, 2, 3}));

    ControlClient control;
    ASSERT_TRUE(control.Connect(sim.Port(-1, "control")));
    EXPECT_EQ(control.Command("devices"), "OK count=2");
    // The fault from the profile is listed without a count suffix, unlike "delay=25,x3" set with a
    // count over the control channel.
    EXPECT_EQ(control.Command("faults 1"), "OK delay=1");
    EXPECT_EQ(control.Command("shutdown"), "OK shutting down");
    // The shutdown command ends the process with status 0, and the exit output includes device 1's
    // stats.
    EXPECT_EQ(sim.WaitExit(15000), 0);
    EXPECT_TRUE(Contains(sim.Output(), "dqx-sim: stats device 1:"));
}
