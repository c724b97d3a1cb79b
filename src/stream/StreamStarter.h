#ifndef DQX_STREAM_STREAMSTARTER_H
#define DQX_STREAM_STREAMSTARTER_H

#include <memory>
#include <mutex>

#include "stream/StreamChannelList.h"

namespace dqx {

class DQXDev;
class StreamNanny;

// What a stream start works with.
struct StreamConfig {
    int receiveMode = 1;  // 1 auto-response (the device pushes), 0 command-response
    int numAddresses = 0;
    const int* scanList = nullptr;  // the caller's, for the duration of the start
    unsigned bufferMaxNumSeconds = 20;
    bool autoRecovery = true;
    int dataType = 0;  // 0 16-bit samples, 3 32-bit samples, 4 as the device holds it
    bool writeScanRate = true;
    unsigned samplesPerPacket = 0;
    int samplesPerRead = 0;
    int numInChannels = 0;
    unsigned burstNumScans = 0;
};

// Turns an open device into a stream source: checks the request, stops a
// stream already running, configures the device in one request, reads back
// the rate it resolved, builds the stream consumer and enables the stream.
class StreamStarter {
public:
    // The whole start for the exported calls; scanRate is in-out. Returns 0
    // or DQXE_USING_DEFAULT_CALIBRATION; raises every failure. When started
    // is given it receives the consumer this start attached, so that the
    // caller can keep to its own stream whatever other threads start later.
    static int Start(int handle, int scansPerRead, int numAddresses, const int* scanList,
                     double* scanRate, unsigned burstNumScans,
                     std::shared_ptr<StreamNanny>* started = nullptr);

    // Whether a scan-list address produces samples (stream-out entries do not).
    static bool IsInChannel(int address);
    // The range index of a channel from its range register; raises
    // DQXE_COULD_NOT_START_STREAM for ranges and devices it does not know.
    static int GetChannelGain(const std::shared_ptr<DQXDev>& device, int address);
    // Whether a resolved rate can run a stream: finite, above zero, and slow
    // or fast enough that the times and sizes derived from it fit.
    static bool UsableScanRate(double rate, int numInChannels, unsigned samplesPerPacket);

    // Raises DQXE_SCAN_RATE_INCONSISTENT when a configured stream-out's
    // rate, truncated, lies more than 1 % off the resolved stream rate.
    static void CheckStreamOutRates(const std::shared_ptr<DQXDev>& device, double resolved);

private:
    // The start's configuration from the call and the device's link; raises
    // DQXE_INVALID_VALUE for a read the sample buffer could never hold.
    static StreamConfig MakeConfig(const std::shared_ptr<DQXDev>& device, int scansPerRead,
                                   int numAddresses, const int* scanList, unsigned burstNumScans);
    // Raises DQXE_HANDLE_NOT_OPEN when the device is being closed; the
    // caller holds the stream mutex.
    static void RefuseClosing(const std::shared_ptr<DQXDev>& device);
    // Configures and builds; the stream mutex is held by the caller.
    static void StartLocked(const std::shared_ptr<DQXDev>& device, StreamConfig& config,
                            double* scanRate, int scansPerRead);
};

}  // namespace dqx

#endif
