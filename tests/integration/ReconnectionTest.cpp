// Reconnection on a small network of our own in a fresh namespace: a device
// that no probe can find comes back through the address remembered when it
// was opened, and stopping the reconnect thread ends its search. Devices
// that go away and come back are rows of the fault table.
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
#include "support/TestNetwork.h"

namespace dqx {
namespace {

using simtest::SimHarness;

constexpr uint32_t kSerial = test::kNetworkSerial;
constexpr int kSerialRegister = 60028;

std::atomic<int> g_callbacks{0};
int CountCallback(int) {
    ++g_callbacks;
    return 0;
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

// Each test runs its body in a fresh namespace on the test network, with
// quick settings; where no namespace can be made it is skipped. A body
// returns 0, or not 0 when it could not go on; its checks count the rest.
class Reconnection : public ::testing::Test {
protected:
    void OnTestNetwork(const std::function<int(test::Checks&)>& body) {
        const int rc = test::RunInFreshNetworkNamespace(
            [&body] {
                if (!test::MakeTestNetwork()) return test::kNamespaceUnavailable;
                test::Checks check;
                test::TempDir dir;
                test::QuickReconnectSettings(dir);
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
        std::unique_ptr<SimHarness> sim = test::StartNetworkDevice("10.78.0.11");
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

}  // namespace
}  // namespace dqx
