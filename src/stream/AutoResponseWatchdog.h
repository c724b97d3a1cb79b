#ifndef DQX_STREAM_AUTORESPONSEWATCHDOG_H
#define DQX_STREAM_AUTORESPONSEWATCHDOG_H

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/StreamByteQueue.h"
#include "stream/StreamDataReader.h"
#include "stream/StreamWatchdog.h"

namespace dqx {

class AutoResponseConnection;

// Receives the stream packets a device pushes on its own. Two threads: one
// receives whole packets from the connection straight into the byte queue,
// checks their headers and makes them readable; the other converts the
// samples where they lie in the queue and fills the sample buffer. The byte
// queue between them is lock-free, so the reading thread never waits on the
// converting one.
class AutoResponseWatchdog : public StreamWatchdog {
public:
    static constexpr int kHeaderBytes = StreamDataReader::kPacketHeaderBytes;

    // Starts both threads; they idle until StartStream.
    AutoResponseWatchdog(const StreamReceiverSetup& setup,
                         std::unique_ptr<AutoResponseConnection> connection);
    ~AutoResponseWatchdog() override;

    void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) override;

    // Byte-queue size for a stream: about 20 seconds of sample bytes, and
    // never less than two packets.
    static int64_t ByteQueueCapacity(double scanRate, int numChannels, int bytesPerSample,
                                     int packetBytes);
    // The read time-out of the calculated mode for a packet time.
    static double CalculatedTimeoutMs(double msPerPacket);
    int GetReceiveTimeoutMs() const { return receiveTimeoutMs_; }
    int GetPacketBytes() const { return packetBytes_; }

protected:
    void EndConnection() override;

private:
    void ReadIteration();
    void ProduceIteration();
    // Makes the first `packets` received packets readable.
    void PublishPackets(int packets);
    // Waits until the queue holds count bytes after the first offset ones;
    // returns where the queued bytes begin.
    const uint8_t* WaitForBytes(int offset, int count, const char* what);
    // Burst bookkeeping over a converted packet; returns the values to keep.
    int CountBurst(const double* values, int count, int status);

    std::unique_ptr<AutoResponseConnection> connection_;
    const int packetBytes_;
    const int64_t maxReadBytes_;  // whole packets
    StreamByteQueue byteQueue_;
    int64_t readFill_ = 0;  // bytes received at the write position, not yet readable
    std::vector<double> values_;
    uint16_t packetCounter_ = 0;
    bool manualTimeout_ = false;
    int receiveTimeoutMs_ = 0;
    int bytesWaitUs_ = 1;
    int channelIndex_ = 0;
    int64_t burstScansLeft_ = 0;
    int burstSamplesLeft_ = 0;
};

}  // namespace dqx

#endif
