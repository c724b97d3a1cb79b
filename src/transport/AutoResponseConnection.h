#ifndef DQX_TRANSPORT_AUTORESPONSECONNECTION_H
#define DQX_TRANSPORT_AUTORESPONSECONNECTION_H

#include <cstdint>

namespace dqx {

// The link a device pushes its stream packets on: a second TCP connection to
// the stream port, or the stream endpoint of a USB device. Owned by the
// stream's receiver; read by its device-reading thread only.
class AutoResponseConnection {
public:
    explicit AutoResponseConnection(int userHandle) : userHandle_(userHandle) {}
    virtual ~AutoResponseConnection() = default;
    AutoResponseConnection(const AutoResponseConnection&) = delete;
    AutoResponseConnection& operator=(const AutoResponseConnection&) = delete;

    // Reads at most maxBytes into buffer and hands them to the packet log in
    // pieces of at most packetBytes. Returns the count, or -1 with the system
    // error recorded; WasTimeout then tells a time-out from a broken link.
    virtual int ReadStream(uint8_t* buffer, int maxBytes, int packetBytes) = 0;
    // How many whole packets one read may ask for. One where a read of more
    // could wait for bytes that are not coming (a USB bulk transfer ends
    // early only on a short packet).
    virtual int MaxPacketsPerRead() const { return 1; }
    virtual void SetTimeout(int ms) = 0;
    virtual int GetTimeout() const = 0;
    virtual void Close() = 0;
    // Logs a failed packet read and raises DQXE_NO_RESPONSE_BYTES (nothing
    // came) or DQXE_INCORRECT_NUM_RESPONSE_BYTES.
    [[noreturn]] virtual void ReportReadFailure(int expectedBytes, int gotBytes);
    // Called once the stream's packet size is known.
    virtual void PrepareForStreaming(int packetBytes) = 0;
    // Makes a read that is waiting return; safe from any thread.
    virtual void EndStreaming() = 0;
    // The read time-out step when the user asked for no time-out.
    virtual int InfiniteTimeoutIncrement(int transfersPerSecond, int msPerPacket) const;
    // The receive buffer's size and the bytes waiting in it.
    virtual void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) = 0;

    // Whether the last failed read ran out of time (rather than losing the link).
    bool WasTimeout() const { return lastErrorWasTimeout_; }
    int GetUserHandle() const { return userHandle_; }

protected:
    void RecordError(int error, bool timeout) {
        lastError_ = error;
        lastErrorWasTimeout_ = timeout;
    }

private:
    const int userHandle_;
    int lastError_ = 0;
    bool lastErrorWasTimeout_ = false;
};

}  // namespace dqx

#endif
