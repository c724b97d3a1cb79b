// How long listing takes with 1, 8 and 32 simulated devices on one interface,
// and how long an open by IP address takes. Runs inside a fresh network
// namespace with a private veth network, so no broadcast leaves the machine.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"

namespace {

using Clock = std::chrono::steady_clock;
using simtest::SimHarness;

double Milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the upper middle element for an even count: of 20 samples it returns the eleventh
// smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Bench() {
    std::string setup =
        "ip link add dqx0 type veth peer name dqx1 && ip addr add 10.77.0.1/24 brd + dev dqx0 && "
        "ip link set dqx0 up && ip link set dqx1 up";
    for (int i = 0; i < 32; ++i)
        setup += " && ip addr add 10.77.0." + std::to_string(11 + i) + "/24 brd + dev dqx1";
    if (std::system(setup.c_str()) != 0) return 2;

    std::printf("%-34s %s\n", "case", "median");
    // A new harness for each count; the previous one is destroyed at the end of its iteration.
    for (int count : {1, 8, 32}) {
        std::vector<dqxsim::DeviceProfile> devices;
        for (int i = 0; i < count; ++i) {
            // Device i sits at 10.77.0.(11 + i) with serial 470100000 + i, so the 8-device case
            // uses .11 to .18.
            devices.push_back(SimHarness::NetworkDevice("10.77.0." + std::to_string(11 + i),
                                                        470100000u + static_cast<uint32_t>(i),
                                                        "10.77.0.255"));
        }
        SimHarness sim(devices);
        if (!sim.Started()) {
            std::fprintf(stderr, "simulator: %s\n", sim.Error().c_str());
            return 1;
        }
        std::vector<double> times;
        // The output arrays hold 128 entries, more than the 32 devices of the largest case.
        int found = 0, types[128], connections[128], serials[128], ips[128];
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            if (DQX_ListAll(DQX_dtANY, DQX_ctETHERNET, &found, types, connections, serials, ips) !=
                DQXE_SUCCESS)
                return 1;
            times.push_back(Milliseconds(start));
            // A short count is reported but its time still goes into the median.
            if (found != count) std::fprintf(stderr, "found %d of %d\n", found, count);
        }
        std::printf("DQX_ListAll, %2d devices %15.0f ms\n", count, Median(times));

        // The open timings use the single device, at 10.77.0.11.
        if (count == 1) {
            std::vector<double> opens;
            for (int round = 0; round < 20; ++round) {
                int handle = 0;
                auto start = Clock::now();
                if (DQX_OpenS("K5", "TCP", "10.77.0.11", &handle) != DQXE_SUCCESS) return 1;
                opens.push_back(Milliseconds(start));
                DQX_Close(handle);
            }
            std::printf("%-34s %.2f ms\n", "DQX_OpenS by IP (TCP)", Median(opens));

            // The same open when the remembered-addresses file holds 20 000
            // unusable entries (each is reported and dropped by the open's
            // save, so the file is written anew before every open).
            const std::string file = "/tmp/dqx_bench_auto_ips_" + std::to_string(getpid());
            // Each entry's "ip" is "bad" and a number, which is not a usable address.
            std::string text = "{\"autoIPs\": [";
            for (int i = 0; i < 20000; ++i)
                text += std::string(i ? "," : "") + "{\"ip\": \"bad " + std::to_string(i) + "\"}";
            text += "]}";
            // Points the library at the temporary file for the timed opens; the setting goes back
            // to "default" once they are done.
            DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, file.c_str());
            std::vector<double> badOpens;
            for (int round = 0; round < 3; ++round) {
                std::FILE* out = std::fopen(file.c_str(), "w");
                if (!out) return 1;
                std::fputs(text.c_str(), out);
                std::fclose(out);
                int handle = 0;
                auto start = Clock::now();
                if (DQX_OpenS("K5", "TCP", "10.77.0.11", &handle) != DQXE_SUCCESS) return 1;
                badOpens.push_back(Milliseconds(start));
                DQX_Close(handle);
            }
            std::remove(file.c_str());
            DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, "default");
            std::printf("%-34s %.2f ms\n", "... 20 000 bad remembered entries", Median(badOpens));
        }
    }
    return 0;
}

}  // namespace

int main() {
    // Bench runs inside a fresh network namespace with a limit of 300 seconds, and its result
    // becomes the exit code.
    int rc = dqx::test::RunInFreshNetworkNamespace(Bench, std::chrono::seconds(300));
    if (rc == dqx::test::kNamespaceUnavailable) std::fprintf(stderr, "no network namespace here\n");
    return rc;
}
