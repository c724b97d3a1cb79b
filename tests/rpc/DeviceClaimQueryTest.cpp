// Asking the other processes for a USB device: each process is a scripted
// device-query server on loopback, so that what the round sends, retries and
// concludes can be seen call by call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rpc/DeviceClaimQuery.h"
#include "rpc/TVMumbleServer.h"

namespace dqx {
namespace {

using std::chrono::milliseconds;
constexpr uint32_t kOwnId = 1;

// A process's device-query service whose answer the test writes; it counts
// the calls and may dawdle before answering.
class Scripted : public tevorak::MumbleService::Service {
public:
    using Script = std::function<grpc::Status(int call, const tevorak::DeviceDescriptionRequest&,
                                              tevorak::DeviceResults*)>;
    explicit Scripted(Script script) : script_(std::move(script)) {}
    grpc::Status GetDevice(grpc::ServerContext*, const tevorak::DeviceDescriptionRequest* request,
                           tevorak::DeviceResults* reply) override {
        return script_(++calls, *request, reply);
    }
    std::atomic<int> calls{0};

private:
    Script script_;
};

struct Peer {
    explicit Peer(uint32_t processId, Scripted::Script script)
        : id(processId),
          service(new Scripted(std::move(script))),
          server(std::unique_ptr<grpc::Service>(service)) {
        server.Start();
    }
    tevorak::ProcessDescription Description() const {
        tevorak::ProcessDescription d;
        d.set_process_id(id);
        d.set_process_name("peer" + std::to_string(id));
        d.set_mumble_port(static_cast<uint32_t>(server.BoundPort()));
        return d;
    }
    uint32_t id;
    Scripted* service;  // owned by the server
    TVMumbleServer server;
};

tevorak::ProcessDescription Own() {
    tevorak::ProcessDescription own;
    own.set_process_id(kOwnId);
    own.set_process_name("asker");
    own.set_mumble_port(1);
    return own;
}

tevorak::ProcessDescriptions Table(const std::vector<const Peer*>& peers) {
    tevorak::ProcessDescriptions table;
    (*table.mutable_process_descriptions())[kOwnId] = Own();
    for (const Peer* peer : peers)
        (*table.mutable_process_descriptions())[peer->id] = peer->Description();
    return table;
}

// An answer for the device: let go to `to` (null: kept).
grpc::Status Holds(tevorak::DeviceResults* reply, const tevorak::ProcessDescription* to) {
    tevorak::DeviceResult* result = reply->add_device_results();
    result->mutable_device_description()->set_serial_number(470000001);
    result->set_is_device_released(to != nullptr);
    if (to) *result->mutable_yielded_to() = *to;
    return grpc::Status::OK;
}

grpc::Status NotHere(tevorak::DeviceResults*) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "not here");
}

struct Outcome {
    bool answered = false;
    tevorak::ProcessDescription holder;
    tevorak::DeviceResult result;
};

Outcome Ask(const std::vector<const Peer*>& peers, int timeoutMs = 1000) {
    DeviceClaimQuery query(5, 7, Own(), Table(peers), timeoutMs);
    Outcome outcome;
    outcome.answered = query.Run(&outcome.holder, &outcome.result);
    return outcome;
}

TEST(DeviceClaimQuery, NobodyElseKnownIsNoAnswer) {
    EXPECT_FALSE(Ask({}, 60).answered);
}

TEST(DeviceClaimQuery, AsksWithItsOwnDescriptionAndTheDevice) {
    tevorak::DeviceDescriptionRequest seen;
    Peer holder(2, [&](int, const tevorak::DeviceDescriptionRequest& request,
                       tevorak::DeviceResults* reply) {
        seen = request;
        return Holds(reply, &request.requesting_process());
    });
    const Outcome outcome = Ask({&holder});
    ASSERT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.result.is_device_released());
    EXPECT_EQ(outcome.holder.process_id(), 2u);
    EXPECT_EQ(seen.requesting_process().process_id(), kOwnId);
    EXPECT_EQ(seen.requesting_process().process_name(), "asker");
    EXPECT_EQ(seen.native_usb_identifier(), 5);
    EXPECT_EQ(seen.device_type(), 7);
}

// One process holds the device, others do not know it or are gone: the
// holder's answer stands, let go or kept.
TEST(DeviceClaimQuery, TheHoldersAnswerStandsAmongOthers) {
    for (const bool lets : {true, false}) {
        Peer stranger(2, [](int, const tevorak::DeviceDescriptionRequest&,
                            tevorak::DeviceResults* reply) { return NotHere(reply); });
        Peer holder(3, [lets](int, const tevorak::DeviceDescriptionRequest& request,
                              tevorak::DeviceResults* reply) {
            return Holds(reply, lets ? &request.requesting_process() : nullptr);
        });
        Peer gone(4, [](int, const tevorak::DeviceDescriptionRequest&,
                        tevorak::DeviceResults* reply) { return NotHere(reply); });
        gone.server.Stop();
        const Outcome outcome = Ask({&stranger, &holder, &gone});
        ASSERT_TRUE(outcome.answered) << lets;
        EXPECT_EQ(outcome.holder.process_id(), 3u) << lets;
        EXPECT_EQ(outcome.result.is_device_released(), lets);
        EXPECT_EQ(outcome.result.device_description().serial_number(), 470000001);
    }
}

// A holder slower than the first deadline is asked again with a later one:
// the first call, of 50 ms, can never be answered, so an answer shows the
// later call. (On a loaded machine the first call may not even reach the
// holder before its deadline, so the holder's count of calls proves nothing.)
TEST(DeviceClaimQuery, SlowHolderIsAskedAgain) {
    Peer slow(2, [](int call, const tevorak::DeviceDescriptionRequest& request,
                    tevorak::DeviceResults* reply) {
        if (call == 1) std::this_thread::sleep_for(milliseconds(120));
        return Holds(reply, &request.requesting_process());
    });
    const Outcome outcome = Ask({&slow});
    ASSERT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.result.is_device_released());
}

// A holder that would yield but was busy is asked again (its yes comes only
// on a later call); one that keeps the device keeps it. (A round whose
// deadline passes on a loaded machine asks again, so counts prove nothing.)
TEST(DeviceClaimQuery, BusyYieldingHolderIsAskedAgain) {
    for (const int mode : {3, 1}) {
        Peer holder(2, [mode](int call, const tevorak::DeviceDescriptionRequest& request,
                              tevorak::DeviceResults* reply) {
            Holds(reply, call >= 2 && mode == 3 ? &request.requesting_process() : nullptr);
            reply->mutable_device_results(0)->mutable_device_description()->set_open_mode(mode);
            return grpc::Status::OK;
        });
        const Outcome outcome = Ask({&holder});
        ASSERT_TRUE(outcome.answered) << mode;
        EXPECT_EQ(outcome.result.is_device_released(), mode == 3);
        EXPECT_GE(holder.service->calls.load(), mode == 3 ? 2 : 1);
    }
}

// A process that already let the device go to a third names it; the third,
// unknown to the asker's table, is asked too and lets it go.
TEST(DeviceClaimQuery, FollowsTheDeviceToTheProcessItWentTo) {
    Peer third(3, [](int, const tevorak::DeviceDescriptionRequest& request,
                     tevorak::DeviceResults* reply) {
        return Holds(reply, &request.requesting_process());
    });
    const tevorak::ProcessDescription thirdDescription = third.Description();
    Peer first(2, [&](int, const tevorak::DeviceDescriptionRequest&,
                      tevorak::DeviceResults* reply) { return Holds(reply, &thirdDescription); });
    const Outcome outcome = Ask({&first});
    ASSERT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.holder.process_id(), 3u);
    EXPECT_TRUE(outcome.result.is_device_released());
    EXPECT_EQ(outcome.result.yielded_to().process_id(), kOwnId);
    // Asked at least once; on a busy machine a round may expire and ask again.
    EXPECT_GE(third.service->calls.load(), 1);
}

// A holder that never answers in time is no answer, and its late replies
// reach no later round.
TEST(DeviceClaimQuery, SilentHolderIsNoAnswer) {
    Peer silent(2, [](int, const tevorak::DeviceDescriptionRequest& request,
                      tevorak::DeviceResults* reply) {
        std::this_thread::sleep_for(milliseconds(150));
        return Holds(reply, &request.requesting_process());
    });
    EXPECT_FALSE(Ask({&silent}, 100).answered);
    // Asked at most once per deadline (10, 50 and 100 ms); a call that could
    // not even be delivered in time is not seen here.
    EXPECT_LE(silent.service->calls.load(), 3);
    Peer holder(3, [](int, const tevorak::DeviceDescriptionRequest&,
                      tevorak::DeviceResults* reply) { return Holds(reply, nullptr); });
    const Outcome next = Ask({&holder});
    EXPECT_TRUE(next.answered);
    EXPECT_EQ(next.holder.process_id(), 3u);
}

}  // namespace
}  // namespace dqx
