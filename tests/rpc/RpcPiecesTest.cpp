// Pieces of the coordination service on their own: the deadlines a device
// query uses, and the device-query server's life on loopback.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "api/TevorakM.h"
#include "devices/DeviceFactory.h"
#include "rpc/Coordination.h"
#include "rpc/DeviceClaimQuery.h"
#include "rpc/LoopbackListener.h"
#include "rpc/TVMetaAgent.h"
#include "rpc/TVMetaImpl.h"
#include "rpc/TVMumbleServer.h"
#include "rpc/dqx.grpc.pb.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

TEST(DeviceClaimQuery, DeadlinesGrowToTheTimeout) {
    struct Case {
        int timeoutMs;
        std::vector<int> deadlines;
    };
    const Case cases[] = {
        {1000, {50, 200, 1000}}, {60, {10, 50, 60}}, {30, {10, 30}}, {10, {10}}, {1, {1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceClaimQuery::DeadlinesMs(c.timeoutMs), c.deadlines) << c.timeoutMs;
}

tevorak::ProcessDescription Process(uint32_t id) {
    tevorak::ProcessDescription process;
    process.set_process_id(id);
    process.set_process_name("p" + std::to_string(id));
    process.set_mumble_port(40000 + id);
    return process;
}

// Checks that take every caller at its word, for tests of the table alone.
TVMetaImpl::Checks Believing() {
    return TVMetaImpl::Checks{[](uint32_t) { return true; },
                              [](uint32_t, uint32_t) { return true; }};
}

std::vector<uint32_t> Ids(const tevorak::ProcessDescriptions& table) {
    std::vector<uint32_t> ids;
    for (const auto& entry : table.process_descriptions()) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The anchor (process 1) answers with itself, the caller and whoever called
// within the last four seconds.
TEST(TVMetaImpl, TableHoldsWhoCalledWithinFourSeconds) {
    using std::chrono::milliseconds;
    TVMetaImpl::State state;
    state.own = Process(1);
    const TVMetaImpl::Clock::time_point start{};
    struct Call {
        int atMs;
        uint32_t caller;
        std::vector<uint32_t> answer;
    };
    const Call calls[] = {
        {0, 2, {1, 2}},        // the first caller sees the anchor and itself
        {1000, 3, {1, 2, 3}},  // a second one sees the first too
        {3900, 3, {1, 2, 3}},  // 2 called 3.9 s ago: still there
        {4100, 3, {1, 3}},     // 4.1 s: gone
        {9000, 4, {1, 4}},     // 3 lapsed as well; the anchor never lapses
        {9500, 2, {1, 2, 4}},  // 2 calls again and is back
    };
    for (const Call& c : calls) {
        tevorak::ProcessDescriptions reply;
        TVMetaImpl::Answer(state, Process(c.caller), start + milliseconds(c.atMs), &reply);
        EXPECT_EQ(Ids(reply), c.answer) << "at " << c.atMs << " ms";
    }
    EXPECT_EQ(state.table.process_descriptions().at(2).mumble_port(), 40002u);
}

// A socket listening on 127.0.0.1 at a port the system chose.
class Listening {
public:
    Listening() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(at);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0)
            port_ = ntohs(at.sin_port);
    }
    ~Listening() { ::close(fd_); }
    uint32_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint32_t port_ = 0;
};

tevorak::ProcessDescription Claim(uint32_t pid, uint32_t port, size_t nameBytes = 8) {
    tevorak::ProcessDescription process;
    process.set_process_id(pid);
    process.set_process_name(std::string(nameBytes, 'n'));
    process.set_mumble_port(port);
    return process;
}

// What a caller says of itself is checked against the system: a process that
// does not exist, a port nobody listens on and a port that is another
// process's are refused; a caller telling the truth is taken.
TEST(TVMetaImpl, CallersAreCheckedAgainstTheSystem) {
    const Listening mine, unused;
    ASSERT_GT(mine.Port(), 0u);
    uint32_t freePort = 0;
    {
        const Listening closedAgain;
        freePort = closedAgain.Port();
    }
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const uint32_t dead = static_cast<uint32_t>(child);
    const uint32_t me = static_cast<uint32_t>(getpid());
    const uint32_t other = static_cast<uint32_t>(getppid());

    struct Case {
        const char* what;
        tevorak::ProcessDescription claim;
        grpc::StatusCode expected;
    };
    const Case cases[] = {
        {"the truth", Claim(me, mine.Port()), grpc::StatusCode::OK},
        {"no device-query port", Claim(other, 0), grpc::StatusCode::OK},
        {"a process that is gone", Claim(dead, 0), grpc::StatusCode::PERMISSION_DENIED},
        {"a port nobody listens on", Claim(me, freePort), grpc::StatusCode::PERMISSION_DENIED},
        {"another process's id with the caller's port", Claim(other, mine.Port()),
         grpc::StatusCode::PERMISSION_DENIED},
        {"no port at all", Claim(me, 70000), grpc::StatusCode::PERMISSION_DENIED},
    };
    for (const Case& c : cases) {
        TVMetaImpl::State state;
        state.own = Process(1);
        tevorak::ProcessDescriptions reply;
        const grpc::Status status = TVMetaImpl::CheckAndAnswer(
            state, TVMetaImpl::SystemChecks(), c.claim, TVMetaImpl::Clock::now(), &reply);
        EXPECT_EQ(status.error_code(), c.expected) << c.what << ": " << status.error_message();
        EXPECT_EQ(state.table.process_descriptions().count(c.claim.process_id()),
                  c.expected == grpc::StatusCode::OK ? 1u : 0u)
            << c.what;
    }
}

// Names are cut to a bound and the table to a number of processes, so that
// answers stay small whatever callers send; a process that died is dropped at
// the next call.
TEST(TVMetaImpl, NamesAndTheTableAreBoundedAndTheDeadDropped) {
    std::set<uint32_t> deadIds;
    TVMetaImpl::Checks checks{[&deadIds](uint32_t pid) { return deadIds.count(pid) == 0; },
                              [](uint32_t, uint32_t) { return true; }};
    TVMetaImpl::State state;
    state.own = Process(1);
    const auto now = TVMetaImpl::Clock::now();
    tevorak::ProcessDescriptions reply;
    ASSERT_TRUE(
        TVMetaImpl::CheckAndAnswer(state, checks, Claim(2, 40002, 3500000), now, &reply).ok());
    EXPECT_EQ(reply.process_descriptions().at(2).process_name().size(), TVMetaImpl::kMaxNameBytes);

    for (uint32_t pid = 3; state.table.process_descriptions().size() < TVMetaImpl::kMaxProcesses;
         ++pid) {
        tevorak::ProcessDescriptions ignored;
        ASSERT_TRUE(
            TVMetaImpl::CheckAndAnswer(state, checks, Claim(pid, 40000), now, &ignored).ok());
    }
    tevorak::ProcessDescriptions full;
    EXPECT_EQ(
        TVMetaImpl::CheckAndAnswer(state, checks, Claim(100000, 40000), now, &full).error_code(),
        grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_TRUE(TVMetaImpl::CheckAndAnswer(state, checks, Claim(2, 40002), now, &full).ok())
        << "a process already in the table still calls";
    EXPECT_LT(full.ByteSizeLong(), size_t{4} << 20);

    deadIds.insert(3);
    tevorak::ProcessDescriptions after;
    ASSERT_TRUE(TVMetaImpl::CheckAndAnswer(state, checks, Claim(2, 40002), now, &after).ok());
    EXPECT_EQ(after.process_descriptions().count(3), 0u);
    EXPECT_TRUE(TVMetaImpl::CheckAndAnswer(state, checks, Claim(100000, 40000), now, &after).ok())
        << "the dead one's place is free";
    tevorak::ProcessDescriptions later;
    EXPECT_EQ(
        TVMetaImpl::CheckAndAnswer(state, checks, Claim(100001, 40000), now, &later).error_code(),
        grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_TRUE(TVMetaImpl::CheckAndAnswer(state, checks, Claim(100001, 40000),
                                           now + std::chrono::seconds(5), &later)
                    .ok())
        << "the places of processes that stopped calling are free";
    EXPECT_EQ(later.process_descriptions().size(), 2u) << "the anchor and the caller";
}

// Refuses every question, so that a call shows the server answered.
class Refusing : public tevorak::MumbleService::Service {
    grpc::Status GetDevice(grpc::ServerContext*, const tevorak::DeviceDescriptionRequest*,
                           tevorak::DeviceResults*) override {
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "refused");
    }
};

grpc::StatusCode Ask(const std::string& target) {
    auto stub = tevorak::MumbleService::NewStub(
        grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    tevorak::DeviceDescriptionRequest request;
    tevorak::DeviceResults results;
    return stub->GetDevice(&context, request, &results).error_code();
}

// Whether anything accepts TCP connections at address:port.
bool Accepts(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = ::inet_addr(address);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    ::close(fd);
    return connected;
}

TEST(TVMumbleServer, ServesOnLoopbackOnlyAndRestartsOnANewPort) {
    TVMumbleServer server(std::make_unique<Refusing>());
    server.Start();
    const int port = server.BoundPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(Ask("127.0.0.1:" + std::to_string(port)), grpc::StatusCode::UNIMPLEMENTED);
    // Bound to 127.0.0.1 alone: another local address of the machine is refused.
    EXPECT_FALSE(Accepts("127.0.0.2", port));
    server.Stop();
    EXPECT_EQ(server.BoundPort(), 0);
    EXPECT_FALSE(Accepts("127.0.0.1", port));
    server.Start();
    EXPECT_GT(server.BoundPort(), 0);
    EXPECT_EQ(Ask("127.0.0.1:" + std::to_string(server.BoundPort())),
              grpc::StatusCode::UNIMPLEMENTED);
    server.Stop();
}

size_t SocketsOfThisProcess() {
    size_t count = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return 0;
    while (dirent* entry = readdir(descriptors)) {
        struct stat info;
        if (entry->d_name[0] != '.' && fstatat(dirfd(descriptors), entry->d_name, &info, 0) == 0 &&
            S_ISSOCK(info.st_mode))
            ++count;
    }
    closedir(descriptors);
    return count;
}

// Any local process may connect: three hundred idle connections get no more
// than the server's share of this process's descriptors, the ones beyond it
// are closed at once, and once they go the server answers again.
TEST(TVMumbleServer, IdleConnectionsNeverTakeMoreThanTheServersShare) {
    TVMumbleServer server(std::make_unique<Refusing>());
    server.Start();
    const int port = server.BoundPort();
    ASSERT_GT(port, 0);
    const size_t before = SocketsOfThisProcess();
    constexpr int kIdle = 300;
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << i;
        idle.push_back(fd);
    }
    // Every connection is dealt with: handed to the server or closed.
    auto closedByServer = [&idle] {
        int closed = 0;
        for (int fd : idle) {
            char byte;
            closed += ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
        }
        return closed;
    };
    EXPECT_TRUE(
        test::WaitFor([&] { return closedByServer() >= kIdle - LoopbackListener::kMaxConnections; },
                      std::chrono::seconds(20)));
    const size_t serverSide = SocketsOfThisProcess() - before - idle.size();
    EXPECT_LE(serverSide, static_cast<size_t>(LoopbackListener::kMaxConnections));
    for (int fd : idle) ::close(fd);
    EXPECT_TRUE(test::WaitFor(
        [&] { return Ask("127.0.0.1:" + std::to_string(port)) == grpc::StatusCode::UNIMPLEMENTED; },
        std::chrono::seconds(20)));
    server.Stop();
}

// In a network namespace of its own (so the heartbeat port is free): the
// first agent becomes the anchor on loopback, and another process's
// heartbeat is answered with the anchor and itself; a second agent of this
// process is not the anchor and learns the table from its heartbeats.
TEST(TVMetaAgent, FirstAgentIsTheAnchorAndAnswersHeartbeats) {
    const int rc = test::RunInFreshNetworkNamespace(
        [] {
            test::Checks check;
            TVMetaAgent anchor(std::make_unique<Refusing>(), Believing());
            anchor.SetHeartbeatPort(50071);
            anchor.Start(Process(1));
            check(anchor.IsAnchor(), "the first agent is the anchor");
            check(anchor.Own().mumble_port() != 0, "its device-query port is announced");

            auto stub = tevorak::MetaService::NewStub(
                grpc::CreateChannel("127.0.0.1:50071", grpc::InsecureChannelCredentials()));
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
            tevorak::ProcessDescriptions table;
            check(stub->Heartbeat(&context, Process(99), &table).ok(), "a heartbeat is answered");
            check(Ids(table) == std::vector<uint32_t>{1, 99}, "by the anchor and the caller");

            TVMetaAgent other(std::make_unique<Refusing>(), Believing());
            other.SetHeartbeatPort(50071);
            other.Start(Process(2));
            check(!other.IsAnchor(), "a second agent is not the anchor");
            check(Ids(other.Table()) == std::vector<uint32_t>{1, 2, 99},
                  "it has the table from its first heartbeat");
            other.Stop();
            anchor.Stop();
            check(!anchor.IsAnchor(), "stopped");
            return check.Failures();
        },
        std::chrono::seconds(60));
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "network namespaces cannot be made here";
    EXPECT_EQ(rc, 0);
}

// The settings switch and tune the service of the library's registry: off
// stops it and frees its ports, on starts it afresh; the port and time-out
// settings reach the agent. In a namespace of its own, with a /dev/shm of
// its own.
TEST(Coordination, SettingsSwitchAndTuneTheService) {
    const int rc = test::RunInFreshNetworkNamespace(
        [] {
            if (!test::UsePrivateSharedMemory()) return test::kNamespaceUnavailable;
            test::Checks check;
            DQX_WriteLibraryConfigS(DQX_RPC_HEARTBEAT_PORT, 50072);
            std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
            factory->StartCoordination();
            TVMetaAgent& agent = factory->GetCoordination().Agent();
            check(factory->CoordinationRunning() && agent.IsAnchor(),
                  "started, and the anchor on the configured port");
            check(Accepts("127.0.0.1", 50072), "the heartbeat port is served");
            const int firstPort = static_cast<int>(agent.Own().mumble_port());
            check(firstPort != 0 && Accepts("127.0.0.1", firstPort), "the device query is served");

            DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 0);
            check(!factory->CoordinationRunning() && !agent.IsAnchor(), "off stops it");
            check(!Accepts("127.0.0.1", 50072) && !Accepts("127.0.0.1", firstPort),
                  "and frees its ports");

            DQX_WriteLibraryConfigS(DQX_RPC_HEARTBEAT_PORT, 50073);
            DQX_WriteLibraryConfigS(DQX_RPC_TIMEOUT_MS, 300);
            DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 1);
            check(factory->CoordinationRunning() && agent.IsAnchor(), "on starts it again");
            check(Accepts("127.0.0.1", 50073), "on the new heartbeat port");
            check(agent.Own().mumble_port() != 0, "with a device-query port");
            DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 0);

            // The longest time-out the setting holds: stopping gives the
            // servers a moment longer than it, which must not overflow.
            check(DQX_WriteLibraryConfigS(DQX_RPC_TIMEOUT_MS, INT_MAX) == DQXE_SUCCESS,
                  "the longest time-out is taken");
            DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 1);
            check(factory->CoordinationRunning(), "it starts the service");
            DQX_WriteLibraryConfigS(DQX_RPC_ENABLE, 0);
            check(!factory->CoordinationRunning(), "and stops it");
            return check.Failures();
        },
        std::chrono::seconds(60));
    if (rc == test::kNamespaceUnavailable) GTEST_SKIP() << "namespaces cannot be made here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace dqx
