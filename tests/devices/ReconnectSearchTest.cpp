// The reconnect thread's search: which searches a set of waiting devices
// asks for, and how the links those searches find are handed back to the
// devices under their old handles. Searches here run a stand-in discovery:
// nothing goes on the network.
#include "devices/ReconnectSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "support/FakeDevice.h"
#include "support/ScriptedConnection.h"

namespace dqx {
namespace {

using test::FakeDevice;
using test::ScriptedConnection;

// A device waiting to reconnect: its type, the medium and protocol of the link it lost, and the
// medium and protocol of the request it was opened with.
struct Waiting {
    int deviceType;
    int medium;    // of the link it had
    int protocol;  // of the link it had
    int requestMedium;
    int requestProtocol;
};

// Puts a scripted connection for the lost link, together with the original request, into a DQXDev
// under handle 1, since the plan reads both.
std::shared_ptr<DQXDev> DeviceFor(const Waiting& w) {
    auto connection = std::make_shared<ScriptedConnection>(w.deviceType, w.medium);
    connection->SetProtocol(w.protocol);
    OpenRequest request = OpenRequest::FromParts(w.deviceType, w.requestMedium, w.requestProtocol);
    return std::make_shared<DQXDev>(connection, 1, request);
}

TEST(ReconnectSearch, PlanCoversTheLinksTheWaitingDevicesHadOrWereOpenedWith) {
    struct Case {
        const char* what;
        std::vector<Waiting> devices;
        bool stickySerial, stickyConnection;
        bool usb, tcp, udp;
        int deviceType, networkMedium;
    };
    const Case cases[] = {
        {"Ethernet TCP K5 opened for Ethernet TCP",
         {{DQX_dtK5, kMediumEthernet, kProtocolTcp, kMediumEthernet, kProtocolTcp}},
         false,
         false,
         false,
         true,
         false,
         DQX_dtK5,
         kMediumEthernet},
        {"opened for any link: every medium and both protocols",
         {{DQX_dtK5, kMediumEthernet, kProtocolTcp, kMediumAny, kProtocolAny}},
         false,
         false,
         true,
         true,
         true,
         DQX_dtK5,
         kMediumNetwork},
        {"a sticky connection keeps to the link it had",
         {{DQX_dtK5, kMediumEthernet, kProtocolTcp, kMediumAny, kProtocolAny}},
         false,
         true,
         false,
         true,
         false,
         DQX_dtK5,
         kMediumEthernet},
        {"a sticky serial still widens for the K series",
         {{DQX_dtK2, kMediumWifi, kProtocolUdp, kMediumNetwork, kProtocolTcp}},
         true,
         false,
         false,
         true,
         true,
         DQX_dtK2,
         kMediumNetwork},
        {"but not for other types",
         {{DQX_dtGAUGE, kMediumWifi, kProtocolUdp, kMediumNetwork, kProtocolTcp}},
         true,
         false,
         false,
         false,
         true,
         DQX_dtGAUGE,
         kMediumWifi},
        {"devices of several types: any type",
         {{DQX_dtK5, kMediumEthernet, kProtocolTcp, kMediumEthernet, kProtocolTcp},
          {DQX_dtK2, kMediumWifi, kProtocolUdp, kMediumWifi, kProtocolUdp}},
         false,
         false,
         false,
         true,
         true,
         DQX_dtANY,
         kMediumNetwork},
        {"a USB device wants only the USB search",
         {{DQX_dtK5, kMediumUsb, kProtocolUsb, kMediumUsb, kProtocolUsb}},
         false,
         false,
         true,
         false,
         false,
         DQX_dtK5,
         kMediumWifi},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<DQXDev>> devices;
        for (const Waiting& w : c.devices) devices.push_back(DeviceFor(w));
        // From the table: a request for any link widens the search to USB, TCP and UDP over
        // kMediumNetwork unless a sticky connection keeps it to the lost link. A sticky serial
        // still widens a K2 but not a gauge, and devices of mixed types give DQX_dtANY.
        const ReconnectSearch::Plan plan =
            ReconnectSearch::MakePlan(devices, c.stickySerial, c.stickyConnection);
        EXPECT_EQ(plan.usb, c.usb) << c.what;
        EXPECT_EQ(plan.tcp, c.tcp) << c.what;
        EXPECT_EQ(plan.udp, c.udp) << c.what;
        EXPECT_EQ(plan.deviceType, c.deviceType) << c.what;
        EXPECT_EQ(plan.networkMedium, c.networkMedium) << c.what;
    }
}

// What the stand-in discovery saw and what it hands back.
struct StandIn {
    // Guards the fields below, which the discovery writes while the test reads and clears them.
    std::mutex mutex;
    std::vector<SearchSpec> searches;
    std::vector<std::shared_ptr<ScriptedConnection>> toFind;
    FakeDevice* device = nullptr;
};
// StandInRun is a plain function, so it reaches the fixture's data through this pointer, which is
// set in SetUp and cleared in TearDown.
StandIn* g_standIn = nullptr;

void StandInRun(DeviceFactory&, const SearchSpec& spec, DiscoveryResults& results) {
    std::lock_guard<std::mutex> lock(g_standIn->mutex);
    g_standIn->searches.push_back(spec);
    // Only TCP searches find anything; searches of other protocols are recorded but return
    // nothing.
    if (spec.request.protocol != kProtocolTcp) return;
    for (auto& connection : g_standIn->toFind) results.Add(connection);
}

std::atomic<int> g_callbacks{0};
std::atomic<int> g_callbackHandle{0};
// Counts the reconnect callbacks and keeps the last handle; atomics let the test read them without
// a lock.
int CountCallback(int handle) {
    ++g_callbacks;
    g_callbackHandle.store(handle);
    return 0;
}

// A registered K5 whose link is gone for good; the stand-in discovery finds
// it anew (or another device) over TCP.
class ReconnectSearchPass : public ::testing::Test {
protected:
    void SetUp() override {
        // The saved wait is restored in TearDown, and 50 ms keeps the gaps between reconnect
        // searches short within the bounded waits.
        DQX_ReadLibraryConfigS(DQX_AUTO_RECONNECT_WAIT_MS, &savedWait_);
        DQX_WriteLibraryConfigS(DQX_AUTO_RECONNECT_WAIT_MS, 50);
        g_standIn = &standIn_;
        standIn_.device = &device_;
        DeviceFactory::SetDiscoveryRun(StandInRun);
        g_callbacks.store(0);

        std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
        lost_ = std::make_shared<ScriptedConnection>(DQX_dtK5, kMediumEthernet);
        lost_->SetUserHandle(factory->NextHandle());
        lost_->GetAttributes().SetSerialNumber(470000777u);
        // attemptsExhausted plus one queued failure make the first read end with
        // DQXE_RECONNECT_FAILED, which leaves the device waiting on the reconnect list.
        lost_->attemptsExhausted = true;
        lost_->Fail(DQXE_NO_RESPONSE_BYTES);
        factory->Register(
            SearchSpec::ForOpen(OpenRequest::FromParts(DQX_dtK5, kMediumEthernet, kProtocolTcp)),
            lost_);
        handle_ = lost_->GetUserHandle();
        DQX_RegisterDeviceReconnectCallback(handle_, CountCallback);
    }
    void TearDown() override {
        // The sticky settings below are reset to 0, not to values saved earlier.
        DQX_CloseAll();
        DeviceFactory::SetDiscoveryRun(nullptr);
        g_standIn = nullptr;
        DQX_WriteLibraryConfigS(DQX_AUTO_RECONNECT_WAIT_MS, savedWait_);
        DQX_WriteLibraryConfigS(DQX_AUTO_RECONNECT_STICKY_SERIAL, 0);
        DQX_WriteLibraryConfigS(DQX_AUTO_RECONNECT_STICKY_CONNECTION, 0);
    }

    // A link a search can find: a fresh handle, the given serial and medium, and answers from the
    // fixture's fake device, so an adopted link serves reads of device_.
    std::shared_ptr<ScriptedConnection> Found(uint32_t serial, int medium) {
        auto connection = std::make_shared<ScriptedConnection>(DQX_dtK5, medium);
        connection->SetUserHandle(DeviceFactory::GetInstance()->NextHandle());
        connection->GetAttributes().SetSerialNumber(serial);
        connection->AnswerWith(
            [this](const std::vector<uint8_t>& request) { return device_.Respond(request); });
        return connection;
    }
    void Offer(std::shared_ptr<ScriptedConnection> connection) {
        std::lock_guard<std::mutex> lock(standIn_.mutex);
        standIn_.toFind.push_back(std::move(connection));
    }
    // Waits (bounded) until the device's link is back or enough searches ran.
    bool BackWithin(std::chrono::seconds limit, size_t searches = 0) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // With searches at 0, the wait is over as soon as the reconnect list is empty.
            // Otherwise it returns false once that many searches have run and never returns true.
            // A timeout returns false in both modes.
            if (searches == 0 && DeviceFactory::GetInstance()->ReconnectListSize() == 0)
                return true;
            if (searches != 0) {
                std::lock_guard<std::mutex> lock(standIn_.mutex);
                if (standIn_.searches.size() >= searches) return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Kept only if reading the setting fails.
    double savedWait_ = 500;
    StandIn standIn_;
    FakeDevice device_;
    std::shared_ptr<ScriptedConnection> lost_;
    int handle_ = 0;
};

TEST_F(ReconnectSearchPass, DeviceFoundAgainIsBackUnderItsHandleAndTheCallbackRunsOnce) {
    Offer(Found(470000999u, kMediumEthernet));  // another device: never adopted
    Offer(Found(470000777u, kMediumEthernet));
    double value = 0;
    EXPECT_EQ(DQX_eReadAddress(handle_, 100, DQX_UINT16, &value), DQXE_RECONNECT_FAILED);
    ASSERT_TRUE(BackWithin(std::chrono::seconds(10)));

    device_.Set16(100, 4321);
    EXPECT_EQ(DQX_eReadAddress(handle_, 100, DQX_UINT16, &value), DQXE_SUCCESS);
    EXPECT_EQ(value, 4321);
    // The callback runs exactly once, with the old handle.
    EXPECT_EQ(g_callbacks.load(), 1);
    EXPECT_EQ(g_callbackHandle.load(), handle_);
    std::shared_ptr<DQXDev> device = DeviceFactory::GetInstance()->GetDevice(handle_);
    EXPECT_EQ(device->GetConnection()->GetAttributes().GetSerialNumber(), 470000777u);
    // The adopted link does not get a handle of its own.
    EXPECT_EQ(DeviceFactory::GetInstance()->GetHandles().size(), 1u) << "nothing new registered";

    std::lock_guard<std::mutex> lock(standIn_.mutex);
    ASSERT_FALSE(standIn_.searches.empty());
    const SearchSpec& search = standIn_.searches.front();
    // The reconnect search skips open devices, registers nothing, stops after one hit, allows up
    // to 128 results, uses search mode 2, and asks for any K5 over Ethernet TCP whatever its
    // identifier.
    EXPECT_TRUE(search.skipOpenDevices);
    EXPECT_FALSE(search.registerDevices);
    EXPECT_EQ(search.stopAfter, 1);
    EXPECT_EQ(search.maxResults, 128);
    EXPECT_EQ(search.searchMode, 2);
    EXPECT_EQ(search.request.deviceType, DQX_dtK5);
    EXPECT_EQ(search.request.medium, kMediumEthernet);
    EXPECT_EQ(search.request.protocol, kProtocolTcp);
    EXPECT_EQ(search.request.identifierKind, OpenRequest::kAny);
}

TEST_F(ReconnectSearchPass, StickySettingsRefuseOtherDevicesAndOtherLinks) {
    struct Case {
        const char* what;
        const char* setting;
        uint32_t serial;
        int medium;
    };
    // Each found link would be adopted without the setting.
    const Case cases[] = {
        {"another serial number under a sticky serial", DQX_AUTO_RECONNECT_STICKY_SERIAL,
         470000999u, kMediumEthernet},
        {"the same device on WiFi under a sticky connection", DQX_AUTO_RECONNECT_STICKY_CONNECTION,
         470000777u, kMediumWifi},
    };
    for (const Case& c : cases) {
        DQX_WriteLibraryConfigS(c.setting, 1);
        {
            std::lock_guard<std::mutex> lock(standIn_.mutex);
            standIn_.toFind.clear();
            standIn_.searches.clear();
        }
        Offer(Found(c.serial, c.medium));
        double value = 0;
        // The result is ignored: in the first case this read fails and queues the device, and in
        // the second case the device is already waiting.
        DQX_eReadAddress(handle_, 100, DQX_UINT16, &value);
        // Returns false either way. The next check shows that the searches did run, so the link
        // was refused rather than missed.
        EXPECT_FALSE(BackWithin(std::chrono::seconds(10), 3)) << c.what;
        {
            std::lock_guard<std::mutex> lock(standIn_.mutex);
            EXPECT_GE(standIn_.searches.size(), 3u) << c.what << ": the link was offered";
        }
        EXPECT_EQ(DeviceFactory::GetInstance()->ReconnectListSize(), 1u) << c.what;
        EXPECT_EQ(g_callbacks.load(), 0) << c.what;
        // Nothing is left to find before the setting goes: the reconnect
        // thread keeps searching, and without the setting it would adopt the
        // link. Once a search began after the clearing, the searches before
        // it (and what they found) are over.
        size_t searched = 0;
        {
            std::lock_guard<std::mutex> lock(standIn_.mutex);
            standIn_.toFind.clear();
            searched = standIn_.searches.size();
        }
        BackWithin(std::chrono::seconds(10), searched + 1);
        // The setting is turned off only after that search, ready for the next case.
        DQX_WriteLibraryConfigS(c.setting, 0);
    }
}

}  // namespace
}  // namespace dqx
