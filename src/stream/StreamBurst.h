#ifndef DQX_STREAM_STREAMBURST_H
#define DQX_STREAM_STREAMBURST_H

#include <functional>

namespace dqx {

// A burst: a stream of a fixed number of scans that one call starts, reads to
// its end and stops. It works on the stream it started and on no other, since
// other threads may start, stop or replace the device's stream meanwhile:
// once its stream is no longer the device's, the burst ends with
// DQXE_STREAM_NOT_RUNNING and touches nothing else.
class StreamBurst {
public:
    // Starts the burst and fills data with scanCount scans of its in-channels.
    // Returns 0, DQXE_USING_DEFAULT_CALIBRATION, or the code that ended the
    // burst early (its stream stopped then); raises what the start raises.
    static int Run(int handle, int numAddresses, const int* scanList, double* scanRate,
                   unsigned scanCount, double* data);

    // A burst reads at most a second of scans at a time. The rate compares
    // as an unsigned number; scan counts past the int range read one scan
    // at a time.
    static int ScansPerRead(unsigned scanCount, double scanRate);

    // For tests: runs on the burst's thread after each of its reads, with no
    // lock held, so that a test can act on the device between two reads.
    static void SetAfterReadHook(std::function<void()> hook);
};

}  // namespace dqx

#endif
