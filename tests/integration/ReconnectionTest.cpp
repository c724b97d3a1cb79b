// A device that goes away and comes back, on a small network of our own in a
// fresh namespace: restarted at its address, back at a new address, or
// unreachable for many reconnect passes. Each time the application's
// handle works again by itself and the reconnect callback runs once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using simtest::SimHarness;

constexpr uint32_t kSerial = 470000041u;
constexpr int kSerialRegister = 60028;

std::atomic<int> g_callbacks{0};
std::atomic<int> g_callbackHandle{0};
int CountCallback(int handle) {
    ++g_callbacks;
    g_callbackHandle.store(handle);
    return 0;
}

// The library's side 10.78.0.1, the device's side .11.
bool MakeNetwork() {
    return std::system(
               "ip link add dqx0 type veth peer name dqx1 && ip addr add 10.78.0.1/24 "
               "brd + dev dqx0 && ip addr add 10.78.0.11/24 brd + dev dqx1 && "
               "ip link set dqx0 up && ip link set dqx1 up") == 0;
}

std::unique_ptr<SimHarness> StartDevice(const std::string& address) {
    auto sim = std::make_unique<SimHarness>(std::vector<dqxsim::DeviceProfile>{
        SimHarness::NetworkDevice(address, kSerial, "10.78.0.255")});
    if (!sim->Started()) std::fprintf(stderr, "simulator: %s\n", sim->Error().c_str());
    return sim;
}

void QuickSettings(const test::TempDir& dir) {
    DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, dir.File("dqx_auto_ips.json").c_str());
    DQX_WriteLibraryConfigS(DQX_AUTO_RECONNECT_WAIT_MS, 100);
    DQX_WriteLibraryConfigS(DQX_ETHERNET_OPEN_TIMEOUT_MS, 300);
    DQX_WriteLibraryConfigS(DQX_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, 300);
    DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 300);
    DQX_WriteLibraryConfigS(DQX_LISTALL_UDP_ETHERNET, 0);
    DQX_WriteLibraryConfigS(DQX_OPEN_TCP_DEVICE_TIMEOUT_MS, 500);
}

uint32_t Ip(const char* dotted) {
    unsigned a, b, c, d;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Reads until a read succeeds (bounded); the number of failed reads, or -1.
int FailuresUntilBack(int handle, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int failed = 0;
    while (std::chrono::steady_clock::now() < end) {
        double serial = 0;
        if (DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &serial) == DQXE_SUCCESS &&
            serial == kSerial)
            return failed;
        ++failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

enum class Outage { kDeviceRestarts, kDeviceMoves, kLongAbsence };

// Opens the device at .11, takes it away as the outage says, brings it back,
// and checks the handle, the address it ends at and the callback.
int Scenario(Outage outage, test::Checks& check) {
    std::unique_ptr<SimHarness> sim = StartDevice("10.78.0.11");
    if (!sim->Started()) return 1;
    int handle = 0;
    if (DQX_OpenS("K5", "ETHERNET", "10.78.0.11", &handle) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    check(DQX_RegisterDeviceReconnectCallback(handle, CountCallback) == DQXE_SUCCESS, "callback");

    const char* backAt = "10.78.0.11";
    sim.reset();
    if (outage != Outage::kDeviceRestarts)
        check(std::system("ip addr del 10.78.0.11/24 dev dqx1") == 0, "the address is gone");
    // While it is away every call fails (and returns), and the reconnect
    // thread makes several passes.
    double value = 0;
    for (int i = 0; i < 3; ++i) {
        check(DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &value) != DQXE_SUCCESS,
              "a read fails while the device is away");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (outage == Outage::kLongAbsence)
        std::this_thread::sleep_for(std::chrono::seconds(3));  // many passes, searches too
    check(g_callbacks.load() == 0, "no callback while away");

    if (outage == Outage::kDeviceMoves) {
        check(std::system("ip addr add 10.78.0.12/24 brd + dev dqx1") == 0, "a new address");
        backAt = "10.78.0.12";
    } else if (outage == Outage::kLongAbsence) {
        check(std::system("ip addr add 10.78.0.11/24 brd + dev dqx1") == 0, "the address again");
    }
    sim = StartDevice(backAt);
    if (!sim->Started()) return 1;
    const int failed = FailuresUntilBack(handle, std::chrono::seconds(30));
    check(failed >= 0, "the handle works again by itself");
    check(DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &value) == DQXE_SUCCESS &&
              value == kSerial,
          "and keeps working");
    int ip = 0;
    DQX_GetHandleInfo(handle, nullptr, nullptr, nullptr, &ip, nullptr, nullptr);
    check(static_cast<uint32_t>(ip) == Ip(backAt), "the link goes to where the device is now");
    // The callback runs on the thread that repaired the link: allow it to finish.
    for (int i = 0; i < 100 && g_callbacks.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    check(g_callbacks.load() == 1, "the callback ran once");
    check(g_callbackHandle.load() == handle, "with the device's handle");
    int again = 0;
    check(DQX_OpenS("K5", "ETHERNET", "470000041", &again) == DQXE_SUCCESS && again == handle,
          "an open by serial number finds the same handle");
    DQX_CloseAll();
    return 0;
}

// Each test runs its body in a fresh namespace on the test network, with
// quick settings; where no namespace can be made it is skipped. A body
// returns 0, or not 0 when it could not go on; its checks count the rest.
class Reconnection : public ::testing::Test {
protected:
    void OnTestNetwork(const std::function<int(test::Checks&)>& body) {
        const int rc = test::RunInFreshNetworkNamespace(
            [&body] {
                if (!MakeNetwork()) return test::kNamespaceUnavailable;
                test::Checks check;
                test::TempDir dir;
                QuickSettings(dir);
                const int result = body(check);
                return result != 0 ? result : check.Failures();
            },
            std::chrono::seconds(90));
        if (rc == test::kNamespaceUnavailable)
            GTEST_SKIP() << "network namespaces cannot be made here";
        EXPECT_EQ(rc, 0);
    }
};

// A device whose UDP port never answers (so no probe and no broadcast finds
// it) gives one short reply; its TCP link works on. The handle comes back by
// itself through the address remembered when it was opened.
TEST_F(Reconnection, ShortReplyFromADeviceWithoutUdpIsRecovered) {
    OnTestNetwork([](test::Checks& check) {
        dqxsim::DeviceProfile device =
            SimHarness::NetworkDevice("10.78.0.11", kSerial, "10.78.0.255");
        device.udpEthernetPort = -1;
        device.udpBroadcastAddress.clear();
        SimHarness sim({device});
        if (!sim.Started()) return 1;
        int handle = 0;
        if (DQX_OpenS("K5", "TCP", "10.78.0.11", &handle) != DQXE_SUCCESS) return 1;
        DQX_RegisterDeviceReconnectCallback(handle, CountCallback);
        std::string error;
        sim.Device(0).Faults().Apply("short 1", error);
        double value = 0;
        const int first = DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &value);
        if (first == DQXE_SUCCESS) std::fprintf(stderr, "the short reply was not seen\n");
        check(FailuresUntilBack(handle, std::chrono::seconds(30)) >= 0,
              "the handle works again by itself");
        check(DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &value) == DQXE_SUCCESS &&
                  value == kSerial,
              "and keeps working");
        DQX_CloseAll();
        return 0;
    });
}

// Stopping the reconnect thread (teardown does) while it is in a search that
// listens for replies for 30 s ends that search: the stop returns long before.
TEST_F(Reconnection, StoppingTheThreadEndsItsSearch) {
    OnTestNetwork([](test::Checks& check) {
        DQX_WriteLibraryConfigS(DQX_LISTALL_TIMEOUT_MS_ETHERNET, 30000);
        std::unique_ptr<SimHarness> sim = StartDevice("10.78.0.11");
        if (!sim->Started()) return 1;
        int handle = 0;
        if (DQX_OpenS("K5", "ETHERNET", "10.78.0.11", &handle) != DQXE_SUCCESS) return 1;
        sim.reset();
        double value = 0;
        check(DQX_eReadAddress(handle, kSerialRegister, DQX_UINT32, &value) != DQXE_SUCCESS,
              "the read fails");
        // Two probes of 300 ms, then the search starts listening.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        auto stopped = std::async(std::launch::async, [factory] {
            factory->StopReconnectThread();
            return true;
        });
        check(stopped.wait_for(std::chrono::seconds(15)) == std::future_status::ready,
              "the thread stops without waiting for its search to end");
        if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 2;
        DQX_CloseAll();
        return 0;
    });
}

TEST_F(Reconnection, DeviceRestartedAtItsAddressIsBackUnderItsHandle) {
    OnTestNetwork([](test::Checks& check) { return Scenario(Outage::kDeviceRestarts, check); });
}

TEST_F(Reconnection, DeviceBackAtANewAddressIsFoundAndAdopted) {
    OnTestNetwork([](test::Checks& check) { return Scenario(Outage::kDeviceMoves, check); });
}

TEST_F(Reconnection, DeviceAwayForManyPassesIsBackUnderItsHandle) {
    OnTestNetwork([](test::Checks& check) { return Scenario(Outage::kLongAbsence, check); });
}

}  // namespace
}  // namespace dqx
