// Stream data as text, one row per scan with its time in seconds from the
// first scan: CSV (comment lines starting with "# " that describe the stream,
// a header row, then the rows) or JSON lines (one object per scan, keys in
// the order of the channels). A skipped scan (the device's buffer overflowed
// and the library filled the gap) has empty CSV fields and JSON nulls, never
// a number. Rows are written whole, a read's worth at a time, so that an
// interrupted stream leaves a file that ends with a complete row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dqxcli {

enum class ScanFormat { kCsv, kJsonLines };

class ScanWriter {
public:
    // An empty path or "-" writes to standard output. comments go before the
    // CSV header, each after "# " (JSON lines has none). Raises
    // std::runtime_error when the file cannot be created.
    ScanWriter(const std::string& path, const std::vector<std::string>& columns, ScanFormat format,
               const std::vector<std::string>& comments);
    ~ScanWriter();
    ScanWriter(const ScanWriter&) = delete;
    ScanWriter& operator=(const ScanWriter&) = delete;

    // scans scans of channels values each, the first being scan number
    // firstScan. Returns how many of them were skipped scans.
    int64_t WriteScans(const double* values, int scans, int channels, int64_t firstScan,
                       double scanRate);

    // The library's mark for a skipped scan: every value of it is the dummy value.
    static bool IsSkippedScan(const double* scan, int channels);

private:
    void WriteAll(const std::string& text);

    int fd_;
    bool ownsFd_;
    std::string path_;
    ScanFormat format_;
    std::vector<std::string> jsonKeys_;  // "\"name\":" per column
    std::string chunk_;
};

}  // namespace dqxcli
