// What a recording says about the device and the stream, read from the
// device before the first scan; and the channel ranges the user sets with
// --range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Hdf5Recorder.h"

namespace dqxcli {

struct StreamSetup {
    std::vector<std::string> names;
    std::vector<int> scanList;
    double requestedRate = 0;
    double resolvedRate = 0;
    int scansPerRead = 0;
    bool raw = false;
    bool defaultCalibration = false;  // the start warned that it uses nominal constants
    std::string startTimeUtc;
    int64_t startMonotonicNs = 0;

    // Takes the host clock and monotonic tick now, as the stream's start.
    void StampStart();
};

// Reads the device's identity and the channels' ranges.
RecordingInfo ReadRecordingInfo(int handle, const StreamSetup& setup);

// Writes "AIN0=10,AIN1=1" (one or more such lists) to the channels' range
// registers by name (<channel>_RANGE). Raises std::invalid_argument for a
// malformed entry or a channel without a range register, LibraryError when
// the device refuses a range.
void ApplyRanges(int handle, const std::vector<std::string>& ranges);

// The converter's gain index for a channel's range on a device type, or -1.
int GainIndex(int deviceType, int address, double rangeVolts);

}  // namespace dqxcli
