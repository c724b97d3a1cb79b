#ifndef DQX_TRANSPORT_CONNECTION_H
#define DQX_TRANSPORT_CONNECTION_H

#include <time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "devices/DevAttributes.h"

namespace dqx {

// How a link reaches its device ("connection type" in log texts).
enum Medium : int {
    kMediumAny = 0,
    kMediumUsb = 1,
    kMediumNetwork = 2,  // TCP/IP, interface not known yet
    kMediumEthernet = 3,
    kMediumWifi = 4,
    kMediumNull = -1,
};

// How packets travel on a link.
enum Protocol : int {
    kProtocolUsb = 1,
    kProtocolTcp = 2,
    kProtocolUdp = 3,
    kProtocolAny = 4,
    kProtocolUsbOrTcp = 5,
    kProtocolAnyUdp = 6,  // any medium, UDP; treated as UDP wherever tested
};

enum ConnectionState : int {
    kConnected = 1,
    kClosed = 2,  // the user closed the device
    kLost = 3,    // a transfer failed in a way that means the link is gone
};

const char* MediumName(int medium);
const char* ProtocolName(int protocol);
// What a (requested) protocol lets a link use; 0 stands for any.
bool ProtocolAllowsTcp(int protocol);
bool ProtocolAllowsUdp(int protocol);
inline bool IsUdpProtocol(int protocol) {
    return protocol == kProtocolUdp || protocol == kProtocolAnyUdp;
}

// The command link of one open device: moves whole Modbus TCP packets to the
// device and whole replies back. The transports derive from it.
class Connection {
public:
    Connection(int medium, int protocol, int port, int state, uint32_t identifier,
               int64_t lowLevelHandle, int userHandle);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool IsDisconnected() const;
    virtual void CloseLowLevel() = 0;
    virtual void Close() = 0;
    // Sends one packet; returns the bytes sent.
    virtual int WriteBytes(const uint8_t* data, int length, int timeoutMs) = 0;
    // Receives exactly size bytes, or raises (DQXE_NO_RESPONSE_BYTES when none
    // came, DQXE_INCORRECT_NUM_RESPONSE_BYTES with *received set otherwise).
    virtual void ReadBytes(uint8_t* buffer, int size, int* received, int timeoutMs) = 0;
    virtual void PrepareForDevice(int deviceType) = 0;
    virtual bool ReadStaleBytes() = 0;
    virtual bool Reconnect() = 0;
    virtual bool ShouldReconnect() = 0;
    virtual bool ReconnectAttemptsExhausted() = 0;

    uint32_t GetIdentifier() const { return identifier_.load(); }
    void SetIdentifier(uint32_t identifier) { identifier_.store(identifier); }
    int GetMedium() const { return medium_.load(); }
    void SetMedium(int medium) { medium_.store(medium); }
    int GetProtocol() const { return protocol_.load(); }
    void SetProtocol(int protocol) { protocol_.store(protocol); }
    int GetPort() const { return port_.load(); }
    void SetPort(int port) { port_.store(port); }
    int GetUserHandle() const { return userHandle_.load(); }
    void SetUserHandle(int handle) { userHandle_.store(handle); }
    int GetState() const { return state_.load(); }
    void SetState(int state) { state_.store(state); }
    // A failure found the link gone. A link closed on purpose (a device let
    // go to another process) stays closed, so that nothing reopens it.
    void MarkLost() {
        int state = state_.load();
        while (state != kClosed && !state_.compare_exchange_weak(state, kLost)) {
        }
    }
    bool IsRecoveryPending() const { return recoveryPending_.load(); }
    void SetRecoveryPending(bool pending) { recoveryPending_.store(pending); }
    int64_t GetLowLevelHandle() const { return lowLevelHandle_.load(); }
    void SetLowLevelHandle(int64_t handle) { lowLevelHandle_.store(handle); }
    bool IsOpen() const { return isOpen_.load(); }
    void SetOpen(bool open) { isOpen_.store(open); }

    std::mutex& GetMutex() { return mutex_; }
    DevAttributes& GetAttributes() const { return *attributes_; }

    // Monotonic times before which no packet may be sent (WiFi links that have
    // just come back). Touched only under the request's locks.
    void AddSendNotBefore(const timespec& when) { sendNotBefore_.push_back(when); }
    void ReplaceSendNotBefore(const timespec& when);
    // Sleeps until the earliest queued time, if any, and removes it.
    void WaitForSendSlot();
    size_t PendingSendSlots() const { return sendNotBefore_.size(); }

    // The public DQX_ct code of this link; raises DQXE_UNKNOWN_ERROR for media or
    // protocols outside the tables.
    int GetPublicConnectionType() const;
    bool IsNetwork() const;
    // Host-order IPv4 address (first octet most significant) on network media, else 0.
    uint32_t GetIPAddress() const;
    // Dotted IPv4 text on network media, else the decimal identifier.
    std::string GetIdentifierString() const;
    // Whether packets on this link carry two leading zero bytes.
    bool IsPadded() const;
    // Sets the raw maximum to bytes and the usable one to bytes - 2 on padded links.
    void SetMaxPacketBytes(int bytes);

    // Same device over the same kind of link.
    bool operator==(const Connection& other) const;

private:
    std::atomic<uint32_t> identifier_;
    std::atomic<int> medium_;
    std::atomic<int> protocol_;
    std::atomic<int> port_;
    std::atomic<int> userHandle_;
    std::atomic<int> state_;
    std::atomic<bool> recoveryPending_{false};
    std::mutex mutex_;
    std::deque<timespec> sendNotBefore_;
    std::atomic<int64_t> lowLevelHandle_;
    std::atomic<bool> isOpen_{true};
    std::unique_ptr<DevAttributes> attributes_;
};

// The settings that apply to a link by its medium: 1 USB, 3 Ethernet, and 0,
// 2, 4 WiFi. A medium above 4 raises DQXE_INVALID_CONNECTION_TYPE.
int SendReceiveTimeoutForMedium(int medium);
int OpenTimeoutForMedium(int medium);

}  // namespace dqx

#endif
