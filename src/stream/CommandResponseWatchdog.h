#ifndef DQX_STREAM_COMMANDRESPONSEWATCHDOG_H
#define DQX_STREAM_COMMANDRESPONSEWATCHDOG_H

#include <cstdint>
#include <vector>

#include "stream/StreamPacer.h"
#include "stream/StreamWatchdog.h"

namespace dqx {

// Receives a stream from a device that does not push packets (a WiFi link):
// one thread asks the device for the samples it has collected by reading the
// stream data register through the ordinary command pipeline, converts them
// and fills the sample buffer. Each read of n + 4 registers at the data
// register is one frame: samples returned r, backlog in bytes, status,
// additional information, then n sample slots of which the first r hold
// samples.
class CommandResponseWatchdog : public StreamWatchdog {
public:
    static constexpr int kDataAddress = 4500;
    static constexpr int kFrameHeaderRegisters = 4;
    static constexpr int kMaxFrameSamples = 125;

    // Starts the thread; it idles until StartStream.
    explicit CommandResponseWatchdog(const StreamReceiverSetup& setup);
    ~CommandResponseWatchdog() override;

    // There is no separate connection to report on.
    void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) override;

    // The frame sizes (in samples) of one request for count samples.
    static std::vector<int> FrameSizes(int count);
    // Samples an iteration collects: a whole number of scans, no more than a
    // request holds, no more than a burst still needs (burstScansLeft 0: a
    // continuous stream, or a burst whose end the device has yet to report).
    static int SamplesPerIteration(int samplesPerPacket, int channels, int64_t burstScansLeft);

protected:
    void EndConnection() override {}

private:
    struct Frames {
        int returned = 0;
        int backlogBytes = 0;
        int status = 0;
        int skipped = 0;
    };

    void Iteration();
    // Collects exactly count samples into values_ (fewer once a burst is over).
    Frames Collect(int count);
    // One request for count samples, converted into out.
    Frames Request(int count, double* out);

    std::vector<uint8_t> bytes_;  // the frames of one request
    std::vector<double> values_;  // converted samples of one iteration
    int64_t burstScansLeft_ = 0;
    int channelIndex_ = 0;
    int samplesPerIteration_ = 0;
    StreamPacer pacer_;
    bool pacerStarted_ = false;
};

}  // namespace dqx

#endif
