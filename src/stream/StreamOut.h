#ifndef DQX_STREAM_STREAMOUT_H
#define DQX_STREAM_STREAMOUT_H

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dqx {

class DQXDev;

// One stream-out channel of a device: configures the channel's registers,
// keeps the caller's values in a library queue and, on a writer thread of its
// own, moves them into the device's output buffer, which the device plays to
// the target register at the stream's scan rate. This class writes a fixed
// waveform once and lets the device loop over it; AperiodicStreamOut keeps
// the buffer filled from a running feed instead.
class StreamOut : public std::enable_shared_from_this<StreamOut> {
public:
    static constexpr int kNumChannels = 4;
    static constexpr double kMaxScanRate = 100000;
    static constexpr int kBytesPerValue = 2;
    // A value for a float target is stored as a code of this full scale.
    static constexpr double kFloatFullScale = 5.0;
    static constexpr double kFloatMaxCode = 65535.0;

    // How the values of one batch go to the device: full packets first, then
    // packets that also read the buffer status, then one or two set-loop writes.
    struct PacketPlan {
        int fullPackets = 0;
        int statusPackets = 0;
        int setLoopValues = 0;         // values of the (last) set-loop write
        int leadingSetLoopValues = 0;  // a periodic batch may need a set-loop write before it
        bool hasLeadingSetLoop = false;
    };

    // Values of one packet for a usable maximum packet size in bytes.
    static int ValuesPerPacket(int usableMaxPacketBytes);
    // Room for values in a set-loop write (which also writes the set-loop
    // register and reads the status) and in a packet with status; each raises
    // DQXE_PACKET_SIZE_TOO_LARGE when the packet leaves no room for a value.
    static int SetLoopRoom(int valuesPerPacket);
    static int StatusPacketRoom(int valuesPerPacket);
    // A periodic batch of pending values.
    static PacketPlan PlanPeriodic(int valuesPerPacket, int pending);
    // One half of the device buffer (halfBuffer values) of an aperiodic feed.
    static PacketPlan PlanHalfBuffer(int valuesPerPacket, int halfBuffer);
    // What is left of an aperiodic batch after its whole half-buffers.
    static PacketPlan PlanRemainder(int valuesPerPacket, int remaining);
    // Values of the whole plan.
    static int PlannedValues(int valuesPerPacket, const PacketPlan& plan);

    StreamOut();
    virtual ~StreamOut();
    StreamOut(const StreamOut&) = delete;
    StreamOut& operator=(const StreamOut&) = delete;

    // Values at the end of the device buffer that the device repeats; 0 for a feed.
    void SetLoopValues(int loopValues) { loopValues_ = loopValues; }
    int GetLoopValues() const { return loopValues_; }

    // Configures the channel on the device and starts the writer thread:
    // Prepare, then Start.
    void Initialize(const std::shared_ptr<DQXDev>& device, int index, int target, double scanRate);
    // Checks the request and looks up the registers without touching the
    // device, so that a refused request leaves a running channel alone.
    void Prepare(const std::shared_ptr<DQXDev>& device, int index, int target, double scanRate);
    // Writes the channel's set-up registers, creates the queue, starts the writer.
    void Start();
    // Adds values to the library queue; returns the queue's free space after them.
    int WriteBuffer(int numValues, const double* values);
    // Ends the writer thread and waits for it. Safe to call more than once.
    void Stop();

    double GetScanRate() const { return scanRate_; }
    int GetIndex() const { return index_; }
    int GetHandle() const { return handle_; }
    bool IsStopped() const { return stopped_.load(); }
    bool IsTargetFloat() const { return targetIsFloat_; }
    int GetValuesPerPacket() const { return valuesPerPacket_; }
    int GetHalfBufferValues() const { return halfBuffer_; }
    int GetQueueCapacity() const { return queueCapacity_; }

protected:
    // One pass of the writer thread; holds the write mutex.
    virtual void WriterIteration();

    // Waits until the queue holds values; returns how many.
    int WaitForValues();
    // The three device writes. Each takes its values from the queue.
    void WriteFullPacket();
    void WriteWithStatus();
    void WriteSetLoop(int count);
    // Free device-buffer values as last reported, less what was written since.
    double KnownFreeValues() const { return lastBufferStatus_; }
    // Reads the device buffer status on its own.
    void ReadBufferStatus();
    // Sleeps unless stopped first; returns false when stopped.
    bool SleepUnlessStopped(double milliseconds);
    void RaiseIfStopped() const;

    double scanRate_ = 0;
    int valuesPerPacket_ = 0;
    int halfBuffer_ = 0;
    int pending_ = 0;
    int writtenInHalf_ = 0;
    double lastBufferStatus_ = 0;

private:
    enum Register {
        kTarget,
        kAllocate,
        kLoopNumValues,
        kStatus,
        kEnable,
        kBuffer,
        kSetLoop,
        kCount
    };

    void WriterLoop();
    void EndAfterError();
    // Takes count values from the queue into the scratch array; raises 1221 when short.
    void TakeValues(int count, const char* kind);
    std::shared_ptr<DQXDev> LockDevice() const;
    void LookUpRegisters();
    void WriteSetupRegister(Register which, double value);

    std::weak_ptr<DQXDev> device_;
    int handle_ = -1;
    int index_ = -1;
    int target_ = -1;
    int loopValues_ = 0;
    int setLoopValue_ = 1;
    int deviceBufferBytes_ = 0;
    bool targetIsFloat_ = false;
    std::string names_[kCount];
    int addresses_[kCount] = {};
    int types_[kCount] = {};
    int queueCapacity_ = 0;
    std::unique_ptr<boost::lockfree::spsc_queue<double>> queue_;
    std::vector<double> scratch_;  // the writer thread's

    std::atomic<bool> stopped_{false};
    std::timed_mutex controlMutex_;
    std::mutex writeMutex_;
    std::mutex queueMutex_;
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::mutex threadMutex_;
    std::thread writer_;
};

}  // namespace dqx

#endif
