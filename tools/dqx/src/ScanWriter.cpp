/*
 * Writes scans as CSV or JSON-lines text to a file or to standard output. The constructor opens
 * the target, then either writes the CSV comment lines and header at once or prebuilds the JSON
 * key prefixes. WriteScans formats a whole batch into the reused chunk_ buffer and hands it to
 * WriteAll, which loops until every byte is out or a write fails. A scan whose values all equal
 * DQX_DUMMY_VALUE is written with its time, empty or null fields, and is counted in the result.
 */
#include "ScanWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Json.h"
#include "TevorakM.h"

namespace dqxcli {

// "-" becomes the empty path, which leaves fd_ on standard output and ownsFd_ false, so the
// destructor never closes standard output.
ScanWriter::ScanWriter(const std::string& path, const std::vector<std::string>& columns,
                       ScanFormat format, const std::vector<std::string>& comments)
    : fd_(STDOUT_FILENO), ownsFd_(false), path_(path == "-" ? "" : path), format_(format) {
    if (!path_.empty()) {
        // O_TRUNC replaces an existing file instead of appending to it, and O_CLOEXEC keeps the
        // descriptor out of any child process.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        ownsFd_ = true;
    }
    if (format_ == ScanFormat::kJsonLines) {
        // jsonKeys_[0] opens the object with the time key, and entry c + 1 holds the key of column
        // c, so a row alternates these prefixes with numbers. Column names go through JsonText,
        // unlike the fixed time key.
        jsonKeys_.push_back("{\"time_s\":");
        for (const std::string& column : columns)
            jsonKeys_.push_back("," + JsonText(Json::Value(column)) + ":");
        // JSON lines has no header, so comments are not written in this format.
        return;
    }
    std::string header;
    for (const std::string& comment : comments) header += "# " + comment + "\n";
    header += "time_s";
    for (const std::string& column : columns) header += "," + column;
    WriteAll(header + "\n");
}

ScanWriter::~ScanWriter() {
    if (ownsFd_) ::close(fd_);
}

bool ScanWriter::IsSkippedScan(const double* scan, int channels) {
    for (int c = 0; c < channels; ++c)
        if (scan[c] != DQX_DUMMY_VALUE) return false;
    return true;
}

int64_t ScanWriter::WriteScans(const double* values, int scans, int channels, int64_t firstScan,
                               double scanRate) {
    chunk_.clear();
    int64_t skipped = 0;
    const bool json = format_ == ScanFormat::kJsonLines;
    char number[40];
    for (int s = 0; s < scans; ++s) {
        // Values are interleaved scan by scan, so scan s starts at s * channels. The size_t casts
        // keep that product out of int arithmetic.
        const double* scan = values + static_cast<size_t>(s) * static_cast<size_t>(channels);
        const bool gap = IsSkippedScan(scan, channels);
        skipped += gap;
        // The time comes from the absolute scan number: with firstScan 1000, s 2 and scanRate 500,
        // the row's time is 1002 / 500 = 2.004000.
        std::snprintf(number, sizeof(number), "%.6f",
                      static_cast<double>(firstScan + s) / scanRate);
        if (json) chunk_ += jsonKeys_[0];
        chunk_ += number;
        for (int c = 0; c < channels; ++c) {
            chunk_ += json ? jsonKeys_[static_cast<size_t>(c) + 1] : ",";
            // A skipped scan still gets one separator per channel, so its CSV row reads like
            // "2.004000,," and its JSON values are null.
            if (gap) {
                if (json) chunk_ += "null";
                continue;
            }
            if (json && !std::isfinite(scan[c])) {
                chunk_ += "null";  // JSON has no NaN or infinity
                continue;
            }
            std::snprintf(number, sizeof(number), "%.9g", scan[c]);
            chunk_ += number;
        }
        chunk_ += json ? "}\n" : "\n";
    }
    WriteAll(chunk_);
    return skipped;
}

void ScanWriter::WriteAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;  // a Ctrl-C must not cut a row
        // A zero-byte write also counts as a failure, so the loop cannot spin without making
        // progress.
        if (n <= 0)
            throw std::runtime_error("cannot write " + (path_.empty() ? "standard output" : path_) +
                                     ": " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

}  // namespace dqxcli
