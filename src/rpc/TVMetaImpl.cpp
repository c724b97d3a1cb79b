#include "rpc/TVMetaImpl.h"

#include "platform/PollingLock.h"

namespace dqx {

grpc::Status TVMetaImpl::Heartbeat(grpc::ServerContext* context,
                                   const tevorak::ProcessDescription* request,
                                   tevorak::ProcessDescriptions* reply) {
    // Stopping holds the lock while it shuts this server down, which waits
    // for the handlers: a handler waits for the lock no longer than its call.
    auto deadline = context->deadline();
    const auto limit = std::chrono::system_clock::now() + std::chrono::seconds(2);
    if (deadline > limit) deadline = limit;
    std::unique_lock<std::timed_mutex> lock(lock_, std::defer_lock);
    if (!TryLockUntil(lock, deadline, std::chrono::microseconds(100)))
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the anchor is busy");
    Answer(state_, *request, Clock::now(), reply);
    return grpc::Status::OK;
}

void TVMetaImpl::Answer(State& state, const tevorak::ProcessDescription& request,
                        Clock::time_point now, tevorak::ProcessDescriptions* reply) {
    const Clock::time_point lapse = now + kLifetime;
    state.expiry[request.process_id()] = lapse;
    state.expiry[state.own.process_id()] = lapse;
    auto& table = *state.table.mutable_process_descriptions();
    table[state.own.process_id()] = state.own;
    auto& answer = *reply->mutable_process_descriptions();
    for (auto it = table.begin(); it != table.end();) {
        auto expires = state.expiry.find(it->first);
        if (expires == state.expiry.end() || expires->second < now) {
            if (expires != state.expiry.end()) state.expiry.erase(expires);
            it = table.erase(it);
            continue;
        }
        answer[it->first] = it->second;
        ++it;
    }
    table[request.process_id()] = request;
    answer[request.process_id()] = request;
}

}  // namespace dqx
