#ifndef DQX_STREAM_STREAMNANNY_H
#define DQX_STREAM_STREAMNANNY_H

#include <memory>

#include "api/TevorakM.h"

namespace dqx {

class DQXDev;

// A device's stream consumer: what the stream calls talk to while a stream
// exists. Built by the stream start and attached to the device; stopped by
// the stop call, by a receiver error or by the end of a burst, and never
// restarted. Every operation raises error codes.
class StreamNanny {
public:
    explicit StreamNanny(std::shared_ptr<DQXDev> device) : device_(std::move(device)) {}
    virtual ~StreamNanny() = default;
    StreamNanny(const StreamNanny&) = delete;
    StreamNanny& operator=(const StreamNanny&) = delete;

    virtual void SetScansPerRead(int scansPerRead) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Tells the device to stop without joining anything.
    virtual void StopDevice() = 0;
    virtual bool UsesDefaultCalibration() const = 0;
    virtual int GetCalibrationError() const = 0;
    virtual void ReadScans(double* data, int* deviceBacklog, int* libraryBacklog) = 0;
    virtual void ReadNumScans(int numScans, double* data, int* deviceBacklog,
                              int* libraryBacklog) = 0;
    // Returns the number of values read.
    virtual int ReadAvailableSamples(int maxSamples, double* data, int* deviceBacklog,
                                     int* libraryBacklog) = 0;
    virtual void SetCallback(DQX_StreamCallback function, void* argument) = 0;
    virtual void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) = 0;
    // Stops and waits for the callback thread (never from a lock the callback
    // may need); nothing for consumers without one.
    virtual void EndCallback() {}

    const std::shared_ptr<DQXDev>& GetDevice() const { return device_; }

protected:
    const std::shared_ptr<DQXDev> device_;
};

}  // namespace dqx

#endif
