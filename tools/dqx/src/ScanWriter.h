// Stream data as CSV: a header row, then one row per scan with its time in
// seconds from the first scan. Rows are written whole, a read's worth at a
// time, so that an interrupted stream leaves a file that ends with a complete
// row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dqxcli {

class CsvWriter {
public:
    // An empty path writes to standard output. Raises std::runtime_error when
    // the file cannot be created.
    CsvWriter(const std::string& path, const std::vector<std::string>& columns);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // scans scans of channels values each, the first being scan number firstScan.
    void WriteScans(const double* values, int scans, int channels, int64_t firstScan,
                    double scanRate);

private:
    void WriteAll(const std::string& text);

    int fd_;
    bool ownsFd_;
    std::string path_;
    std::string chunk_;
};

}  // namespace dqxcli
