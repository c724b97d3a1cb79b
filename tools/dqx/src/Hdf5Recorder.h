// A stream's recording as an HDF5 file (the layout of docs/recording.md):
// one extendible, chunked 2-D dataset /data (scans x channels; float64 volts,
// or uint16 codes for raw values), the runs of skipped scans in /skipped, and
// the metadata as attributes of the root group. The file is in
// single-writer/multiple-reader mode from the first scan on, so another
// process can read it while it grows. Not thread-safe: one thread writes.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dqxcli {

// What the file says about itself from the start.
struct RecordingInfo {
    std::string libraryVersion;
    std::string writer;
    std::string deviceType;
    int64_t serialNumber = 0;
    std::string deviceName;
    double firmwareVersion = 0;
    std::string link;
    std::string address;
    int64_t port = 0;
    std::vector<std::string> channelNames;
    std::vector<int64_t> channelAddresses;
    std::vector<double> rangeVolts;
    std::vector<int64_t> rangeGainIndex;
    bool raw = false;
    double requestedScanRate = 0;
    double resolvedScanRate = 0;
    int64_t scansPerRead = 0;
    bool defaultCalibration = false;
    std::string startTimeUtc;
    int64_t startMonotonicNs = 0;
};

class Hdf5Recorder {
public:
    // Creates path (replacing a file there), writes the metadata and enters
    // single-writer mode. Raises std::runtime_error naming what failed.
    Hdf5Recorder(const std::string& path, const RecordingInfo& info, bool compress);
    ~Hdf5Recorder();
    Hdf5Recorder(const Hdf5Recorder&) = delete;
    Hdf5Recorder& operator=(const Hdf5Recorder&) = delete;

    // Appends scans rows of the stream's values; skipped scans (every value
    // the library's dummy value) become NaN rows (0 for raw codes) and are
    // listed in /skipped.
    void Append(const double* values, int64_t scans);
    // Makes what was appended visible to readers.
    void Flush();
    // Closes the file, then writes the end attributes into it (readers see
    // them once they open the file again).
    void Finish(int endingCode, const std::string& endingName);

    int64_t Scans() const { return scans_; }
    int64_t Skipped() const { return skipped_; }

private:
    void AppendSkippedRun(int64_t first, int64_t count);
    void Close();

    std::string path_;
    int channels_;
    bool raw_;
    hid_t file_ = -1;
    hid_t data_ = -1;
    hid_t skippedRuns_ = -1;
    int64_t scans_ = 0;
    int64_t skipped_ = 0;
    int64_t runs_ = 0;
    int64_t lastRunFirst_ = -1;  // the run in /skipped that a next skipped scan may extend
    int64_t lastRunCount_ = 0;
    std::vector<double> volts_;
    std::vector<uint16_t> codes_;
};

}  // namespace dqxcli
