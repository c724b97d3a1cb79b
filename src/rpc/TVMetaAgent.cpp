/*
 * Runs this process's side of the heartbeat between local processes. Start brings up the
 * device-query server, then either wins the anchor election and serves TVMetaImpl on the heartbeat
 * port, or starts a thread that calls the anchor every two seconds and tries the election again
 * each time. The state and the heartbeat handler share one timed lock, so every table read,
 * heartbeat and election runs under it. Stop sets the stop flag, then takes the lock and tears
 * down the anchor server, the thread and the device-query server.
 */
#include "rpc/TVMetaAgent.h"

#include <chrono>
#include <string>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "platform/NamedMutexLock.h"
#include "platform/PollingLock.h"
#include "rpc/DeviceClaimQuery.h"

namespace dqx {

namespace {
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(2000);
}  // namespace

TVMetaAgent::TVMetaAgent(std::unique_ptr<grpc::Service> mumble, TVMetaImpl::Checks checks)
    : meta_(state_, lock_, std::move(checks)), mumble_(std::move(mumble)) {}

TVMetaAgent::~TVMetaAgent() {
    Stop();
}

void TVMetaAgent::Start(const tevorak::ProcessDescription& own) {
    std::lock_guard<std::timed_mutex> lock(lock_);
    if (running_.load()) return;
    stop_.store(false);
    mumble_.Start();
    stub_ = tevorak::MetaService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(heartbeatPort_.load()), grpc::InsecureChannelCredentials()));
    state_.own = own;
    // Other processes learn the device-query port the server really bound.
    state_.own.set_mumble_port(static_cast<uint32_t>(mumble_.BoundPort()));
    running_.store(true);
    if (!TryForAnchor()) heartbeatThread_ = std::thread([this] { HeartbeatThread(); });
}

bool TVMetaAgent::TryForAnchor() {
    const int timeoutMs = timeoutMs_.load();
    try {
        // The named mutex keeps two processes from electing themselves at once; a failure to take
        // it in time arrives as the int caught below.
        NamedMutexLock election("dqx_heartbeat_port", timeoutMs / 2 + 10);
        const grpc::Status status = CallHeartbeat();
        Logger::GetInstance()->LogFormatted(
            DQX_INFO,
            "TryForAnchor: Heartbeat returned status.error_code(): %d, status.error_message(): "
            "%s\n",
            static_cast<int>(status.error_code()), status.error_message().c_str());
        const auto code = status.error_code();
        // Any other code, OK or a refusal, means some anchor answered, so this process stays a
        // client.
        if (code != grpc::StatusCode::UNKNOWN && code != grpc::StatusCode::DEADLINE_EXCEEDED &&
            code != grpc::StatusCode::UNAVAILABLE)
            return false;
        // Nobody answers: serve the heartbeat here, on loopback only.
        std::unique_ptr<grpc::Server> server = anchorListener_.Start(heartbeatPort_.load(), &meta_);
        if (!server) return false;
        anchorServer_ = std::move(server);
        grpc::Server* serving = anchorServer_.get();
        // Wait returns once StopAnchorServer shuts the server down.
        anchorThread_ = std::thread([serving] { serving->Wait(); });
        anchor_.store(true);
        return true;
    } catch (int) {
        Logger::GetInstance()->LogFormatted(
            DQX_INFO, "TryForAnchor could not acquire named mutex: %s\n", "dqx_heartbeat_port");
        return false;
    }
}

grpc::Status TVMetaAgent::CallHeartbeat() {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::milliseconds(timeoutMs_.load()));
    tevorak::ProcessDescriptions reply;
    const grpc::Status status = stub_->Heartbeat(&context, state_.own, &reply);
    // Only a successful call replaces the table, but either way every known entry gets a full
    // lifetime from now, so a process that becomes the anchor hands meta_, which works on state_,
    // a table it will not drop at once.
    if (status.ok()) state_.table = reply;
    const auto lapse = TVMetaImpl::Clock::now() + TVMetaImpl::kLifetime;
    for (const auto& entry : state_.table.process_descriptions())
        state_.expiry[entry.first] = lapse;
    return status;
}

void TVMetaAgent::HeartbeatThread() {
    for (;;) {
        {
            // Stopping wakes the sleep at once.
            std::unique_lock<std::mutex> sleep(sleepMutex_);
            wake_.wait_for(sleep, kHeartbeatPeriod, [this] { return stop_.load(); });
        }
        // Stopping holds the lock while it joins this thread: never wait long for it.
        bool locked = false;
        while (!locked) {
            if (stop_.load()) return;
            locked = TryLockFor(lock_, std::chrono::milliseconds(1));
        }
        // The heartbeat itself is sent inside TryForAnchor; an anchor needs no heartbeat thread,
        // so the thread ends.
        const bool becameAnchor = TryForAnchor();
        lock_.unlock();
        if (becameAnchor) return;
    }
}

void TVMetaAgent::StopAnchorServer() {
    // The listener stops before the server shuts down, as LoopbackListener requires; calls still
    // running when the time-out plus 10 ms has passed are cancelled by Shutdown.
    anchorListener_.Stop();
    if (anchorServer_)
        anchorServer_->Shutdown(std::chrono::system_clock::now() +
                                std::chrono::milliseconds(int64_t{timeoutMs_.load()} + 10));
    if (anchorThread_.joinable()) anchorThread_.join();
    anchorServer_.reset();
    anchor_.store(false);
}

void TVMetaAgent::Stop() {
    {
        // stop_ is set under sleepMutex_, so it cannot change between the wait's predicate check
        // and its sleep, and the notify is never lost.
        std::lock_guard<std::mutex> sleep(sleepMutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    std::lock_guard<std::timed_mutex> lock(lock_);
    // A second Stop, or one before Start, only sets the flag and wakes the thread.
    if (!running_.load()) return;
    StopAnchorServer();
    if (heartbeatThread_.joinable() && heartbeatThread_.get_id() != std::this_thread::get_id())
        heartbeatThread_.join();
    // A heartbeat thread that became the anchor started the anchor's thread.
    StopAnchorServer();
    mumble_.Stop();
    stub_.reset();
    running_.store(false);
}

bool TVMetaAgent::RequestDeviceRelease(int32_t usbIdentifier, int deviceType,
                                       tevorak::ProcessDescription* holder,
                                       tevorak::DeviceResult* result) {
    // The query copies the own description and the table under the lock, then runs outside it, so
    // heartbeats and handlers are not held up for as long as the whole time-out.
    std::unique_ptr<DeviceClaimQuery> query;
    {
        std::lock_guard<std::timed_mutex> lock(lock_);
        query = std::make_unique<DeviceClaimQuery>(usbIdentifier, deviceType, state_.own,
                                                   state_.table, timeoutMs_.load());
    }
    return query->Run(holder, result);
}

tevorak::ProcessDescriptions TVMetaAgent::Table() {
    std::lock_guard<std::timed_mutex> lock(lock_);
    return state_.table;
}

tevorak::ProcessDescription TVMetaAgent::Own() {
    std::lock_guard<std::timed_mutex> lock(lock_);
    return state_.own;
}

}  // namespace dqx
