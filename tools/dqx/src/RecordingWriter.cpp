/*
 * Implements the bounded hand-off. WriteScans copies a block on the reading thread, counts its
 * skipped scans and queues it under mutex_. Run, on the writer thread, takes the whole queue and
 * appends and flushes outside the lock. Finish sets stopping_, joins the thread and writes the
 * ending, then rethrows any failure the thread stored in failure_.
 */
#include "RecordingWriter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "ScanWriter.h"

namespace dqxcli {

namespace {
// This is both the longest wait in Run and the least time between two flushes.
constexpr auto kFlushInterval = std::chrono::milliseconds(500);
}  // namespace

RecordingWriter::RecordingWriter(const std::string& path, const RecordingInfo& info, bool compress,
                                 size_t maxQueuedBytes)
    : recorder_(path, info, compress),
      channels_(static_cast<int>(info.channelNames.size())),
      maxQueuedBytes_(maxQueuedBytes),
      thread_([this] { Run(); }) {}

RecordingWriter::~RecordingWriter() {
    try {
        // Returns at once if Finish already ran.
        Finish(-1, "unfinished");
    } catch (...) {
        // Nothing more can be reported from here; the file holds what was written.
    }
}

int64_t RecordingWriter::WriteScans(const double* values, int scans) {
    if (scans <= 0) return 0;
    const size_t count = static_cast<size_t>(scans) * static_cast<size_t>(channels_);
    int64_t skipped = 0;
    for (int s = 0; s < scans; ++s)
        skipped += ScanWriter::IsSkippedScan(
            values + static_cast<size_t>(s) * static_cast<size_t>(channels_), channels_);
    std::vector<double> block(values, values + count);
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits while the queued bytes are at or over the limit. An empty queue always takes one
    // block, so a block larger than maxQueuedBytes_ still goes through. A stored failure also ends
    // the wait.
    changed_.wait(lock, [&] {
        return !failure_.empty() || queue_.empty() || queuedBytes_ < maxQueuedBytes_;
    });
    if (!failure_.empty()) throw std::runtime_error(failure_);
    queuedBytes_ += count * sizeof(double);
    queue_.push_back(std::move(block));
    changed_.notify_all();
    return skipped;
}

void RecordingWriter::Finish(int endingCode, const std::string& endingName) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call, including the destructor's, returns here without rethrowing; only the
        // first call joins the thread.
        if (finished_) return;
        finished_ = true;
        stopping_ = true;
        changed_.notify_all();
    }
    // The join happens outside the lock because Run needs mutex_ to finish.
    if (thread_.joinable()) thread_.join();
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure = failure_;
    }
    // The end is written even after a failed append, so the file says how far it got.
    recorder_.Finish(failure.empty() ? endingCode : -1,
                     failure.empty() ? endingName : "not written: " + failure);
    if (!failure.empty()) throw std::runtime_error(failure);
}

void RecordingWriter::Run() {
    auto lastFlush = std::chrono::steady_clock::now();
    bool unflushed = false;
    for (;;) {
        std::deque<std::vector<double>> blocks;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, kFlushInterval,
                              [this] { return stopping_ || !queue_.empty(); });
            // Taking the whole queue and zeroing queuedBytes_ frees room at once, so WriteScans
            // can queue more while these blocks are written.
            blocks.swap(queue_);
            queuedBytes_ = 0;
            stopping = stopping_;
            changed_.notify_all();
        }
        try {
            for (const std::vector<double>& block : blocks)
                recorder_.Append(block.data(),
                                 static_cast<int64_t>(block.size()) / std::max(1, channels_));
            unflushed = unflushed || !blocks.empty();
            const auto now = std::chrono::steady_clock::now();
            // When stopping, anything unflushed is flushed at once rather than waiting for the
            // interval.
            if (unflushed && (stopping || now - lastFlush >= kFlushInterval)) {
                recorder_.Flush();
                lastFlush = now;
                unflushed = false;
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = e.what();
            changed_.notify_all();
            return;
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = "an unknown failure";
            changed_.notify_all();
            return;
        }
        // stopping was read in the same locked step as the last swap, so every block queued before
        // Finish has been written by now.
        if (stopping) return;
    }
}

}  // namespace dqxcli
