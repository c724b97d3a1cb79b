// One register read round trip through the library against dqx-sim on
// 127.0.0.1, next to a raw-socket client sending the same prebuilt feedback
// packet to the same simulator. Prints both medians and their ratio: the
// library's overhead over the bare round trip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int RawConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3000;
    simtest::SimProcess sim;
    if (!sim.Start({"--type", "K5", "--port", "0", "--stream-port", "0", "--udp-ethernet-port",
                    "-1", "--udp-wifi-port", "-1", "--quiet", "--lifetime", "300"})) {
        std::fprintf(stderr, "dqx-sim did not start\n");
        return 1;
    }
    const int port = sim.Port(0, "modbus-tcp");
    const std::string address = "127.0.0.1:" + std::to_string(port);

    int handle = 0;
    if (DQX_OpenS("K5", "TCP", address.c_str(), &handle) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    int raw = RawConnect(port);
    if (raw < 0) return 1;
    // A feedback read of one register at 1000, transaction 1.
    const uint8_t request[12] = {0, 1, 0, 0, 0, 6, 1, 76, 0, 0x03, 0xE8, 1};
    uint8_t reply[64];

    std::vector<double> library, bare;
    double value = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (DQX_eReadAddress(handle, 1000, DQX_UINT16, &value) != DQXE_SUCCESS) return 1;
        library.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

        start = Clock::now();
        if (::send(raw, request, sizeof(request), 0) != sizeof(request)) return 1;
        if (::recv(raw, reply, sizeof(reply), 0) != 10) return 1;
        bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(raw);
    DQX_CloseAll();

    const double libraryMedian = Median(library), bareMedian = Median(bare);
    std::printf("round trips: %d each\n", rounds);
    std::printf("DQX_eReadAddress median: %.1f us\n", libraryMedian);
    std::printf("raw socket median:       %.1f us\n", bareMedian);
    std::printf("ratio library/raw:       %.2f\n", libraryMedian / bareMedian);
    return 0;
}
