/*
 * Runs one round of asking the other known processes, over gRPC on loopback, who holds a USB
 * device and whether it was let go to this process. The constructor fixes absolute deadlines from
 * its own start time and copies the table without this process. Run sends one asynchronous call to
 * each process that has a device-query port, then passes each completion from the round's queue to
 * Finished, which resends on time-out, records a holder, or follows a hand-over to a third
 * process. CancelAndCollect ends the round; when the destructor calls it again, it does nothing.
 */
#include "rpc/DeviceClaimQuery.h"

#include <algorithm>
#include <string>

namespace dqx {

namespace {
constexpr int kYieldMode = 3;  // the holder's open mode that lets a device go
}  // namespace

// Only the deadlines above their floors are added, and the whole time-out always ends the list: T
// = 30 gives 10 and 30, T = 5 gives only 5, and T = 100 gives 10, 50 and 100.
std::vector<int> DeviceClaimQuery::DeadlinesMs(int timeoutMs) {
    std::vector<int> deadlines;
    if (timeoutMs > 10) deadlines.push_back(std::max(timeoutMs / 20, 10));
    if (timeoutMs > 50) deadlines.push_back(std::max(timeoutMs / 5, 50));
    deadlines.push_back(timeoutMs);
    return deadlines;
}

DeviceClaimQuery::DeviceClaimQuery(int32_t usbIdentifier, int deviceType,
                                   tevorak::ProcessDescription own,
                                   const tevorak::ProcessDescriptions& table, int timeoutMs)
    : usbIdentifier_(usbIdentifier), deviceType_(deviceType), own_(std::move(own)) {
    // The deadlines count from construction, not from Run, so any time spent between the two
    // shortens every call.
    const Clock::time_point start = Clock::now();
    for (int ms : DeadlinesMs(timeoutMs))
        deadlines_.push_back(start + std::chrono::milliseconds(ms));
    for (const auto& entry : table.process_descriptions())
        if (entry.first != own_.process_id()) processes_[entry.first] = entry.second;
}

DeviceClaimQuery::~DeviceClaimQuery() {
    CancelAndCollect();
}

// Records the process, the index of its first deadline and a stub that dials its device-query
// port; called again for the same id, it replaces all three.
void DeviceClaimQuery::AddProcess(const tevorak::ProcessDescription& process,
                                  size_t firstDeadline) {
    processes_[process.process_id()] = process;
    nextDeadline_[process.process_id()] = firstDeadline;
    // Every process listens on loopback only.
    stubs_[process.process_id()] = tevorak::MumbleService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(process.mumble_port()), grpc::InsecureChannelCredentials()));
}

void DeviceClaimQuery::Send(uint32_t processId) {
    // operator[] starts an unknown process at index 0; once every deadline is used, Send sends
    // nothing more, which is how retries end.
    size_t& index = nextDeadline_[processId];
    if (index >= deadlines_.size()) return;
    auto call = std::make_unique<Call>();
    call->asked = processes_[processId];
    call->context.set_deadline(deadlines_[index]);
    ++index;
    tevorak::DeviceDescriptionRequest request;
    *request.mutable_requesting_process() = own_;
    request.set_native_usb_identifier(static_cast<int64_t>(usbIdentifier_));
    request.set_device_type(deviceType_);
    call->reader = stubs_[processId]->PrepareAsyncGetDevice(&call->context, request, &queue_);
    call->reader->StartCall();
    // The Call's own address is the completion tag, and inFlight_ keeps the Call alive until its
    // event returns from queue_, because Finish writes into its response and status.
    Call* tag = call.get();
    call->reader->Finish(&call->response, &call->status, tag);
    inFlight_[tag] = std::move(call);
}

bool DeviceClaimQuery::Run(tevorak::ProcessDescription* holder, tevorak::DeviceResult* result) {
    for (const auto& entry : processes_) {
        if (entry.second.mumble_port() == 0) continue;
        AddProcess(entry.second, 0);
        Send(entry.first);
    }
    while (!inFlight_.empty()) {
        void* tag = nullptr;
        bool ok = false;
        // Waits no later than the last deadline; a time-out or a shut-down queue ends the round
        // with whatever answer is held.
        const auto next = queue_.AsyncNext(&tag, &ok, deadlines_.back());
        if (next != grpc::CompletionQueue::GOT_EVENT) break;
        auto it = inFlight_.find(static_cast<Call*>(tag));
        if (it == inFlight_.end()) continue;
        std::unique_ptr<Call> call = std::move(it->second);
        inFlight_.erase(it);
        if (!Finished(std::move(call))) break;
    }
    CancelAndCollect();
    // A hand-over to this process wins over a holder that only answered.
    const Answer& answer = final_.found ? final_ : candidate_;
    if (!answer.found) return false;
    *holder = answer.holder;
    *result = answer.result;
    return true;
}

bool DeviceClaimQuery::Finished(std::unique_ptr<Call> call) {
    const uint32_t asked = call->asked.process_id();
    // A call that ran out of time is sent again with the process's next deadline, if one is left.
    if (call->status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
        Send(asked);
        return true;
    }
    if (!call->status.ok() || call->response.device_results_size() == 0) return true;
    const tevorak::DeviceResult& first = call->response.device_results(0);
    if (!first.is_device_released()) {
        candidate_ = Answer{true, call->asked, first};
        // A holder that would yield but could not within this call (a request
        // or its stream kept the device busy) is asked again with the next,
        // later deadline.
        if (first.device_description().open_mode() == kYieldMode) Send(asked);
        return true;
    }
    const tevorak::ProcessDescription& to = first.yielded_to();
    if (to.process_id() == own_.process_id()) {
        final_ = Answer{true, call->asked, first};
        return false;
    }
    // Let go to a third process: ask that one, with the deadlines still ahead.
    if (stubs_.count(to.process_id()) == 0 && to.mumble_port() != 0) {
        const Clock::time_point soon = Clock::now() + std::chrono::milliseconds(1);
        // Skips the deadlines already past or less than a millisecond away: with deadlines at 50,
        // 200 and 1000 ms and now at 120 ms, the first call gets 200 ms; with all of them past,
        // Send sends nothing.
        size_t index = 0;
        while (index < deadlines_.size() && deadlines_[index] <= soon) ++index;
        AddProcess(to, index);
        Send(to.process_id());
    }
    return true;
}

void DeviceClaimQuery::CancelAndCollect() {
    // Cancelled calls still deliver their events, so the queue is shut down and drained until Next
    // returns false, and each Call is freed only after its event; the flag makes the destructor's
    // second call do nothing.
    if (collected_) return;
    collected_ = true;
    for (auto& entry : inFlight_) entry.second->context.TryCancel();
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) inFlight_.erase(static_cast<Call*>(tag));
    inFlight_.clear();
}

}  // namespace dqx
