#include "CsvWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace dqxcli {

CsvWriter::CsvWriter(const std::string& path, const std::vector<std::string>& columns)
    : fd_(STDOUT_FILENO), ownsFd_(false), path_(path) {
    if (!path.empty()) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        ownsFd_ = true;
    }
    std::string header = "time_s";
    for (const std::string& column : columns) header += "," + column;
    WriteAll(header + "\n");
}

CsvWriter::~CsvWriter() {
    if (ownsFd_) ::close(fd_);
}

void CsvWriter::WriteScans(const double* values, int scans, int channels, int64_t firstScan,
                           double scanRate) {
    chunk_.clear();
    char number[40];
    for (int s = 0; s < scans; ++s) {
        std::snprintf(number, sizeof(number), "%.6f",
                      static_cast<double>(firstScan + s) / scanRate);
        chunk_ += number;
        for (int c = 0; c < channels; ++c) {
            std::snprintf(number, sizeof(number), ",%.9g", values[s * channels + c]);
            chunk_ += number;
        }
        chunk_ += '\n';
    }
    WriteAll(chunk_);
}

void CsvWriter::WriteAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;  // a Ctrl-C must not cut a row
        if (n <= 0)
            throw std::runtime_error("cannot write " + (path_.empty() ? "standard output" : path_) +
                                     ": " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

}  // namespace dqxcli
