// A process using the library, for the tests of the coordination between
// processes: it runs the steps given as arguments, in order, and prints what
// each found, a line each. Steps wait for and leave marker files, so that
// several peers and the test keep in step; every wait is bounded.
//
//   attach:<serial>        plug in a simulated K5 with that serial number
//   busy                   the device's opens fail as if another process had it
//   share:<dir>            share USB claims with the other peers through dir
//   set:<NAME>=<n>         write a setting
//   coordinate             start the coordination service
//   open / openall         open the K5 on USB ("open <code>"; "elapsed <µs>",
//                          "openall <n> <errors>", then the failure report)
//   mode:<m>               the open device's open mode
//   read                   read its serial number ("read <code>")
//   stream / streamreads:<ms>  start a stream; read it until an error or ms pass
//   anchor                 "anchor <0|1>"
//   race:<file>:<ms>       until this process is the anchor (then leaves
//                          file) or file appears: "race <1|0>"
//   table:<n>:<ms>         until the table has n processes: "table <ids...>"
//   cpu                    "cpu <µs>": processor time used so far
//   log:<file>             write the whole debug log to file
//   touch:<file> wait:<file> sleep:<ms> pid
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <libusb.h>

#include "UsbFake.h"
#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "rpc/Coordination.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

dqx::TVMetaAgent& Agent() {
    return dqx::DeviceFactory::GetInstance()->GetCoordination().Agent();
}

std::vector<uint32_t> TableIds() {
    std::vector<uint32_t> ids;
    const tevorak::ProcessDescriptions table = Agent().Table();
    for (const auto& entry : table.process_descriptions()) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int handle = 0;
    int attached = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (verb == "attach") {
            attached = dqx::usbfake::Attach(
                dqx::usbfake::UsbProfile(DQX_dtK5, static_cast<uint32_t>(std::stoul(arg)), "held"));
        } else if (verb == "busy") {
            dqx::usbfake::SetOpenResult(attached, LIBUSB_ERROR_BUSY);
        } else if (verb == "share") {
            dqx::usbfake::ShareClaimsThrough(arg);
        } else if (verb == "set") {
            const size_t equals = arg.find('=');
            DQX_WriteLibraryConfigS(arg.substr(0, equals).c_str(),
                                    std::stod(arg.substr(equals + 1)));
        } else if (verb == "log") {
            DQX_WriteLibraryConfigStringS(DQX_DEBUG_LOG_FILE, arg.c_str());
            DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_LEVEL, 1);
            DQX_WriteLibraryConfigS(DQX_DEBUG_LOG_MODE, DQX_DEBUG_LOG_MODE_CONTINUOUS);
        } else if (verb == "coordinate") {
            dqx::DeviceFactory::GetInstance()->StartCoordination();
        } else if (verb == "open") {
            Say("open " + std::to_string(DQX_OpenS("K5", "USB", "ANY", &handle)));
        } else if (verb == "openall") {
            int opened = 0, errors = 0, info = 0;
            int handles[4] = {0};
            const char* text = nullptr;
            const auto start = Clock::now();
            Internal_DQX_OpenAll(DQX_dtK5, DQX_ctUSB, &opened, handles, &errors, &info, &text);
            Say("elapsed " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                Clock::now() - start)
                                                .count()));
            if (opened > 0) handle = handles[0];
            Say("openall " + std::to_string(opened) + " " + std::to_string(errors));
            Say(text ? text : "");
            DQX_CleanInfo(info);
        } else if (verb == "mode") {
            Say("mode " + std::to_string(Internal_DQX_SetOpenMode(handle, std::stoi(arg))));
        } else if (verb == "read") {
            double serial = 0;
            Say("read " + std::to_string(DQX_eReadAddress(handle, 60028, DQX_UINT32, &serial)));
        } else if (verb == "stream") {
            const int list[] = {0};
            double rate = 1000;
            Say("stream " + std::to_string(DQX_eStreamStart(handle, 50, 1, list, &rate)));
        } else if (verb == "streamreads") {
            std::vector<double> data(50);
            const auto end = Clock::now() + milliseconds(std::stoi(arg));
            int code = 0, reads = 0;
            while (code == 0 && Clock::now() < end) {
                int device = 0, library = 0;
                code = DQX_eStreamRead(handle, data.data(), &device, &library);
                if (code == 0) ++reads;
            }
            Say("streamreads " + std::to_string(reads) + " " + std::to_string(code));
        } else if (verb == "anchor") {
            Say(std::string("anchor ") + (Agent().IsAnchor() ? "1" : "0"));
        } else if (verb == "race") {
            const size_t second = arg.rfind(':');
            const std::string file = arg.substr(0, second);
            const auto end = Clock::now() + milliseconds(std::stoi(arg.substr(second + 1)));
            bool won = false;
            while (Clock::now() < end) {
                if (Agent().IsAnchor()) {
                    std::ofstream(file).put('x');
                    won = true;
                    break;
                }
                if (Exists(file)) break;
                std::this_thread::sleep_for(milliseconds(10));
            }
            Say(std::string("race ") + (won ? "1" : "0"));
        } else if (verb == "table") {
            const size_t second = arg.find(':');
            const size_t count = std::stoul(arg.substr(0, second));
            const auto end = Clock::now() + milliseconds(std::stoi(arg.substr(second + 1)));
            std::vector<uint32_t> ids = TableIds();
            while (ids.size() != count && Clock::now() < end) {
                std::this_thread::sleep_for(milliseconds(20));
                ids = TableIds();
            }
            std::string line = "table";
            for (uint32_t id : ids) line += " " + std::to_string(id);
            Say(line);
        } else if (verb == "touch") {
            std::ofstream(arg).put('x');
        } else if (verb == "wait") {
            if (!dqx::test::WaitFor([&arg] { return Exists(arg); }, milliseconds(30000)))
                Say("timeout " + arg);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(milliseconds(std::stoi(arg)));
        } else if (verb == "cpu") {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            const long long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                                 usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
            Say("cpu " + std::to_string(us));
        } else if (verb == "pid") {
            Say("pid " + std::to_string(::getpid()));
        } else {
            Say("unknown step " + step);
            return 2;
        }
    }
    DQX_CloseAll();
    return 0;
}
