// The function 3 and 16 path against a Modbus TCP server that none of our code
// wrote: pymodbus serving a GAUGE's registers on 127.0.0.1 (peers/
// pymodbus_gauge.py). Skipped where python3 with pymodbus is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DeviceRegisters.h"
#include "support/TestRegisterMap.h"

extern char** environ;

namespace dqx {
namespace {

using Clock = std::chrono::steady_clock;

// Kept in step with the peer script.
constexpr int kSerial = 200123456;
constexpr double kFirmware = 1.25;
constexpr const char* kName = "pymodbus GAUGE";
constexpr int kFloatRun = 1100;  // 0.5 + 1.25 i at kFloatRun + 2 i, i < 60
constexpr int kWordRun = 10000;  // (977 i + 3) mod 65536 at kWordRun + i, i < 100
// The script's exit code when pymodbus cannot be imported.
constexpr int kPeerUnavailable = 77;

double FloatRun(int i) {
    return 0.5 + 1.25 * i;
}
double WordRun(int i) {
    return static_cast<double>((977 * i + 3) % 65536);
}

// The peer server as a child process. Its standard input is a pipe from us,
// so it also ends when this process does; the destructor ends it in any case
// and waits for it, within bounds.
class PeerServer {
public:
    PeerServer() {
        // Debian's pymodbus belongs to the system interpreter; a python3 found
        // first on PATH may lack it.
        for (const char* python : {"/usr/bin/python3", "python3"}) {
            missing_ = false;
            if (Start(python)) {
                unavailable_ = false;
                return;
            }
            Stop();
            unavailable_ = unavailable_ && missing_;
        }
    }
    ~PeerServer() { Stop(); }
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    int port() const { return port_; }
    const std::string& why() const { return why_; }
    // No interpreter could be started, or none has pymodbus.
    bool unavailable() const { return unavailable_; }

private:
    bool Start(const char* python) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) return Failed("pipe");
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return Failed("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::string program = python, script = DQX_PEERS_DIR "/pymodbus_gauge.py";
        char* argv[] = {program.data(), script.data(), nullptr};
        const int spawned = ::posix_spawnp(&pid_, python, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        toPeer_ = input[1];
        fromPeer_ = output[0];
        if (spawned != 0) {
            pid_ = -1;
            missing_ = true;
            return Failed(std::string(python) + " cannot be started");
        }
        return AwaitPort(python);
    }

    // Reads the peer's "PORT <n>" line, which it prints once it listens.
    bool AwaitPort(const char* python) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::string text;
        while (Clock::now() < deadline) {
            pollfd entry{fromPeer_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(fromPeer_, chunk, sizeof chunk);
            if (n <= 0) break;  // the peer ended
            text.append(chunk, static_cast<size_t>(n));
            int port = 0;
            if (text.find('\n') != std::string::npos &&
                std::sscanf(text.c_str(), "PORT %d", &port) == 1 && port > 0) {
                port_ = port;
                return true;
            }
        }
        const int code = Reap(2000);
        missing_ = code == kPeerUnavailable || code == 127;
        return Failed(std::string(python) + ": no port from the peer (exit " +
                      std::to_string(code) + ")");
    }

    // The child's exit code, 128 + signal, or -1 while it still runs.
    int Reap(int timeoutMs) {
        if (pid_ <= 0) return -1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            }
            if (Clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (Reap(5000) == -1 && pid_ > 0) {
                ::kill(pid_, SIGKILL);
                int status = 0;
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        if (toPeer_ >= 0) ::close(toPeer_);
        if (fromPeer_ >= 0) ::close(fromPeer_);
        toPeer_ = fromPeer_ = -1;
        port_ = 0;
    }

    bool Failed(const std::string& why) {
        why_ += why + "; ";
        return false;
    }

    pid_t pid_ = -1;
    int toPeer_ = -1, fromPeer_ = -1;
    int port_ = 0;
    bool unavailable_ = true, missing_ = false;
    std::string why_;
};

TEST(PymodbusPeer, GaugeRegisterCallsOverFunctions3And16) {
    test::UseTestRegisterMap();
    PeerServer peer;
    if (peer.port() == 0) {
        if (peer.unavailable()) GTEST_SKIP() << "python3 with pymodbus: " << peer.why();
        FAIL() << peer.why();
    }
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    int handle = 0;
    ASSERT_EQ(DQX_OpenS("GAUGE", "TCP", address.c_str(), &handle), DQXE_SUCCESS);

    int type = 0, connection = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
    ASSERT_EQ(DQX_GetHandleInfo(handle, &type, &connection, &serial, &ip, &port, &maxBytes),
              DQXE_SUCCESS);
    EXPECT_EQ(type, DQX_dtGAUGE);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(port, peer.port());
    EXPECT_EQ(maxBytes, 64);

    // Single values, each way.
    struct Single {
        int type;
        double written, read;
    };
    const Single singles[] = {
        {DQX_UINT16, -1, 65535},
        {DQX_UINT32, 3000000000.0, 3000000000.0},
        {DQX_INT32, -2.9, -2},
        {DQX_FLOAT32, -0.15625, -0.15625},
    };
    for (const Single& s : singles) {
        double value = 0;
        ASSERT_EQ(DQX_eWriteAddress(handle, 1000, s.type, s.written), DQXE_SUCCESS) << s.type;
        ASSERT_EQ(DQX_eReadAddress(handle, 1000, s.type, &value), DQXE_SUCCESS) << s.type;
        EXPECT_EQ(value, s.read) << s.type;
    }
    char name[DQX_STRING_ALLOCATION_SIZE];
    ASSERT_EQ(DQX_eReadAddressString(handle, reg::kDeviceName, name), DQXE_SUCCESS);
    EXPECT_STREQ(name, kName);

    // Array reads of what the peer holds, at the sizes whose function 3
    // response reaches the 64-byte link (14 FLOAT32, 28 UINT16) and beyond.
    struct ArrayRead {
        int type, address, count;
    };
    const ArrayRead reads[] = {
        {DQX_FLOAT32, kFloatRun, 13}, {DQX_FLOAT32, kFloatRun, 14}, {DQX_FLOAT32, kFloatRun, 60},
        {DQX_UINT16, kWordRun, 28},   {DQX_UINT16, kWordRun, 29},   {DQX_UINT16, kWordRun, 100},
    };
    for (const ArrayRead& r : reads) {
        std::vector<double> values(static_cast<size_t>(r.count), -1.0);
        int errorAddress = -1;
        ASSERT_EQ(
            DQX_eReadAddressArray(handle, r.address, r.type, r.count, values.data(), &errorAddress),
            DQXE_SUCCESS)
            << r.type << " x " << r.count;
        for (int i = 0; i < r.count; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i)],
                      r.type == DQX_FLOAT32 ? FloatRun(i) : WordRun(i))
                << r.type << " x " << r.count << ", value " << i;
    }

    // An array write, read back as an array and value by value.
    std::vector<double> written(28), back(28, -1.0);
    for (size_t i = 0; i < written.size(); ++i) written[i] = -3.5 + 0.75 * static_cast<double>(i);
    int errorAddress = -1;
    ASSERT_EQ(DQX_eWriteAddressArray(handle, 1000, DQX_FLOAT32, 28, written.data(), &errorAddress),
              DQXE_SUCCESS);
    ASSERT_EQ(DQX_eReadAddressArray(handle, 1000, DQX_FLOAT32, 28, back.data(), &errorAddress),
              DQXE_SUCCESS);
    EXPECT_EQ(back, written);
    for (int i : {0, 13, 27}) {
        double value = 0;
        ASSERT_EQ(DQX_eReadAddress(handle, 1000 + 2 * i, DQX_FLOAT32, &value), DQXE_SUCCESS);
        EXPECT_EQ(value, written[static_cast<size_t>(i)]) << i;
    }

    // Several frames in one call, each its own function 3 request.
    const int addresses[] = {reg::kProductId, reg::kSerialNumber, reg::kFirmwareVersion,
                             kFloatRun + 2, kWordRun + 5};
    const int types[] = {DQX_UINT16, DQX_UINT32, DQX_FLOAT32, DQX_FLOAT32, DQX_UINT16};
    double values[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(DQX_eReadAddresses(handle, 5, addresses, types, values, &errorAddress), DQXE_SUCCESS);
    EXPECT_EQ(values[0], DQX_dtGAUGE);
    EXPECT_EQ(values[1], kSerial);
    EXPECT_EQ(values[2], kFirmware);
    EXPECT_EQ(values[3], FloatRun(1));
    EXPECT_EQ(values[4], WordRun(5));
    EXPECT_EQ(errorAddress, -1);

    EXPECT_EQ(DQX_Close(handle), DQXE_SUCCESS);
}

}  // namespace
}  // namespace dqx
