#ifndef DQX_RPC_DEVICECLAIMQUERY_H
#define DQX_RPC_DEVICECLAIMQUERY_H

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rpc/dqx.grpc.pb.h"

namespace dqx {

// One round of asking the other processes who holds a USB device, and of
// having the holder let it go. Each process is asked at once with a short
// deadline, and again with longer ones while it does not answer in time; a
// process that let the device go to a third names that one, which is asked
// in turn. Calls still in flight when the round ends are cancelled and
// collected on the round's own queue, so that no answer reaches a later round.
class DeviceClaimQuery {
public:
    using Clock = std::chrono::system_clock;

    DeviceClaimQuery(int32_t usbIdentifier, int deviceType, tevorak::ProcessDescription own,
                     const tevorak::ProcessDescriptions& table, int timeoutMs);
    ~DeviceClaimQuery();
    DeviceClaimQuery(const DeviceClaimQuery&) = delete;
    DeviceClaimQuery& operator=(const DeviceClaimQuery&) = delete;

    // Asks and waits, at most until the last deadline. True when some process
    // answered for the device: holder is that process, result its answer,
    // which says whether the device was let go to this process.
    bool Run(tevorak::ProcessDescription* holder, tevorak::DeviceResult* result);

    // The deadlines, in milliseconds from the start, by which each process is
    // asked again when it has not answered: a short one, a middle one and the
    // whole time-out (T = 1000 gives 50, 200 and 1000).
    static std::vector<int> DeadlinesMs(int timeoutMs);

private:
    struct Call {
        tevorak::ProcessDescription asked;
        tevorak::DeviceResults response;
        grpc::ClientContext context;
        grpc::Status status;
        std::unique_ptr<grpc::ClientAsyncResponseReader<tevorak::DeviceResults>> reader;
    };
    struct Answer {
        bool found = false;
        tevorak::ProcessDescription holder;
        tevorak::DeviceResult result;
    };

    void AddProcess(const tevorak::ProcessDescription& process, size_t firstDeadline);
    void Send(uint32_t processId);
    // Handles one finished call; false when the round is over.
    bool Finished(std::unique_ptr<Call> call);
    void CancelAndCollect();

    const int32_t usbIdentifier_;
    const int deviceType_;
    const tevorak::ProcessDescription own_;
    std::vector<Clock::time_point> deadlines_;
    std::map<uint32_t, tevorak::ProcessDescription> processes_;
    std::map<uint32_t, size_t> nextDeadline_;
    std::map<uint32_t, std::unique_ptr<tevorak::MumbleService::Stub>> stubs_;
    std::map<Call*, std::unique_ptr<Call>> inFlight_;
    grpc::CompletionQueue queue_;
    bool collected_ = false;
    Answer final_;
    Answer candidate_;
};

}  // namespace dqx

#endif
