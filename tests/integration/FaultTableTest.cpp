// One table of faults, each committed by a simulated device (dqx-sim in this
// process, or a device of the USB stand-in) while the exported calls run
// against it. A row names the fault, the call made under it, the code that
// call must return, the time it must return within, and what must hold
// afterwards: the handle works again (or gives the documented error), no
// request gets another's value, and every stream sample is accounted for,
// dummy scans included. Each row runs in a process and a network namespace
// of its own, so that whatever reconnection sends stays there; a failing row
// is reported under its fault's name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "UsbFake.h"
#include "api/TevorakM.h"
#include "support/MixedRequests.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace dqx {
namespace {

using dqxsim::Counter;
using simtest::SimHarness;
using Clock = std::chrono::steady_clock;
namespace fake = usbfake;

// Two registers written before the fault, so that a value read across it
// shows whose answer it is.
constexpr int kFirst = 1000;
constexpr int kSecond = 1002;
constexpr double kFirstValue = 4242;
constexpr double kSecondValue = 1717;
constexpr uint32_t kSerial = test::kNetworkSerial;
constexpr int kSerialRegister = 60028;
const std::vector<int> kScanList = {0, 2};
constexpr int kScansPerRead = 100;

enum class Device {
    kLoopback,  // a K5 on 127.0.0.1 pushing its stream packets
    kUnprobed,  // the same, with nothing where the reconnect probe goes
    kWifi,      // a K5 on WiFi: its stream is asked for by command-response
    kNetwork,   // a K5 at 10.78.0.11 on a network of the namespace, found again by discovery
    kUsb,       // a K5 on the USB stand-in
};

std::atomic<int> g_callbacks{0};
int CountCallback(int) {
    ++g_callbacks;
    return 0;
}

// What a row works on.
struct Bench {
    Device device = Device::kLoopback;
    std::unique_ptr<SimHarness> sim;
    int usbId = -1;
    int port = 0;  // the loopback device's Modbus port
    int handle = 0;
    int errorAddress = -1;
    double value = 0;
    bool addressGone = false;     // the network device's address was removed
    int reads = 0;                // stream reads made by the call
    uint64_t requestsBefore = 0;  // the device's count of requests before the call
    std::vector<double> samples;  // what they delivered

    dqxsim::SimDevice& Sim() {
        return device == Device::kUsb ? fake::Device(usbId) : sim->Device(0);
    }
    void Fault(const std::string& text) {
        std::string error;
        if (!Sim().Faults().Apply(text, error)) std::fprintf(stderr, "fault: %s\n", error.c_str());
    }
    bool Write() {
        return DQX_eWriteAddress(handle, kFirst, DQX_UINT16, kFirstValue) == DQXE_SUCCESS &&
               DQX_eWriteAddress(handle, kSecond, DQX_UINT16, kSecondValue) == DQXE_SUCCESS;
    }
    int Read(int address) {
        value = -1;
        return DQX_eReadAddress(handle, address, DQX_UINT16, &value);
    }
    int Start() {
        double rate = 1000;
        return DQX_eStreamStart(handle, kScansPerRead, static_cast<int>(kScanList.size()),
                                kScanList.data(), &rate);
    }
    // Stream reads until one fails or `count` succeeded; the last code.
    int ReadStream(int count) {
        std::vector<double> data(kScanList.size() * kScansPerRead);
        for (reads = 0; reads < count;) {
            int device = 0, library = 0;
            const int code = DQX_eStreamRead(handle, data.data(), &device, &library);
            if (code != DQXE_SUCCESS) return code;
            ++reads;
            samples.insert(samples.end(), data.begin(), data.end());
        }
        return DQXE_SUCCESS;
    }
};

// The handle answers again with each register's own value.
void Works(Bench& b, test::Checks& check) {
    check(b.Read(kSecond) == DQXE_SUCCESS && b.value == kSecondValue,
          "the handle works: the second register reads its own value");
    check(b.Read(kFirst) == DQXE_SUCCESS && b.value == kFirstValue,
          "the handle works: the first register reads its own value");
}

// The call read the first register: its value came back, and the handle
// works on.
void OwnValueAndWorks(Bench& b, test::Checks& check) {
    check(b.value == kFirstValue, "the call read its own register's value");
    Works(b, check);
}

// Reads the serial number until a read succeeds (bounded): true once the
// handle answers. The device that came back has a fresh memory: the two
// registers are written again.
bool BackWithin(Bench& b, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        double serial = 0;
        if (DQX_eReadAddress(b.handle, kSerialRegister, DQX_UINT32, &serial) == DQXE_SUCCESS &&
            serial == kSerial)
            return b.Write();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Every delivered scan is the ramp at its own time or a dummy scan; dummy
// scans come in one run of `dummies` scans.
void Accounted(Bench& b, test::Checks& check, int dummies) {
    const size_t channels = kScanList.size();
    int dummyScans = 0, runs = 0, wrong = 0;
    bool inRun = false;
    for (size_t k = 0; k < b.samples.size() / channels; ++k) {
        const double* scan = &b.samples[k * channels];
        const bool dummy = scan[0] == DQX_DUMMY_VALUE && scan[1] == DQX_DUMMY_VALUE;
        if (dummy && !inRun) ++runs;
        dummyScans += dummy;
        if (!dummy) wrong += test::RampMismatches(kScanList, scan, static_cast<int64_t>(k), 1);
        inRun = dummy;
    }
    if (dummies > 0) check(runs == 1, "the dummy scans come in one run");
    check(dummyScans == dummies, "every skipped scan is there as a dummy scan");
    check(wrong == 0, "every real scan is the device's value at its own time");
    if (dummyScans != dummies || wrong != 0)
        std::fprintf(stderr, "dummy scans %d (expected %d), wrong values %d\n", dummyScans, dummies,
                     wrong);
}

// A stream started again after the fault delivers the ramp from its start.
void StreamsAgain(Bench& b, test::Checks& check) {
    DQX_eStreamStop(b.handle);
    check(b.Start() == DQXE_SUCCESS, "a new stream starts");
    b.samples.clear();
    check(b.ReadStream(2) == DQXE_SUCCESS, "and delivers");
    Accounted(b, check, 0);
    check(DQX_eStreamStop(b.handle) == DQXE_SUCCESS, "and stops");
}

// Starts the stream and commits the fault.
void StartWithFault(Bench& b, const std::string& fault) {
    b.Start();
    b.Fault(fault);
}

// Starts the stream, lets it deliver, then commits the fault: the next
// request is the receiver's.
void StartThenFault(Bench& b, const std::string& fault) {
    b.Start();
    b.ReadStream(1);
    b.Fault(fault);
}

// The stream ended with code: every scan it delivered is the device's own at
// its own time, later reads give the code, a new stream delivers again and
// the handle works.
std::function<void(Bench&, test::Checks&)> EndedWithItsCode(int code) {
    return [code](Bench& b, test::Checks& check) {
        check(b.ReadStream(1) == code, "every later read gives the code");
        Accounted(b, check, 0);
        StreamsAgain(b, check);
        Works(b, check);
    };
}

// The K5 on 127.0.0.1 (its Modbus port chosen by the system when port is 0).
std::unique_ptr<SimHarness> StartLoopbackDevice(Device kind, int port) {
    dqxsim::DeviceProfile device = SimHarness::LocalDevice(DQX_dtK5, kSerial);
    device.port = port;
    if (kind != Device::kUnprobed)
        device.udpEthernetPort = 52362;  // where the reconnect probe goes
    if (kind == Device::kWifi) {
        device.interface = dqxsim::Medium::Wifi;
        device.udpWifiPort = 502;  // where the reconnect probe goes over WiFi
    }
    auto sim = std::make_unique<SimHarness>(std::vector<dqxsim::DeviceProfile>{device});
    if (!sim->Started()) std::fprintf(stderr, "simulator: %s\n", sim->Error().c_str());
    return sim;
}

// Takes the network device away: its simulator stops and, unless it comes
// back at the same address, that address goes.
void TakeAway(Bench& b, bool keepAddress) {
    b.sim.reset();
    b.addressGone = !keepAddress;
    if (!keepAddress && std::system("ip addr del 10.78.0.11/24 dev dqx1") != 0)
        std::fprintf(stderr, "the address could not be removed\n");
}

// Brings the network device back at `address` and checks that the handle
// comes back to it by itself, with the callback run once.
void BackAt(Bench& b, test::Checks& check, const char* address) {
    check(g_callbacks.load() == 0, "no callback while the device is away");
    if (b.addressGone) {
        const std::string add = std::string("ip addr add ") + address + "/24 brd + dev dqx1";
        if (std::system(add.c_str()) != 0) std::fprintf(stderr, "%s failed\n", add.c_str());
    }
    b.sim = test::StartNetworkDevice(address);
    check(BackWithin(b, std::chrono::seconds(30)), "the handle works again by itself");
    Works(b, check);
    int ip = 0;
    DQX_GetHandleInfo(b.handle, nullptr, nullptr, nullptr, &ip, nullptr, nullptr);
    check(static_cast<uint32_t>(ip) == test::Ipv4(address),
          "the link goes to where the device is now");
    test::WaitFor([] { return g_callbacks.load() != 0; }, std::chrono::seconds(10));
    check(g_callbacks.load() == 1, "the reconnect callback ran once");
    int again = 0;
    check(DQX_OpenS("K5", "ETHERNET", std::to_string(kSerial).c_str(), &again) == DQXE_SUCCESS &&
              again == b.handle,
          "an open by serial number finds the same handle");
}

struct Row {
    const char* fault;  // names the row
    Device device;
    std::function<void(Bench&)> commit;  // commits the fault
    std::function<int(Bench&)> call;     // the call made under it
    int expected;                        // its code
    int withinMs;                        // it returns within this
    std::function<void(Bench&, test::Checks&)> after;
};

const Row kRows[] = {
    // The register path over TCP.
    {"DropAfterOneAnswer", Device::kLoopback,
     [](Bench& b) {
         b.Fault("drop_after 1");
         b.Read(kSecond);
     },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000,
     [](Bench& b, test::Checks& check) {
         check(b.value == kFirstValue, "the read across the drop has its own value");
         check(b.Sim().Counters().Get(Counter::TcpConnections) == 2, "one reconnection");
         Works(b, check);
     }},
    {"NoReply", Device::kLoopback, [](Bench& b) { b.Fault("no_reply 1"); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000, OwnValueAndWorks},
    {"DelayBeyondTheTimeout", Device::kLoopback, [](Bench& b) { b.Fault("delay 900 1"); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000,
     [](Bench& b, test::Checks& check) {
         check(b.value == kFirstValue, "the repeated request has its own value");
         // The late answer to the first register arrives while the next
         // requests wait for their own.
         std::this_thread::sleep_for(std::chrono::milliseconds(600));
         Works(b, check);
     }},
    {"StaleTransactionIdThenTheRightOne", Device::kLoopback,
     [](Bench& b) { b.Fault("stale_tid 1"); }, [](Bench& b) { return b.Read(kFirst); },
     DQXE_SUCCESS, 3000,
     [](Bench& b, test::Checks& check) {
         check(b.value == kFirstValue, "the right answer is taken");
         Works(b, check);
     }},
    {"WrongTransactionId", Device::kLoopback, [](Bench& b) { b.Fault("wrong_tid 1"); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000, OwnValueAndWorks},
    {"ShortReply", Device::kLoopback, [](Bench& b) { b.Fault("short 1 3"); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000, OwnValueAndWorks},
    {"LongReply", Device::kLoopback, [](Bench& b) { b.Fault("long 1 5"); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000, OwnValueAndWorks},
    // Nothing listens on the device's port any more: every connect is refused.
    {"RefusedConnects", Device::kLoopback,
     [](Bench& b) {
         b.port = b.sim->ModbusPort();
         b.sim.reset();
     },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_RECONNECT_FAILED, 3000,
     [](Bench& b, test::Checks& check) {
         check(b.Read(kFirst) == DQXE_RECONNECT_FAILED, "so does the next call");
         b.sim = StartLoopbackDevice(b.device, b.port);
         check(BackWithin(b, std::chrono::seconds(10)),
               "once the port accepts again the handle is back");
         Works(b, check);
     }},
    {"DeviceExceptionWithItsRecord", Device::kLoopback,
     [](Bench& b) { b.Fault("exception 1002 2999 3"); },
     [](Bench& b) {
         const int addresses[] = {kFirst, kSecond};
         const int types[] = {DQX_UINT16, DQX_UINT16};
         double values[2] = {0, 0};
         return DQX_eReadAddresses(b.handle, 2, addresses, types, values, &b.errorAddress);
     },
     2999, 3000,
     [](Bench& b, test::Checks& check) {
         check(b.errorAddress == kSecond, "the record's address is the error address");
         std::string error;
         b.Sim().Faults().Clear("exception", error);
         Works(b, check);
     }},

    // The stream.
    {"StreamConnectionDropped", Device::kLoopback,
     [](Bench& b) { StartWithFault(b, "drop_stream_after 3"); },
     [](Bench& b) { return b.ReadStream(100); }, DQXE_NO_RESPONSE_BYTES, 10000,
     [](Bench& b, test::Checks& check) {
         Accounted(b, check, 0);
         StreamsAgain(b, check);
         Works(b, check);
     }},
    // Only the stream connection fails; the command link still works, and
    // the device is told over it to stop, without any reconnection (whose
    // probe would find nothing here).
    {"StreamConnectionDroppedCommandLinkUp", Device::kUnprobed,
     [](Bench& b) { StartWithFault(b, "drop_stream_after 3"); },
     [](Bench& b) { return b.ReadStream(100); }, DQXE_NO_RESPONSE_BYTES, 10000,
     [](Bench& b, test::Checks& check) {
         check(DQX_eStreamStop(b.handle) == DQXE_SUCCESS, "the stop reaches the device");
         double enabled = -1;
         check(
             DQX_eReadAddress(b.handle, 4990, DQX_UINT32, &enabled) == DQXE_SUCCESS && enabled == 0,
             "the device no longer streams");
         check(b.Sim().Counters().Get(Counter::TcpConnections) == 1, "no reconnection");
         Accounted(b, check, 0);
         Works(b, check);
     }},
    {"OverflowWithSkippedScans", Device::kLoopback, [](Bench& b) { b.Fault("overflow 7"); },
     [](Bench& b) { return b.Start() != DQXE_SUCCESS ? -1 : b.ReadStream(8); }, DQXE_SUCCESS, 10000,
     [](Bench& b, test::Checks& check) {
         Accounted(b, check, 8);  // the device's own dummy scan and the 7 it skipped
         Works(b, check);
     }},
    {"OverflowWithSkippedScansCommandResponse", Device::kWifi,
     [](Bench& b) { b.Fault("overflow 7"); },
     [](Bench& b) { return b.Start() != DQXE_SUCCESS ? -1 : b.ReadStream(8); }, DQXE_SUCCESS, 10000,
     [](Bench& b, test::Checks& check) { Accounted(b, check, 8); }},
    {"DeviceStatusEndsTheStream", Device::kLoopback,
     [](Bench& b) { b.Fault("stream_status 2600 250"); },
     [](Bench& b) { return b.Start() != DQXE_SUCCESS ? -1 : b.ReadStream(50); }, 2600, 10000,
     [](Bench& b, test::Checks& check) {
         check(b.ReadStream(1) == 2600, "every later read gives the device's code");
         check(b.samples.size() / kScanList.size() <= 250, "no scan after the status");
         Accounted(b, check, 0);
         StreamsAgain(b, check);
     }},
    // A command-response stream asks for samples the device hands out once:
    // a lost, mismatched or short answer ends the stream with its code, and
    // no request is repeated to pass later samples off as the lost ones.
    {"NoReplyDuringACommandResponseStream", Device::kWifi,
     [](Bench& b) { StartThenFault(b, "no_reply 1"); }, [](Bench& b) { return b.ReadStream(100); },
     DQXE_NO_RESPONSE_BYTES, 10000, EndedWithItsCode(DQXE_NO_RESPONSE_BYTES)},
    {"WrongTransactionIdDuringACommandResponseStream", Device::kWifi,
     [](Bench& b) { StartThenFault(b, "wrong_tid 1"); }, [](Bench& b) { return b.ReadStream(100); },
     DQXE_TRANSACTION_ID_ERR, 10000, EndedWithItsCode(DQXE_TRANSACTION_ID_ERR)},
    {"ShortReplyDuringACommandResponseStream", Device::kWifi,
     [](Bench& b) { StartThenFault(b, "short 1 3"); }, [](Bench& b) { return b.ReadStream(100); },
     DQXE_INCORRECT_NUM_RESPONSE_BYTES, 10000, EndedWithItsCode(DQXE_INCORRECT_NUM_RESPONSE_BYTES)},
    {"DeviceStatusEndsTheStreamCommandResponse", Device::kWifi,
     [](Bench& b) { b.Fault("stream_status 2600 250"); },
     [](Bench& b) { return b.Start() != DQXE_SUCCESS ? -1 : b.ReadStream(50); }, 2600, 10000,
     [](Bench& b, test::Checks& check) {
         check(b.ReadStream(1) == 2600, "every later read gives the device's code");
         Accounted(b, check, 0);
     }},

    // The device gone, and back.
    {"DeviceGoneAndBackAtTheSameAddress", Device::kNetwork, [](Bench& b) { TakeAway(b, true); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_RECONNECT_FAILED, 5000,
     [](Bench& b, test::Checks& check) { BackAt(b, check, "10.78.0.11"); }},
    {"DeviceGoneAndBackAtAnotherAddress", Device::kNetwork, [](Bench& b) { TakeAway(b, false); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_RECONNECT_FAILED, 5000,
     [](Bench& b, test::Checks& check) { BackAt(b, check, "10.78.0.12"); }},
    {"DeviceGoneForManyReconnectPasses", Device::kNetwork, [](Bench& b) { TakeAway(b, false); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_RECONNECT_FAILED, 5000,
     [](Bench& b, test::Checks& check) {
         for (int i = 0; i < 10; ++i) {
             check(b.Read(kFirst) != DQXE_SUCCESS, "every read fails while it is away");
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }
         BackAt(b, check, "10.78.0.11");
     }},
    {"UsbReplyLost", Device::kUsb, [](Bench& b) { fake::DropNextReplies(b.usbId, 1); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_SUCCESS, 3000, OwnValueAndWorks},
    {"UsbUnplugged", Device::kUsb, [](Bench& b) { fake::Detach(b.usbId); },
     [](Bench& b) { return b.Read(kFirst); }, DQXE_RECONNECT_FAILED, 3000,
     [](Bench& b, test::Checks& check) {
         check(fake::OpenHandles() == 0, "the lost device's libusb handle is closed");
         b.usbId = fake::Attach(fake::UsbProfile(DQX_dtK5, kSerial, "k5"));
         check(BackWithin(b, std::chrono::seconds(10)), "plugged in again: back under its handle");
         Works(b, check);
     }},
    {"UsbUnpluggedDuringAStream", Device::kUsb,
     [](Bench& b) {
         b.Start();
         b.ReadStream(1);
         b.samples.clear();
         fake::Detach(b.usbId);
     },
     [](Bench& b) { return b.ReadStream(100); }, DQXE_NO_RESPONSE_BYTES, 5000,
     [](Bench& b, test::Checks& check) {
         const auto begin = Clock::now();
         check(b.ReadStream(1) != DQXE_SUCCESS, "a later read fails");
         check(Clock::now() - begin < std::chrono::seconds(1), "at once");
         DQX_eStreamStop(b.handle);
     }},
};

// Values the write rows write, and where an array write puts them.
constexpr double kWritten[2] = {5151, 6262};
constexpr int kArray = 1010;

// The register calls of the rows made for each fault below: a read, writes
// of each kind, an array read and the open itself.
struct RegisterCall {
    const char* name;
    std::function<int(Bench&)> call;
    std::function<void(Bench&, test::Checks&)> after;
    uint64_t requests;  // the requests it makes
};

// Row names made at run time, kept for the test's whole life.
const char* Kept(const std::string& name) {
    static std::deque<std::string> names;
    names.push_back(name);
    return names.back().c_str();
}

void WrittenAndWorks(Bench& b, test::Checks& check, int first, int second) {
    double values[2] = {-1, -1};
    check(DQX_eReadAddress(b.handle, first, DQX_UINT16, &values[0]) == DQXE_SUCCESS &&
              DQX_eReadAddress(b.handle, second, DQX_UINT16, &values[1]) == DQXE_SUCCESS &&
              values[0] == kWritten[0] && values[1] == kWritten[1],
          "the written values are in the device");
}

const RegisterCall kReadCall = {"Read", [](Bench& b) { return b.Read(kFirst); }, OwnValueAndWorks,
                                1};
const RegisterCall kWriteCall = {
    "Write",
    [](Bench& b) {
        const int first = DQX_eWriteAddress(b.handle, kFirst, DQX_UINT16, kWritten[0]);
        return first != DQXE_SUCCESS
                   ? first
                   : DQX_eWriteAddress(b.handle, kSecond, DQX_UINT16, kWritten[1]);
    },
    [](Bench& b, test::Checks& check) { WrittenAndWorks(b, check, kFirst, kSecond); }, 2};
const RegisterCall kWritesCall = {
    "SeveralWrites",
    [](Bench& b) {
        const int addresses[] = {kFirst, kSecond};
        const int types[] = {DQX_UINT16, DQX_UINT16};
        return DQX_eWriteAddresses(b.handle, 2, addresses, types, kWritten, &b.errorAddress);
    },
    [](Bench& b, test::Checks& check) { WrittenAndWorks(b, check, kFirst, kSecond); }, 1};
const RegisterCall kArrayWriteCall = {
    "ArrayWrite",
    [](Bench& b) {
        return DQX_eWriteAddressArray(b.handle, kArray, DQX_UINT16, 2, kWritten, &b.errorAddress);
    },
    [](Bench& b, test::Checks& check) { WrittenAndWorks(b, check, kArray, kArray + 1); }, 1};
const RegisterCall kArrayReadCall = {
    "ArrayRead",
    [](Bench& b) {
        double three[3] = {-1, -1, -1};
        const int code =
            DQX_eReadAddressArray(b.handle, kFirst, DQX_UINT16, 3, three, &b.errorAddress);
        // The first and the third register hold the values written before the fault.
        b.value = three[0] == kFirstValue && three[2] == kSecondValue ? kFirstValue : -1;
        return code;
    },
    OwnValueAndWorks, 1};
const RegisterCall kOpenCall = {"Open",
                                [](Bench& b) {
                                    DQX_Close(b.handle);
                                    const std::string address =
                                        "127.0.0.1:" + std::to_string(b.sim->ModbusPort());
                                    return DQX_OpenS("K5", "TCP", address.c_str(), &b.handle);
                                },
                                [](Bench& b, test::Checks& check) {
                                    std::string error;
                                    b.Sim().Faults().Clear("split", error);
                                    Works(b, check);
                                },
                                0};

// The rows made for each fault: every call, with the fault in force for it.
std::vector<Row> MadeRows() {
    std::vector<Row> rows;
    // A late answer and the right one, in two sends or in one: the right one
    // is taken at once and nothing is sent again.
    struct Late {
        const char* name;
        const char* fault;
    };
    const Late lates[] = {{"StaleThenRight", "stale_tid 1"},
                          {"StaleWithRightInOneSegment", "stale_tid_joined 1"}};
    for (const Late& late : lates) {
        for (const RegisterCall* call : {&kReadCall, &kWriteCall, &kWritesCall, &kArrayWriteCall}) {
            const std::string fault = late.fault;
            const RegisterCall made = *call;
            rows.push_back({Kept(std::string(late.name) + call->name), Device::kLoopback,
                            [fault](Bench& b) {
                                b.Fault(fault);
                                b.requestsBefore = b.Sim().Counters().Get(Counter::Requests);
                            },
                            made.call, DQXE_SUCCESS, 1000,
                            [made](Bench& b, test::Checks& check) {
                                const uint64_t requests =
                                    b.Sim().Counters().Get(Counter::Requests) - b.requestsBefore;
                                check(requests == made.requests, "nothing was sent again");
                                made.after(b, check);
                            }});
        }
    }
    // Half of a hundred mixed requests answered late first: every value is
    // the request's own, and no request waits for a time-out.
    for (const Late& late : lates) {
        const std::string fault =
            std::string(late.fault).replace(std::string(late.fault).find(" 1"), 2, " 50");
        rows.push_back({Kept(std::string("FiftyOf100Mixed") + late.name), Device::kLoopback,
                        [fault](Bench& b) { b.Fault(fault); },
                        [](Bench& b) {
                            const int wrong = test::MixedRequests(b.handle, 0, 100);
                            return wrong == 0 ? DQXE_SUCCESS : -wrong;
                        },
                        DQXE_SUCCESS, 10000,
                        [](Bench& b, test::Checks& check) { Works(b, check); }});
    }
    // A write answered with another transaction's ID only is sent again,
    // once its time is up, and then done.
    for (const RegisterCall* call : {&kWriteCall, &kWritesCall, &kArrayWriteCall}) {
        rows.push_back({Kept(std::string("WrongTransactionId") + call->name), Device::kLoopback,
                        [](Bench& b) { b.Fault("wrong_tid 1"); }, call->call, DQXE_SUCCESS, 3000,
                        call->after});
    }
    // Replies in two pieces, split at every boundary of the Modbus TCP
    // header (and in the middle of its data), 5 ms apart.
    for (int at = 1; at <= 8; ++at) {
        for (const RegisterCall* call : {&kReadCall, &kWriteCall, &kArrayReadCall, &kOpenCall}) {
            const std::string fault = "split " + std::to_string(at) + " 5";
            rows.push_back({Kept("SplitAfter" + std::to_string(at) + "Bytes" + call->name),
                            Device::kLoopback, [fault](Bench& b) { b.Fault(fault); }, call->call,
                            DQXE_SUCCESS, 1000, call->after});
        }
    }
    static const char* const kStreamRow = "SplitRepliesDuringACommandResponseStream";
    rows.push_back({kStreamRow, Device::kWifi, [](Bench& b) { StartThenFault(b, "split 7 5"); },
                    [](Bench& b) { return b.ReadStream(10); }, DQXE_SUCCESS, 10000,
                    [](Bench& b, test::Checks& check) {
                        Accounted(b, check, 0);
                        std::string error;
                        b.Sim().Faults().Clear("split", error);
                        check(DQX_eStreamStop(b.handle) == DQXE_SUCCESS, "the stream stops");
                        Works(b, check);
                    }});
    return rows;
}

std::vector<Row> AllRows() {
    std::vector<Row> rows(std::begin(kRows), std::end(kRows));
    for (Row& made : MadeRows()) rows.push_back(std::move(made));
    return rows;
}

// Sets the library up quickly, makes the row's device and opens it, and
// writes the two registers. False when the row cannot go on.
bool Prepare(Bench& b, const test::TempDir& dir) {
    test::QuickReconnectSettings(dir);
    DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 0);
    DQX_WriteLibraryConfigS(DQX_USB_SEND_RECEIVE_TIMEOUT_MS, 300);
    DQX_WriteLibraryConfigS(DQX_USB_OPEN_TIMEOUT_MS, 300);
    DQX_WriteLibraryConfigS("DQX_STREAM_AIN_BINARY", 1);
    // The array calls check their addresses against the register map.
    if (DQX_LoadConstantsFromFile(DQX_SHIPPED_CONSTANTS) != DQXE_SUCCESS) return false;
    int code = -1;
    switch (b.device) {
        case Device::kLoopback:
        case Device::kUnprobed:
        case Device::kWifi: {
            b.sim = StartLoopbackDevice(b.device, 0);
            if (!b.sim->Started()) break;
            DQX_WriteLibraryConfigS("DQX_STREAM_PORT", b.sim->StreamPort());
            const std::string address = "127.0.0.1:" + std::to_string(b.sim->ModbusPort());
            code = DQX_OpenS("K5", "TCP", address.c_str(), &b.handle);
            break;
        }
        case Device::kNetwork:
            b.sim = test::StartNetworkDevice("10.78.0.11");
            if (!b.sim->Started()) break;
            code = DQX_OpenS("K5", "ETHERNET", "10.78.0.11", &b.handle);
            if (code == DQXE_SUCCESS) DQX_RegisterDeviceReconnectCallback(b.handle, CountCallback);
            break;
        case Device::kUsb:
            fake::Reset();
            b.usbId = fake::Attach(fake::UsbProfile(DQX_dtK5, kSerial, "k5"));
            code = DQX_OpenS("K5", "USB", "ANY", &b.handle);
            break;
    }
    if (code != DQXE_SUCCESS) {
        std::fprintf(stderr, "the device could not be opened: %d\n", code);
        return false;
    }
    return b.Write();
}

int RunRow(const Row& row) {
    test::Checks check;
    test::TempDir dir;
    Bench b;
    b.device = row.device;
    if (row.device == Device::kNetwork && !test::MakeTestNetwork())
        return test::kNamespaceUnavailable;
    if (!Prepare(b, dir)) return 100;
    row.commit(b);
    const auto begin = Clock::now();
    const int code = row.call(b);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    std::fprintf(stderr, "the call returned %d after %lld ms\n", code, static_cast<long long>(ms));
    check(code == row.expected, "the call returns the expected code");
    check(ms <= row.withinMs, "the call returns within its time bound");
    if (row.after) row.after(b, check);
    DQX_CloseAll();
    if (row.device == Device::kUsb) {
        check(fake::OpenHandles() == 0, "no libusb handle is left open");
        check(fake::InFlightTransfers() == 0, "no transfer is left in flight");
    }
    return check.Failures();
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.fault;
}

class FaultTable : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTable, CallReturnsItsCodeInTimeAndTheHandleHolds) {
    const Row& row = GetParam();
    const int rc =
        test::RunInFreshNetworkNamespace([&row] { return RunRow(row); }, std::chrono::seconds(120));
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(rc, 0) << "fault " << row.fault << " (see the failed checks above)";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.fault);
                         });

}  // namespace
}  // namespace dqx
