// The USB layer's own cost: a single-register read through the exported call,
// the library's USB layer and libusb's asynchronous transfer API, answered by
// the libusb stand-in's simulated device; against the floor, the same request
// handed to the simulated device directly. The two are alternated call by
// call on one pinned core; medians and 99th percentiles, and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "UsbFake.h"
#include "api/TevorakM.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    bench::PinTo(1);
    const dqxsim::DeviceProfile profile = dqx::usbfake::UsbProfile(DQX_dtK5, 470001001u);
    const int id = dqx::usbfake::Attach(profile);
    int handle = 0;
    if (DQX_OpenS("K5", "USB", "ANY", &handle) != DQXE_SUCCESS) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    // Function 3, two registers at 60028 (the serial number), as the library sends it.
    const uint8_t request[] = {0, 1, 0, 0, 0, 6, 1, 3, 0xEA, 0x7C, 0, 2};
    dqxsim::LinkInfo link;
    link.medium = dqxsim::Medium::Usb;
    link.maxPacket = profile.maxPacketUsb;
    std::vector<double> library, floor;
    for (int i = 0; i < calls; ++i) {
        double value = 0;
        Clock::time_point start = Clock::now();
        if (DQX_eReadAddress(handle, 60028, DQX_UINT32, &value) != DQXE_SUCCESS) return 1;
        library.push_back(Micros(start));
        start = Clock::now();
        dqxsim::ModbusOutcome outcome =
            dqx::usbfake::Device(id).HandlePacket(request, sizeof(request), link);
        floor.push_back(Micros(start));
        if (!outcome.reply) return 1;
    }
    DQX_CloseAll();
    const double libraryMedian = bench::Percentile(library, 0.5);
    const double floorMedian = bench::Percentile(floor, 0.5);
    std::printf("%-40s %10s %10s\n", "single-register read, USB (stand-in)", "median", "p99");
    std::printf("%-40s %7.2f us %7.2f us\n", "DQX_eReadAddress", libraryMedian,
                bench::Percentile(library, 0.99));
    std::printf("%-40s %7.2f us %7.2f us\n", "simulated device alone", floorMedian,
                bench::Percentile(floor, 0.99));
    std::printf("%-40s %7.2f us\n", "library and libusb path (difference)",
                libraryMedian - floorMedian);
    return 0;
}
