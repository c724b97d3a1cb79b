// Records a stream into an HDF5 file from a thread of its own, so that a disk
// that stalls does not hold up the stream's reads: the reading thread hands
// over copies of its blocks, the writer thread appends them and flushes at
// least once a second so that readers of the file see the scans. The queue
// between them is bounded; when it is full the reading thread waits (the
// device then buffers, and a stream that overflows there records its skipped
// scans as such).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Hdf5Recorder.h"

namespace dqxcli {

class RecordingWriter {
public:
    // Creates the file (see Hdf5Recorder) and starts the writer thread.
    RecordingWriter(const std::string& path, const RecordingInfo& info, bool compress,
                    size_t maxQueuedBytes = kDefaultMaxQueuedBytes);
    // Finishes a recording not finished yet with the ending "unfinished".
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Queues scans scans of the stream; returns how many of them were skipped
    // scans. Raises std::runtime_error once the writer has failed.
    int64_t WriteScans(const double* values, int scans);
    // Writes everything queued and the end attributes, and closes the file.
    // Raises std::runtime_error if anything could not be written.
    void Finish(int endingCode, const std::string& endingName);

    static constexpr size_t kDefaultMaxQueuedBytes = size_t{256} << 20;

private:
    void Run();

    Hdf5Recorder recorder_;
    const int channels_;
    const size_t maxQueuedBytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<double>> queue_;
    size_t queuedBytes_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    std::string failure_;  // what went wrong in the writer thread
    std::thread thread_;
};

}  // namespace dqxcli
