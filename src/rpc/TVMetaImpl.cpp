/*
 * Serves the anchor's Heartbeat call on the state it shares with its agent. Heartbeat takes the
 * agent's lock within the call's deadline, or refuses as busy. CheckAndAnswer sweeps out dead and
 * lapsed entries, then checks that the caller has room in the table, is alive and names its own
 * port. It then trims the caller's name and passes it to Answer, which refreshes expiries, builds
 * the reply and records the caller.
 */
#include "rpc/TVMetaImpl.h"

#include "platform/PollingLock.h"
#include "rpc/ProcessCheck.h"

namespace dqx {

grpc::Status TVMetaImpl::Heartbeat(grpc::ServerContext* context,
                                   const tevorak::ProcessDescription* request,
                                   tevorak::ProcessDescriptions* reply) {
    // Stopping holds the lock while it shuts this server down, which waits
    // for the handlers: a handler waits for the lock no longer than its call.
    auto deadline = context->deadline();
    // Waits at most two seconds, even for a call whose deadline is later.
    const auto limit = std::chrono::system_clock::now() + std::chrono::seconds(2);
    if (deadline > limit) deadline = limit;
    std::unique_lock<std::timed_mutex> lock(lock_, std::defer_lock);
    // TryLockUntil is given a 100-microsecond step; a caller whose lock is not taken by the
    // deadline hears UNAVAILABLE.
    if (!TryLockUntil(lock, deadline, std::chrono::microseconds(100)))
        return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the anchor is busy");
    return CheckAndAnswer(state_, checks_, *request, Clock::now(), reply);
}

TVMetaImpl::Checks TVMetaImpl::SystemChecks() {
    return Checks{&ProcessCheck::IsAlive, &ProcessCheck::ListensOn};
}

grpc::Status TVMetaImpl::CheckAndAnswer(State& state, const Checks& checks,
                                        const tevorak::ProcessDescription& request,
                                        Clock::time_point now,
                                        tevorak::ProcessDescriptions* reply) {
    const uint32_t pid = request.process_id();
    const uint32_t port = request.mumble_port();
    // A process that died, or stopped calling, since its last call goes
    // first: its place is free for a new one.
    auto& entries = *state.table.mutable_process_descriptions();
    for (auto it = entries.begin(); it != entries.end();) {
        const auto expires = state.expiry.find(it->first);
        const bool lapsed = expires == state.expiry.end() || expires->second < now;
        // The caller and this process are kept whatever their state; the checks below judge the
        // caller instead.
        if (it->first != pid && it->first != state.own.process_id() &&
            (lapsed || !checks.alive(it->first))) {
            state.expiry.erase(it->first);
            state.checkedPort.erase(it->first);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    const bool known = entries.count(pid) != 0;
    // A known caller is always let in; a new one is refused while 256 entries remain after the
    // sweep.
    if (!known && entries.size() >= kMaxProcesses)
        return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "the table of processes is full");
    if (!checks.alive(pid))
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                            "process " + std::to_string(pid) + " does not exist");
    // Port 0: the process serves no device questions, and is never asked any.
    auto checked = state.checkedPort.find(pid);
    // A port already checked for a known caller is not checked again, so a steady caller costs one
    // scan of /proc; a changed port is checked afresh.
    const bool checkedBefore =
        known && checked != state.checkedPort.end() && checked->second == port;
    if (port != 0 && !checkedBefore && !checks.listens(pid, port))
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                            "port " + std::to_string(port) + " is not a port process " +
                                std::to_string(pid) + " listens on");
    tevorak::ProcessDescription caller = request;
    if (caller.process_name().size() > kMaxNameBytes)
        caller.mutable_process_name()->resize(kMaxNameBytes);
    Answer(state, caller, now, reply);
    // Recorded only after the caller passed; entries that Answer dropped lose their checked port
    // in the loop below.
    state.checkedPort[pid] = port;
    for (auto it = state.checkedPort.begin(); it != state.checkedPort.end();)
        it = entries.count(it->first) ? std::next(it) : state.checkedPort.erase(it);
    return grpc::Status::OK;
}

void TVMetaImpl::Answer(State& state, const tevorak::ProcessDescription& request,
                        Clock::time_point now, tevorak::ProcessDescriptions* reply) {
    const Clock::time_point lapse = now + kLifetime;
    // The caller and this process get a new lifetime before the sweep, so neither lapses in it.
    state.expiry[request.process_id()] = lapse;
    state.expiry[state.own.process_id()] = lapse;
    auto& table = *state.table.mutable_process_descriptions();
    // This process's current description always goes into the table, so every reply includes the
    // anchor.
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
    // The caller goes in last, replacing any older description of it, in the reply as well as the
    // table.
    table[request.process_id()] = request;
    answer[request.process_id()] = request;
}

}  // namespace dqx
