#ifndef DQX_RPC_TVMETAIMPL_H
#define DQX_RPC_TVMETAIMPL_H

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "rpc/dqx.grpc.pb.h"

namespace dqx {

// The anchor's side of the heartbeat: keeps the table of live processes, in
// which a process lives for four seconds after its last call, and answers
// each caller with the table.
class TVMetaImpl : public tevorak::MetaService::Service {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLifetime{4};

    // The agent's state the handler works on, guarded by the agent's lock.
    struct State {
        tevorak::ProcessDescription own;
        tevorak::ProcessDescriptions table;
        std::map<uint32_t, Clock::time_point> expiry;
    };

    TVMetaImpl(State& state, std::timed_mutex& lock) : state_(state), lock_(lock) {}

    grpc::Status Heartbeat(grpc::ServerContext* context, const tevorak::ProcessDescription* request,
                           tevorak::ProcessDescriptions* reply) override;

    // The handler's work at a given time, under the lock: refreshes the
    // caller and this process, drops the lapsed, records the caller and
    // answers with everyone left.
    static void Answer(State& state, const tevorak::ProcessDescription& request,
                       Clock::time_point now, tevorak::ProcessDescriptions* reply);

private:
    State& state_;
    std::timed_mutex& lock_;
};

}  // namespace dqx

#endif
