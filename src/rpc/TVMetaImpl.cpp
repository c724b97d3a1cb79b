#include "rpc/TVMetaImpl.h"

namespace dqx {

grpc::Status TVMetaImpl::Heartbeat(grpc::ServerContext* /*context*/,
                                   const tevorak::ProcessDescription* request,
                                   tevorak::ProcessDescriptions* reply) {
    std::lock_guard<std::timed_mutex> lock(lock_);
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
