#ifndef DQX_STREAM_AUTORESPONSEWATCHDOG_H
#define DQX_STREAM_AUTORESPONSEWATCHDOG_H

#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/StreamDataReader.h"
#include "stream/StreamWatchdog.h"

namespace dqx {

class AutoResponseConnection;

// Receives the stream packets a device pushes on its own. Two threads: one
// reads whole packets from the connection, checks their headers and queues
// their bytes; the other takes them out, converts the samples and fills the
// sample buffer. The byte queue between them is lock-free, so the reading
// thread never waits on the converting one.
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
    // Waits until the queue holds count bytes and takes them.
    void TakeBytes(uint8_t* out, int count, const char* what);
    // Burst bookkeeping over a converted packet; returns the values to keep.
    int CountBurst(const double* values, int count, int status);

    std::unique_ptr<AutoResponseConnection> connection_;
    const int packetBytes_;
    boost::lockfree::spsc_queue<uint8_t> byteQueue_;
    std::vector<uint8_t> readPacket_;  // the reading thread's
    int readFill_ = 0;
    std::vector<uint8_t> producePacket_;  // the converting thread's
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
