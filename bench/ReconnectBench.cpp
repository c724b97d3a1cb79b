// How long a device that went away takes to be back under its handle, and
// what a deep search costs per address. Runs inside a fresh network
// namespace with a private veth network (10.78.0.0/24), default settings,
// so no broadcast leaves the machine.
//
// Reconnection: the device's simulator stops, one read fails (the device
// goes on the reconnect list), the device stays away for a second, then
// comes back at the same address or at a new one; the time is measured from
// the moment it answers again to the reconnect callback, without the
// application calling anything.
//
// Deep search: an open by serial number that finds nothing, with and without
// a deep-search range; the difference divided by the range's size. Over
// addresses that refuse at once (local, nothing listening) and addresses
// where no host answers, listing over UDP (the default) and over TCP.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/NetNamespace.h"
#include "support/SimHarness.h"

namespace {

using Clock = std::chrono::steady_clock;
using simtest::SimHarness;

constexpr uint32_t kSerial = 470000051u;
std::atomic<int> g_callbacks{0};
std::atomic<int64_t> g_callbackAt{0};

int OnReconnect(int) {
    g_callbackAt.store(Clock::now().time_since_epoch().count());
    ++g_callbacks;
    return 0;
}

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::unique_ptr<SimHarness> DeviceAt(const std::string& address) {
    dqxsim::DeviceProfile device = SimHarness::NetworkDevice(address, kSerial, "10.78.0.255");
    auto sim = std::make_unique<SimHarness>(std::vector<dqxsim::DeviceProfile>{device});
    if (!sim->Started()) std::fprintf(stderr, "simulator: %s\n", sim->Error().c_str());
    return sim;
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// One outage; the milliseconds from the device's return to the callback, or -1.
double OneReconnection(bool moves) {
    const std::string first = "10.78.0.11";
    const std::string second = moves ? "10.78.0.12" : first;
    std::unique_ptr<SimHarness> sim = DeviceAt(first);
    if (!sim->Started()) return -1;
    int handle = 0;
    if (DQX_OpenS("K5", "ETHERNET", first.c_str(), &handle) != DQXE_SUCCESS) return -1;
    DQX_RegisterDeviceReconnectCallback(handle, OnReconnect);
    sim.reset();
    if (moves && !Run("ip addr del " + first + "/24 dev dqx1")) return -1;
    double value = 0;
    DQX_eReadAddress(handle, 60028, DQX_UINT32, &value);  // fails: on the reconnect list
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (moves && !Run("ip addr add " + second + "/24 brd + dev dqx1")) return -1;
    const int before = g_callbacks.load();
    sim = DeviceAt(second);
    if (!sim->Started()) return -1;
    const Clock::time_point back = Clock::now();
    for (int i = 0; i < 15000 && g_callbacks.load() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double result = -1;
    if (g_callbacks.load() != before)
        result = Milliseconds(back, Clock::time_point(Clock::duration(g_callbackAt.load())));
    DQX_CloseAll();
    if (moves)
        Run("ip addr del " + second + "/24 dev dqx1 && ip addr add " + first +
            "/24 brd + dev dqx1");
    return result;
}

double OpenBySerialMs(const char* serial) {
    int handle = 0;
    const Clock::time_point start = Clock::now();
    DQX_OpenS("ANY", "ETHERNET", serial, &handle);
    return Milliseconds(start, Clock::now());
}

int Bench() {
    if (!Run("ip link add dqx0 type veth peer name dqx1 && ip addr add 10.78.0.1/24 brd + dev "
             "dqx0 && ip addr add 10.78.0.11/24 brd + dev dqx1 && ip link set dqx0 up && "
             "ip link set dqx1 up"))
        return 2;
    const std::string autoIPs = "/tmp/dqx_bench_auto_ips." + std::to_string(getpid());
    DQX_WriteLibraryConfigStringS(DQX_AUTO_IPS_FILE, autoIPs.c_str());

    std::printf("%-44s %10s %10s\n", "case", "median", "p90");
    for (bool moves : {false, true}) {
        std::vector<double> times;
        for (int round = 0; round < 10; ++round) {
            const double ms = OneReconnection(moves);
            if (ms < 0) {
                std::fprintf(stderr, "round %d: not back within 15 s\n", round);
                continue;
            }
            times.push_back(ms);
        }
        if (times.empty()) return 1;
        std::printf("%-44s %7.0f ms %7.0f ms\n",
                    moves ? "back at a new address -> callback" : "back at its address -> callback",
                    Percentile(times, 0.5), Percentile(times, 0.9));
    }

    // Deep search: addresses that refuse at once (local, nothing listening)
    // and addresses where nothing answers (no host behind them).
    struct Range {
        const char* what;
        const char* line;
        int size;
        bool udpListing;
    };
    const Range ranges[] = {{"deep search, 64 refusing addresses, UDP", "10.78.2.1-64", 64, true},
                            {"deep search, 64 refusing addresses, TCP", "10.78.2.1-64", 64, false},
                            {"deep search, 64 silent addresses, UDP", "10.78.1.2-65", 64, true},
                            {"deep search, 64 silent addresses, TCP", "10.78.1.2-65", 64, false}};
    Run("ip addr add 10.78.1.1/24 dev dqx0");  // a route to a subnet where nobody lives
    std::string refusing = "true";             // local addresses where nothing listens
    for (int i = 1; i <= 64; ++i)
        refusing += " && ip addr add 10.78.2." + std::to_string(i) + "/24 dev dqx1";
    if (!Run(refusing)) return 2;
    const std::string path = "/tmp/dqx_bench_deep_search." + std::to_string(getpid());
    const std::string config = path + ".json";
    DQX_WriteLibraryConfigS(DQX_DEEP_SEARCH_ENABLED, 0);
    std::vector<double> baseline;
    for (int round = 0; round < 3; ++round) baseline.push_back(OpenBySerialMs("470999999"));
    const double base = Percentile(baseline, 0.5);
    std::printf("%-44s %7.0f ms\n", "open by serial, nothing found, no deep search", base);
    DQX_WriteLibraryConfigS(DQX_DEEP_SEARCH_ENABLED, 1);
    for (const Range& range : ranges) {
        // The deep-search file is named by a configuration file only.
        std::ofstream(path) << range.line << "\n";
        std::ofstream(config) << "{\"DQX_CONFIG_VALUES\": [{\"DQX_DEEP_SEARCH_FILE\": \"" << path
                              << "\"}]}\n";
        if (DQX_LoadConfigurationFile(config.c_str()) != DQXE_SUCCESS) return 1;
        DQX_WriteLibraryConfigS(DQX_LISTALL_UDP_ETHERNET, range.udpListing ? 1 : 0);
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) times.push_back(OpenBySerialMs("470999999"));
        const double total = Percentile(times, 0.5);
        std::printf("%-44s %7.0f ms  %.2f ms per address\n", range.what, total,
                    (total - base) / range.size);
    }
    std::remove(path.c_str());
    std::remove(config.c_str());
    std::remove(autoIPs.c_str());
    return 0;
}

}  // namespace

int main() {
    int rc = dqx::test::RunInFreshNetworkNamespace(Bench, std::chrono::seconds(600));
    if (rc == dqx::test::kNamespaceUnavailable) std::fprintf(stderr, "no network namespace here\n");
    return rc;
}
