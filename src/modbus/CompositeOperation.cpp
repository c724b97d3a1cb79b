/*
 * Treats a list of member operations as one. Sizes and frame counts are sums. Requests and
 * responses are laid out back to back in member order, and members execute in that order.
 */
#include "modbus/CompositeOperation.h"

namespace dqx {

// destination must hold GetRequestSize bytes. Each member writes at the sum of the earlier
// members' request sizes.
void CompositeOperation::BuildRequest(uint8_t* destination) {
    for (auto& member : members_) {
        member->BuildRequest(destination);
        destination += member->GetRequestSize();
    }
}

void CompositeOperation::CopyResponse(uint8_t* destination) {
    for (auto& member : members_) {
        int received = member->GetReceivedLength();
        // Members with nothing received leave no gap, so the next response follows straight on.
        if (received <= 0) continue;
        member->CopyResponse(destination);
        destination += received;
    }
}

int CompositeOperation::GetResponseDataSize() const {
    int sum = 0;
    for (const auto& member : members_) sum += member->GetResponseDataSize();
    return sum;
}

void CompositeOperation::Execute(CuratedConnection& connection, int timeoutMs, bool retryOnMismatch,
                                 Buffer& output, int* errorAddress) {
    // All members share the output buffer and errorAddress.
    for (auto& member : members_)
        member->Execute(connection, timeoutMs, retryOnMismatch, output, errorAddress);
}

int CompositeOperation::GetNumFrames() const {
    int sum = 0;
    for (const auto& member : members_) sum += member->GetNumFrames();
    return sum;
}

int CompositeOperation::GetResponseSize() const {
    int sum = 0;
    for (const auto& member : members_) sum += member->GetResponseSize();
    return sum;
}

int CompositeOperation::GetRequestSize() const {
    int sum = 0;
    for (const auto& member : members_) sum += member->GetRequestSize();
    return sum;
}

int CompositeOperation::GetReceivedLength() const {
    int sum = 0;
    bool any = false;
    for (const auto& member : members_) {
        int received = member->GetReceivedLength();
        if (received >= 0) {
            sum += received;
            any = true;
        }
    }
    // Negative counts are left out. For example, 10, -1 and 6 give 16, and -1 is returned only
    // when no member has a count of zero or more.
    return any ? sum : -1;
}

}  // namespace dqx
