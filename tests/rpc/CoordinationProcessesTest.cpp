// Several processes using the library on one machine, each a peer program
// run from here: the anchor's election and heartbeats, a new election when
// the anchor dies, and a USB device held by one process handed to another.
// Each test runs in a network namespace and with a /dev/shm of its own, so
// that the heartbeat port and the lock files are its alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool WaitForFile(const std::string& path, int timeoutMs) {
    return test::WaitFor([&path] { return std::filesystem::exists(path); },
                         milliseconds(timeoutMs));
}

void Touch(const std::string& path) {
    std::ofstream(path).put('x');
}

// The value after "<key> " on the peer's last line that starts with it.
std::string Said(const std::string& output, const std::string& key) {
    const std::regex line("(^|\n)" + key + " ([^\n]*)");
    std::string said = "(nothing)";
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        said = (*it)[2];
    return said;
}

// The process ids the peers printed, in ascending order, as a table line has them.
std::string Sorted(const std::vector<std::string>& outputs) {
    std::vector<unsigned long> ids;
    for (const std::string& output : outputs) ids.push_back(std::stoul("0" + Said(output, "pid")));
    std::sort(ids.begin(), ids.end());
    std::string line;
    for (unsigned long id : ids) line += (line.empty() ? "" : " ") + std::to_string(id);
    return line;
}

// Runs body with a private network and /dev/shm; the checks are the body's.
void InPrivateWorld(const std::function<int()>& body) {
    const int rc = test::RunInFreshNetworkNamespace(
        [&] { return test::UsePrivateSharedMemory() ? body() : test::kNamespaceUnavailable; },
        std::chrono::seconds(90));
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "namespaces cannot be made here";
    EXPECT_EQ(rc, 0);
}

std::unique_ptr<test::ChildProcess> Peer(const std::vector<std::string>& steps) {
    auto peer = std::make_unique<test::ChildProcess>();
    if (!peer->Start(DQX_COORDINATION_PEER, steps)) return nullptr;
    return peer;
}

// The first process becomes the anchor and the later ones heartbeat to it,
// each learning the whole table; when the anchor is killed, exactly one of
// the others takes over and the dead one lapses from the table.
TEST(CoordinationProcesses, ElectionHeartbeatsAndTakeover) {
    InPrivateWorld([] {
        test::Checks check;
        test::TempDir dir;
        const std::string d = dir.path() + "/";
        auto p1 = Peer({"pid", "coordinate", "anchor", "touch:" + d + "p1up", "table:3:15000",
                        "touch:" + d + "p1full", "wait:" + d + "end"});
        check(WaitForFile(d + "p1up", 15000), "the first process started");
        auto p2 = Peer({"pid", "coordinate", "anchor", "touch:" + d + "p2up", "table:3:15000",
                        "touch:" + d + "p2full", "wait:" + d + "killed", "race:" + d + "won:15000",
                        "table:2:15000", "touch:" + d + "p2done", "wait:" + d + "end"});
        check(WaitForFile(d + "p2up", 15000), "the second process started");
        auto p3 = Peer({"pid", "coordinate", "anchor", "table:3:15000", "touch:" + d + "p3full",
                        "wait:" + d + "killed", "race:" + d + "won:15000", "table:2:15000",
                        "touch:" + d + "p3done", "wait:" + d + "end"});
        check(p1 && p2 && p3, "peers started");
        if (!p1 || !p2 || !p3) return check.Failures();
        check(WaitForFile(d + "p1full", 20000) && WaitForFile(d + "p2full", 20000) &&
                  WaitForFile(d + "p3full", 20000),
              "every process sees all three");
        p1->Signal(SIGKILL);
        p1->Wait(5000);
        Touch(d + "killed");
        check(WaitForFile(d + "p2done", 30000) && WaitForFile(d + "p3done", 30000),
              "the two left see each other alone");
        Touch(d + "end");
        check(p2->Wait(20000) == 0 && p3->Wait(20000) == 0, "the peers end cleanly");

        const std::string o1 = p1->Output(), o2 = p2->Output(), o3 = p3->Output();
        check(Said(o1, "anchor") == "1", "the first process is the anchor");
        check(Said(o2, "anchor") == "0" && Said(o3, "anchor") == "0", "the others are not");
        const std::string all = Said(o1, "pid") + " " + Said(o2, "pid") + " " + Said(o3, "pid");
        check(Said(o1, "table") == Sorted({o1, o2, o3}), "the anchor's table has all three");
        check(o2.find("table " + Sorted({o1, o2, o3})) != std::string::npos &&
                  o3.find("table " + Sorted({o1, o2, o3})) != std::string::npos,
              "and so have the others'");
        check((Said(o2, "race") == "1") != (Said(o3, "race") == "1"),
              "exactly one process took over");
        check(Said(o2, "table") == Sorted({o2, o3}) && Said(o3, "table") == Sorted({o2, o3}),
              "the dead anchor lapsed from both tables");
        if (check.Failures() != 0)
            std::fprintf(stderr, "pids %s\n--1--\n%s%s\n--2--\n%s%s\n--3--\n%s%s\n", all.c_str(),
                         o1.c_str(), p1->Errors().c_str(), o2.c_str(), p2->Errors().c_str(),
                         o3.c_str(), p3->Errors().c_str());
        return check.Failures();
    });
}

// Peer run as user nobody (the lock files root's processes made are theirs
// to take as well).
std::unique_ptr<test::ChildProcess> PeerAsNobody(const std::vector<std::string>& steps) {
    std::vector<std::string> arguments = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          DQX_COORDINATION_PEER};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    auto peer = std::make_unique<test::ChildProcess>();
    if (!peer->Start("/usr/bin/setpriv", arguments)) return nullptr;
    return peer;
}

// Root's process coordinates first, leaving the election's lock file behind;
// then two processes of another user elect an anchor between them.
TEST(CoordinationProcesses, AnotherUsersProcessesElectAnAnchorAfterRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as another user";
    InPrivateWorld([] {
        test::Checks check;
        test::TempDir dir;
        chmod(dir.path().c_str(), 0777);
        const std::string d = dir.path() + "/";
        auto root = Peer({"coordinate", "anchor"});
        check(root && root->Wait(20000) == 0, "root's process ran");
        if (root) check(Said(root->Output(), "anchor") == "1", "root's process was the anchor");
        auto n1 = PeerAsNobody({"pid", "coordinate", "anchor", "touch:" + d + "n1up",
                                "table:2:15000", "wait:" + d + "end"});
        check(WaitForFile(d + "n1up", 15000), "the first process of the other user started");
        auto n2 =
            PeerAsNobody({"pid", "coordinate", "anchor", "table:2:15000", "touch:" + d + "n2full"});
        check(n1 && n2, "peers started");
        if (!n1 || !n2) return check.Failures();
        check(WaitForFile(d + "n2full", 20000), "the second process finished");
        Touch(d + "end");
        check(n1->Wait(20000) == 0 && n2->Wait(20000) == 0, "the peers end cleanly");
        const std::string o1 = n1->Output(), o2 = n2->Output();
        check(Said(o1, "anchor") == "1" && Said(o2, "anchor") == "0",
              "the first became the anchor");
        check(Said(o1, "table") == Sorted({o1, o2}) && Said(o2, "table") == Sorted({o1, o2}),
              "both see both");
        if (check.Failures() != 0)
            std::fprintf(stderr, "--1--\n%s%s\n--2--\n%s%s\n", o1.c_str(), n1->Errors().c_str(),
                         o2.c_str(), n2->Errors().c_str());
        return check.Failures();
    });
}

// A device held by one process is asked for by another whose open found it
// busy: let go when it was opened to yield (the holder's next request says
// so), kept otherwise (the asker's report names the holder and the device).
TEST(CoordinationProcesses, UsbDeviceHandOver) {
    struct Case {
        const char* mode;
        bool streaming;
        const char* askerOpens;  // "openall <opened> <errors>"
        const char* holderReads;
    } cases[] = {
        {"3", false, "1 0", "1240"},
        {"3", true, "1 0", "1240"},
        {"1", false, "0 1", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + (c.streaming ? ", streaming" : ""));
        InPrivateWorld([&c] {
            test::Checks check;
            test::TempDir dir;
            const std::string d = dir.path() + "/";
            const std::string serial = "470000777";
            std::vector<std::string> holderSteps = {"attach:" + serial, "share:" + d, "coordinate",
                                                    "open", "mode:" + std::string(c.mode)};
            if (c.streaming) holderSteps.push_back("stream");
            holderSteps.push_back("touch:" + d + "held");
            // A streaming holder reads until its stream is taken away.
            if (c.streaming) holderSteps.push_back("streamreads:20000");
            holderSteps.push_back("wait:" + d + "asked");
            holderSteps.push_back("read");
            auto holder = Peer(holderSteps);
            check(holder != nullptr && WaitForFile(d + "held", 20000), "the holder has the device");
            auto asker = Peer({"attach:" + serial, "share:" + d, "coordinate", "openall", "read",
                               "touch:" + d + "asked"});
            check(asker != nullptr, "the asker started");
            if (!holder || !asker) return check.Failures();
            check(asker->Wait(30000) == 0, "the asker ends");
            check(holder->Wait(30000) == 0, "the holder ends");
            const std::string oh = holder->Output(), oa = asker->Output();
            check(Said(oh, "open") == "0", "the holder opened the device");
            check(Said(oa, "openall") == c.askerOpens, "the asker's open");
            check(Said(oh, "read") == c.holderReads, "the holder's next request");
            if (std::string(c.mode) == "1") {
                check(oa.find("has claimed USB connection to DQX_dtK5 with serial# " + serial +
                              " named held") != std::string::npos,
                      "the report names the holder's device");
                check(oa.find("process '") != std::string::npos, "and the holder");
            } else {
                check(Said(oa, "read") == "0", "the asker uses the device");
            }
            if (c.streaming)
                check(Said(oh, "streamreads").find(" 0") == std::string::npos,
                      "the holder's stream ended with an error");
            if (check.Failures() != 0)
                std::fprintf(stderr, "--holder--\n%s%s\n--asker--\n%s%s\n", oh.c_str(),
                             holder->Errors().c_str(), oa.c_str(), asker->Errors().c_str());
            return check.Failures();
        });
    }
}

// Busy, and no process answers for it: the open fails as it would without
// the coordination, once the other processes had their time to answer.
TEST(CoordinationProcesses, NobodyAnswersForABusyDevice) {
    InPrivateWorld([] {
        test::Checks check;
        std::string output, errors;
        const int rc = test::ChildProcess::Run(
            DQX_COORDINATION_PEER, {"attach:470000778", "busy", "coordinate", "openall"}, &output,
            &errors, 30000);
        check(rc == 0, "the peer ends");
        check(Said(output, "openall") == "0 1", "nothing opened, one failure");
        check(output.find("\"errorCode\":1230") != std::string::npos &&
                  output.find("Error while opening USB device") != std::string::npos,
              "the device claimed elsewhere");
        if (check.Failures() != 0) std::fprintf(stderr, "%s%s\n", output.c_str(), errors.c_str());
        return check.Failures();
    });
}

}  // namespace
}  // namespace dqx
