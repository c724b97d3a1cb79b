#ifndef DQX_STREAM_STREAMOUTONLYNANNY_H
#define DQX_STREAM_STREAMOUTONLYNANNY_H

#include <atomic>

#include "stream/StreamNanny.h"

namespace dqx {

// The consumer of a stream whose scan list holds only stream-out entries:
// nothing comes back, so it only enables and disables the device stream.
class StreamOutOnlyNanny : public StreamNanny {
public:
    using StreamNanny::StreamNanny;
    ~StreamOutOnlyNanny() override;

    void SetScansPerRead(int) override {}
    void Start() override;
    void Stop() override;
    void StopDevice() override { Stop(); }
    bool UsesDefaultCalibration() const override { return false; }
    int GetCalibrationError() const override;
    void ReadScans(double*, int*, int*) override;
    void ReadNumScans(int, double*, int*, int*) override;
    int ReadAvailableSamples(int, double*, int*, int*) override;
    void SetCallback(DQX_StreamCallback, void*) override;
    void GetReceiveBufferStatus(int* bufferSize, int* bytesQueued) override;

private:
    std::atomic<bool> running_{false};
};

}  // namespace dqx

#endif
