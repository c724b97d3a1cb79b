#ifndef DQX_RPC_TVMUMBLEIMPL_H
#define DQX_RPC_TVMUMBLEIMPL_H

#include <chrono>

#include "rpc/dqx.grpc.pb.h"

namespace dqx {

// Answers another process's question about a USB device: whether this
// process holds it and, when the device was opened to yield, lets it go.
class TVMumbleImpl : public tevorak::MumbleService::Service {
public:
    using Clock = std::chrono::system_clock;

    grpc::Status GetDevice(grpc::ServerContext* context,
                           const tevorak::DeviceDescriptionRequest* request,
                           tevorak::DeviceResults* reply) override;

    // The time by which this side gives up waiting for the device, leaving
    // the answer time to reach the caller: 3 ms and a fifth of the time left
    // before the call's deadline; 1 ms from now when that has passed.
    static Clock::time_point InternalDeadline(Clock::time_point callDeadline,
                                              Clock::time_point now);

    // The handler's work, by a given internal deadline.
    static grpc::Status Answer(const tevorak::DeviceDescriptionRequest& request,
                               Clock::time_point deadline, tevorak::DeviceResults* reply);
};

}  // namespace dqx

#endif
