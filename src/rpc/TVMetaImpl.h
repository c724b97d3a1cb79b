#ifndef DQX_RPC_TVMETAIMPL_H
#define DQX_RPC_TVMETAIMPL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "rpc/dqx.grpc.pb.h"

namespace dqx {

// The anchor's side of the heartbeat: keeps the table of live processes, in
// which a process lives for four seconds after its last call, and answers
// each caller with the table.
//
// Any local process may call, so what a caller says of itself is checked:
// its process must be alive and the port it names must be its own loopback
// listening socket; its name is cut to a bound and the table holds a bounded
// number of processes, so that every answer stays far below gRPC's message
// limit. A process that has died is dropped at the next call.
class TVMetaImpl : public tevorak::MetaService::Service {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLifetime{4};
    static constexpr size_t kMaxNameBytes = 255;
    static constexpr size_t kMaxProcesses = 256;

    // The agent's state the handler works on, guarded by the agent's lock.
    struct State {
        tevorak::ProcessDescription own;
        tevorak::ProcessDescriptions table;
        std::map<uint32_t, Clock::time_point> expiry;
        // The port each process in the table was checked to listen on.
        std::map<uint32_t, uint32_t> checkedPort;
    };

    // How a caller is checked; the system's by default, replaced in tests.
    struct Checks {
        std::function<bool(uint32_t pid)> alive;
        std::function<bool(uint32_t pid, uint32_t port)> listens;
    };
    static Checks SystemChecks();

    TVMetaImpl(State& state, std::timed_mutex& lock, Checks checks = SystemChecks())
        : state_(state), lock_(lock), checks_(std::move(checks)) {}

    grpc::Status Heartbeat(grpc::ServerContext* context, const tevorak::ProcessDescription* request,
                           tevorak::ProcessDescriptions* reply) override;

    // The handler's work at a given time, under the lock: refreshes the
    // caller and this process, drops the lapsed, records the caller and
    // answers with everyone left.
    static void Answer(State& state, const tevorak::ProcessDescription& request,
                       Clock::time_point now, tevorak::ProcessDescriptions* reply);

    // Checks the caller and answers, under the lock; what a refusal says.
    static grpc::Status CheckAndAnswer(State& state, const Checks& checks,
                                       const tevorak::ProcessDescription& request,
                                       Clock::time_point now, tevorak::ProcessDescriptions* reply);

private:
    State& state_;
    std::timed_mutex& lock_;
    Checks checks_;
};

}  // namespace dqx

#endif
