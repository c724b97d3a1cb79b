/*
 * Base class for command links plus helpers that name media and protocols and test what a
 * requested protocol permits. Identifying fields sit in atomics so any thread can read or change
 * them without the mutex, while the send-not-before queue is a plain deque touched only under the
 * request's locks. Derived values come from the medium, protocol and device attributes: the public
 * connection type, the identifier as text, whether packets are padded, and from that the usable
 * packet size.
 */
#include "transport/Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"

namespace dqx {

// Zero counts as an unrestricted request, like kProtocolAny.
bool ProtocolAllowsTcp(int protocol) {
    return protocol == 0 || protocol == kProtocolTcp || protocol == kProtocolAny ||
           protocol == kProtocolUsbOrTcp;
}

bool ProtocolAllowsUdp(int protocol) {
    return protocol == 0 || protocol == kProtocolUdp || protocol == kProtocolAny ||
           protocol == kProtocolAnyUdp;
}

const char* MediumName(int medium) {
    switch (medium) {
        case kMediumAny:
            return "ANY";
        case kMediumUsb:
            return "USB";
        case kMediumNetwork:
            return "NETWORK";
        case kMediumEthernet:
            return "ETHERNET";
        case kMediumWifi:
            return "WIFI";
        case kMediumNull:
            return "NULL";
        default:
            return "Unknown connection type";
    }
}

const char* ProtocolName(int protocol) {
    switch (protocol) {
        case kProtocolUsb:
            return "USB";
        case kProtocolTcp:
            return "TCP";
        case kProtocolUdp:
            return "UDP";
        case kProtocolAny:
            return "ANY";
        case kProtocolUsbOrTcp:
            return "USB_OR_TCP";
        default:
            return "Unknown protocol";
    }
}

// The trace text is built only when trace logging is on.
Connection::Connection(int medium, int protocol, int port, int state, uint32_t identifier,
                       int64_t lowLevelHandle, int userHandle)
    : identifier_(identifier),
      medium_(medium),
      protocol_(protocol),
      port_(port),
      userHandle_(userHandle),
      state_(state),
      lowLevelHandle_(lowLevelHandle),
      attributes_(std::make_unique<DevAttributes>()) {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    if (logger->WouldLog(DQX_TRACE)) {
        logger->LogForDevice(
            DQX_TRACE,
            "Device constructor - connType: " + std::to_string(medium) +
                ", identifier: " + GetIdentifierString() +
                ", lowlevel connection on handle: " + std::to_string(lowLevelHandle),
            userHandle);
    }
}

Connection::~Connection() = default;

// A user close and a lost link both count as disconnected.
bool Connection::IsDisconnected() const {
    int state = state_.load();
    return state == kClosed || state == kLost;
}

// Drops every earlier queued time, leaving this one as the only slot.
void Connection::ReplaceSendNotBefore(const timespec& when) {
    sendNotBefore_.clear();
    sendNotBefore_.push_back(when);
}

// The front time is removed even when it has already passed, so each call uses up one queued slot.
void Connection::WaitForSendSlot() {
    if (sendNotBefore_.empty()) return;
    timespec when = sendNotBefore_.front();
    sendNotBefore_.pop_front();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Already due: no sleep.
    if (now.tv_sec > when.tv_sec || (now.tv_sec == when.tv_sec && now.tv_nsec >= when.tv_nsec))
        return;
    // Sleep on the absolute monotonic time; resumes after signals.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

// Network media map to a base code plus offset; e.g. kMediumEthernet (3) over TCP gives DQX_ctTCP
// + 1.
int Connection::GetPublicConnectionType() const {
    int medium = medium_.load();
    int protocol = protocol_.load();
    if (medium == kMediumAny) return DQX_ctANY;
    if (medium == kMediumUsb) return DQX_ctUSB;
    // Any and USB are handled above; Null (-1) and values above Wifi raise here.
    if (medium < kMediumNetwork || medium > kMediumWifi) throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    int offset = medium - kMediumNetwork;  // NETWORK, ETHERNET, WIFI
    switch (protocol) {
        case kProtocolTcp:
        case kProtocolUsbOrTcp:
            return DQX_ctTCP + offset;
        case kProtocolUdp:
        case kProtocolAnyUdp:
            return DQX_ctNETWORK_UDP + offset;
        case kProtocolAny:
            return DQX_ctNETWORK_ANY + offset;
        default:
            throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    }
}

bool Connection::IsNetwork() const {
    int medium = medium_.load();
    // Any medium other than Null and USB, kMediumAny included, counts as network.
    if (medium == kMediumNull) throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    return medium != kMediumUsb;
}

uint32_t Connection::GetIPAddress() const {
    // The identifier is held in network byte order, as GetIdentifierString's use of s_addr shows,
    // so ntohl yields host order.
    return IsNetwork() ? ntohl(identifier_.load()) : 0;
}

std::string Connection::GetIdentifierString() const {
    int medium = medium_.load();
    // kMediumAny takes this branch too and is printed as an address.
    if (medium != kMediumNull && medium != kMediumUsb) {
        in_addr address;
        address.s_addr = identifier_.load();
        char text[INET_ADDRSTRLEN] = {0};
        if (inet_ntop(AF_INET, &address, text, sizeof(text))) return text;
    }
    // If inet_ntop fails, falls back to decimal; the signed cast prints values above INT32_MAX as
    // negative.
    return std::to_string(static_cast<int32_t>(identifier_.load()));
}

// Explicit device types decide first; otherwise only the legacy family over USB is padded.
bool Connection::IsPadded() const {
    int type = attributes_->GetDeviceType();
    if (type == kZeroPaddedDeviceType) return true;
    if (type == kUnpaddedDeviceType || type == kDemoDeviceType) return false;
    return FamilyOf(type) == kFamilyLegacy && medium_.load() == kMediumUsb;
}

void Connection::SetMaxPacketBytes(int bytes) {
    attributes_->SetRawMaxPacketBytes(bytes);
    // Example: a raw maximum of 64 leaves 62 usable on a padded link, since two bytes carry the
    // padding.
    attributes_->SetUsableMaxPacketBytes(IsPadded() ? bytes - 2 : bytes);
}

// Attributes are compared by serial number and device type only.
bool Connection::operator==(const Connection& other) const {
    return GetIdentifier() == other.GetIdentifier() &&
           attributes_->GetSerialNumber() == other.attributes_->GetSerialNumber() &&
           attributes_->GetDeviceType() == other.attributes_->GetDeviceType() &&
           GetMedium() == other.GetMedium() && GetProtocol() == other.GetProtocol() &&
           GetPort() == other.GetPort();
}

// The per-medium mapping and its limits live in the configuration.
int SendReceiveTimeoutForMedium(int medium) {
    return LibraryConfigurations::GetInstance()->ForRequests().SendReceiveTimeout(medium);
}

int OpenTimeoutForMedium(int medium) {
    return LibraryConfigurations::GetInstance()->GetOpenTimeout(medium);
}

}  // namespace dqx
