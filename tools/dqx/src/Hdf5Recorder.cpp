/*
 * Writes a stream recording to an HDF5 file that other processes can read while it grows. The
 * constructor creates the file, the data and skipped-run tables and every root attribute, then
 * enters single-writer mode, after which no new attribute may be made. Append converts each read's
 * scans, marking skipped ones as NaN or 0, records runs of skipped scans and grows both tables;
 * Flush makes this visible to readers. Finish flushes and closes the file, then reopens it outside
 * single-writer mode to rewrite the four end attributes. It leaves every identifier at -1, so
 * later calls do nothing.
 */
#include "Hdf5Recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "ScanWriter.h"

namespace dqxcli {

namespace {
// The deflate level used when compression is asked for; it applies to the data table only.
constexpr int kDeflateLevel = 4;
// About 64 KiB of float64 values per chunk: large enough for the disk, small
// enough that a reader sees a slow stream's scans soon.
constexpr int64_t kChunkValues = 8192;
// The skipped table has two int64 columns, so one chunk holds 256 runs.
constexpr int64_t kSkippedChunkRows = 256;
// How long ReopenForWriting retries a locked file before it opens the file without locking.
constexpr auto kLockWait = std::chrono::milliseconds(500);

// Releases an HDF5 identifier with the call its kind needs.
class Handle {
public:
    // close is the HDF5 release call that matches the kind of id, such as H5Sclose for a
    // dataspace; a negative id is never released.
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    // Moving leaves the source at -1, so exactly one Handle releases the id; StringType returns
    // its Handle this way.
    Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return id_; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// HDF5 calls report failure as a negative id. This turns one into an exception naming the file and
// the step, and passes a good id through.
hid_t Must(hid_t id, const std::string& path, const char* what) {
    if (id < 0) throw std::runtime_error("cannot write " + path + ": " + what + " failed");
    return id;
}

// The unused int parameter keeps this overload apart from the id overload, as herr_t and hid_t are
// both integer types.
void Must(herr_t status, const std::string& path, const char* what, int) {
    if (status < 0) throw std::runtime_error("cannot write " + path + ": " + what + " failed");
}

// A variable-length UTF-8 string type; a value of it is written from a const char* pointer, not
// from the characters themselves.
Handle StringType(const std::string& path) {
    Handle type(Must(H5Tcopy(H5T_C_S1), path, "a string type"), H5Tclose);
    Must(H5Tset_size(type.get(), H5T_VARIABLE), path, "a string type", 0);
    Must(H5Tset_cset(type.get(), H5T_CSET_UTF8), path, "a string type", 0);
    return type;
}

// One attribute of the root group: a scalar or a 1-D array of count values.
void WriteAttribute(hid_t file, const std::string& path, const char* name, hid_t fileType,
                    hid_t memoryType, const void* values, hsize_t count, bool array) {
    // A scalar space holds one value; the one-dimensional space holds count elements.
    Handle space(
        Must(array ? H5Screate_simple(1, &count, nullptr) : H5Screate(H5S_SCALAR), path, name),
        H5Sclose);
    Handle attribute(
        Must(H5Acreate2(file, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT), path, name),
        H5Aclose);
    // Data is read through memoryType while the file keeps fileType, for example native int64 in
    // memory stored as little-endian int64.
    Must(H5Awrite(attribute.get(), memoryType, values), path, name, 0);
}

void WriteText(hid_t file, const std::string& path, const char* name, const std::string& text) {
    Handle type = StringType(path);
    const char* value = text.c_str();
    // The address of the pointer is passed, as variable-length strings are written from an array
    // of char pointers.
    WriteAttribute(file, path, name, type.get(), type.get(), &value, 1, false);
}

void WriteTexts(hid_t file, const std::string& path, const char* name,
                const std::vector<std::string>& texts) {
    Handle type = StringType(path);
    std::vector<const char*> values;
    // Pointers into texts, which stay alive until the attribute is written.
    for (const std::string& text : texts) values.push_back(text.c_str());
    WriteAttribute(file, path, name, type.get(), type.get(), values.data(), values.size(), true);
}

void WriteInteger(hid_t file, const std::string& path, const char* name, int64_t value) {
    WriteAttribute(file, path, name, H5T_STD_I64LE, H5T_NATIVE_INT64, &value, 1, false);
}

void WriteIntegers(hid_t file, const std::string& path, const char* name,
                   const std::vector<int64_t>& values) {
    WriteAttribute(file, path, name, H5T_STD_I64LE, H5T_NATIVE_INT64, values.data(), values.size(),
                   true);
}

void WriteNumber(hid_t file, const std::string& path, const char* name, double value) {
    WriteAttribute(file, path, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value, 1, false);
}

void WriteNumbers(hid_t file, const std::string& path, const char* name,
                  const std::vector<double>& values) {
    WriteAttribute(file, path, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.data(),
                   values.size(), true);
}

// Changes the value of an attribute made when the file was created (the
// single-writer mode allows no new ones).
void Rewrite(hid_t file, const std::string& path, const char* name, hid_t memoryType,
             const void* value) {
    // Opening by name fails if the constructor did not create the attribute.
    Handle attribute(Must(H5Aopen(file, name, H5P_DEFAULT), path, name), H5Aclose);
    Must(H5Awrite(attribute.get(), memoryType, value), path, name, 0);
}

// An extendible 2-D dataset of columns columns, chunked by chunkRows rows.
hid_t MakeTable(hid_t file, const std::string& path, const char* name, hid_t type, int columns,
                hsize_t chunkRows, bool compress) {
    // Starts with 0 rows. Rows are unlimited and the column count is fixed, which HDF5 allows only
    // with a chunked layout.
    const hsize_t dims[2] = {0, static_cast<hsize_t>(columns)};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, static_cast<hsize_t>(columns)};
    const hsize_t chunk[2] = {chunkRows, static_cast<hsize_t>(columns)};
    Handle space(Must(H5Screate_simple(2, dims, maxDims), path, name), H5Sclose);
    Handle properties(Must(H5Pcreate(H5P_DATASET_CREATE), path, name), H5Pclose);
    Must(H5Pset_chunk(properties.get(), 2, chunk), path, name, 0);
    if (compress) {
        // Shuffle is added before deflate, so bytes are regrouped before they are compressed.
        Must(H5Pset_shuffle(properties.get()), path, "the shuffle filter", 0);
        Must(H5Pset_deflate(properties.get(), kDeflateLevel), path, "the deflate filter", 0);
    }
    // The caller owns the returned id; Hdf5Recorder closes it in Close.
    return Must(
        H5Dcreate2(file, name, type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT), path,
        name);
}

// Writes rows rows of memory (of memoryType) at row first of a 2-D dataset,
// growing it to first + rows rows first.
void WriteRows(hid_t dataset, const std::string& path, hid_t memoryType, const void* memory,
               int64_t first, int64_t rows, int columns) {
    // Example: first 100, rows 50 and columns 4 grow the dataset to 150 x 4 and select rows 100 to
    // 149.
    const hsize_t size[2] = {static_cast<hsize_t>(first + rows), static_cast<hsize_t>(columns)};
    Must(H5Dset_extent(dataset, size), path, "growing a dataset", 0);
    // The space is fetched after the extent change, so the selection can reach the new rows.
    Handle fileSpace(Must(H5Dget_space(dataset), path, "a dataset's space"), H5Sclose);
    const hsize_t start[2] = {static_cast<hsize_t>(first), 0};
    const hsize_t count[2] = {static_cast<hsize_t>(rows), static_cast<hsize_t>(columns)};
    Must(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr), path,
         "selecting rows", 0);
    // A rows x columns memory space, so memory must hold rows times columns values packed row by
    // row.
    Handle memorySpace(Must(H5Screate_simple(2, count, nullptr), path, "rows"), H5Sclose);
    Must(H5Dwrite(dataset, memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, memory),
         path, "writing rows", 0);
}
// Opens the closed recording again to write its end. A reader that holds
// the file open also holds its lock; after a short wait the lock is passed
// over, as a reader in single-writer mode copes with the file changing.
hid_t ReopenForWriting(const std::string& path) {
    Handle access(Must(H5Pcreate(H5P_FILE_ACCESS), path, "file access"), H5Pclose);
    // The same format bounds as at creation.
    Must(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path,
         "the file format", 0);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    // Retries every 20 ms until kLockWait has passed.
    for (;;) {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get());
        if (file >= 0) return file;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Turns off file locking for one last attempt; if that fails, it throws.
    Must(H5Pset_file_locking(access.get(), false, true), path, "file locking", 0);
    return Must(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get()), path,
                "opening the file to write its end");
}
}  // namespace

Hdf5Recorder::Hdf5Recorder(const std::string& path, const RecordingInfo& info, bool compress)
    : path_(path), channels_(static_cast<int>(info.channelNames.size())), raw_(info.raw) {
    // Failures are reported through the exceptions below, not printed by the library.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    try {
        // Single-writer mode needs the newest file format.
        Handle access(Must(H5Pcreate(H5P_FILE_ACCESS), path_, "file access"), H5Pclose);
        Must(H5Pset_libver_bounds(access.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), path_,
             "the file format", 0);
        file_ = Must(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), path_,
                     "creating the file");
        // Rows per data chunk: 8192 values divided among the channels, with at least 64 rows. So 4
        // channels give 2048 rows and 200 channels give 64, while max(1, ...) keeps zero channels
        // from dividing by zero.
        const hsize_t rows =
            static_cast<hsize_t>(std::max<int64_t>(64, kChunkValues / std::max(1, channels_)));
        // Raw codes are stored as little-endian uint16 and volts as little-endian float64.
        data_ = MakeTable(file_, path_, "data", raw_ ? H5T_STD_U16LE : H5T_IEEE_F64LE, channels_,
                          rows, compress);
        skippedRuns_ =
            MakeTable(file_, path_, "skipped", H5T_STD_I64LE, 2, kSkippedChunkRows, false);

        // Every attribute must exist before single-writer mode starts, including the end
        // attributes written below with their running values.
        WriteText(file_, path_, "format", "dqx-recording");
        WriteInteger(file_, path_, "format_version", 1);
        WriteText(file_, path_, "library_version", info.libraryVersion);
        WriteText(file_, path_, "writer", info.writer);
        WriteText(file_, path_, "device_type", info.deviceType);
        WriteInteger(file_, path_, "serial_number", info.serialNumber);
        WriteText(file_, path_, "device_name", info.deviceName);
        WriteNumber(file_, path_, "firmware_version", info.firmwareVersion);
        WriteText(file_, path_, "link", info.link);
        WriteText(file_, path_, "address", info.address);
        WriteInteger(file_, path_, "port", info.port);
        WriteTexts(file_, path_, "channel_names", info.channelNames);
        WriteIntegers(file_, path_, "channel_addresses", info.channelAddresses);
        WriteNumbers(file_, path_, "range_volts", info.rangeVolts);
        WriteIntegers(file_, path_, "range_gain_index", info.rangeGainIndex);
        WriteText(file_, path_, "units", raw_ ? "code" : "V");
        WriteNumber(file_, path_, "requested_scan_rate", info.requestedScanRate);
        WriteNumber(file_, path_, "resolved_scan_rate", info.resolvedScanRate);
        WriteInteger(file_, path_, "scans_per_read", info.scansPerRead);
        WriteText(file_, path_, "calibration_source",
                  info.defaultCalibration ? "defaults" : "device");
        // 203 when default calibration is used, else 0.
        WriteInteger(file_, path_, "calibration_warning_code", info.defaultCalibration ? 203 : 0);
        WriteText(file_, path_, "start_time_utc", info.startTimeUtc);
        WriteInteger(file_, path_, "start_monotonic_ns", info.startMonotonicNs);
        // The end, as a reader sees it while the recording runs.
        WriteInteger(file_, path_, "scans_written", 0);
        WriteInteger(file_, path_, "skipped_scans", 0);
        // ending_code -1 and ending_name "running" mark a recording that has not finished; Finish
        // replaces these and the two counts.
        WriteInteger(file_, path_, "ending_code", -1);
        WriteText(file_, path_, "ending_name", "running");

        // From here on, no attribute can be created.
        Must(H5Fstart_swmr_write(file_), path_, "entering single-writer mode", 0);
    } catch (...) {
        // Releases whatever was opened before the failure; the members start at -1, so unopened
        // ones are skipped.
        Close();
        throw;
    }
}

Hdf5Recorder::~Hdf5Recorder() {
    Close();
}

void Hdf5Recorder::Close() {
    // Datasets are closed before their file. Resetting to -1 makes a second Close, such as the
    // destructor's after Finish, do nothing.
    if (data_ >= 0) H5Dclose(data_);
    if (skippedRuns_ >= 0) H5Dclose(skippedRuns_);
    if (file_ >= 0) H5Fclose(file_);
    data_ = skippedRuns_ = file_ = -1;
}

void Hdf5Recorder::Append(const double* values, int64_t scans) {
    // Does nothing once file_ is -1, that is after Finish.
    if (scans <= 0 || file_ < 0) return;
    const size_t count = static_cast<size_t>(scans) * static_cast<size_t>(channels_);
    int64_t runFirst = -1, runCount = 0;
    // The conversion buffers are members, resized on each call so their storage is reused across
    // reads.
    if (raw_)
        codes_.resize(count);
    else
        volts_.resize(count);
    for (int64_t s = 0; s < scans; ++s) {
        const size_t row = static_cast<size_t>(s) * static_cast<size_t>(channels_);
        const bool skipped = ScanWriter::IsSkippedScan(values + row, channels_);
        for (int c = 0; c < channels_; ++c) {
            const double value = values[row + static_cast<size_t>(c)];
            // Raw values are clamped to 0..65535 and truncated to a code; a skipped scan becomes
            // 0, or NaN for volts.
            if (raw_)
                codes_[row + static_cast<size_t>(c)] =
                    skipped ? 0 : static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
            else
                volts_[row + static_cast<size_t>(c)] =
                    skipped ? std::numeric_limits<double>::quiet_NaN() : value;
        }
        if (!skipped) continue;
        ++skipped_;
        // runFirst counts scans from the recording's start (scans_ + s). A skipped scan right
        // after the current run extends it; otherwise the run is passed on and a new one begins.
        // Example: with scans_ 100 and skipped scans at s 3, 4, 5 and 8, the runs are (103, 3) and
        // (108, 1).
        if (runFirst >= 0 && runFirst + runCount == scans_ + s) {
            ++runCount;
        } else {
            if (runFirst >= 0) AppendSkippedRun(runFirst, runCount);
            runFirst = scans_ + s;
            runCount = 1;
        }
    }
    // The read's last run is passed on even when it ends at the read's last scan; AppendSkippedRun
    // joins it to the next read's first run when the two touch.
    if (runFirst >= 0) AppendSkippedRun(runFirst, runCount);
    // Every scan of the read is written in one call at row scans_, and only then does scans_
    // advance.
    if (raw_)
        WriteRows(data_, path_, H5T_NATIVE_UINT16, codes_.data(), scans_, scans, channels_);
    else
        WriteRows(data_, path_, H5T_NATIVE_DOUBLE, volts_.data(), scans_, scans, channels_);
    scans_ += scans;
}

// Runs arrive in increasing order, and only a run starting where the last stored one ended is
// merged. Example: a stored run (108, 2) ends at scan 110, so a new run (110, 3) rewrites that row
// as (108, 5) instead of adding a row.
void Hdf5Recorder::AppendSkippedRun(int64_t first, int64_t count) {
    // A run that goes on from the previous read's last scan extends its row.
    if (runs_ > 0 && lastRunFirst_ + lastRunCount_ == first) {
        lastRunCount_ += count;
        const int64_t row[2] = {lastRunFirst_, lastRunCount_};
        WriteRows(skippedRuns_, path_, H5T_NATIVE_INT64, row, runs_ - 1, 1, 2);
        return;
    }
    const int64_t row[2] = {first, count};
    // Otherwise a new row is appended at index runs_ and becomes the run a later one may extend.
    WriteRows(skippedRuns_, path_, H5T_NATIVE_INT64, row, runs_, 1, 2);
    ++runs_;
    lastRunFirst_ = first;
    lastRunCount_ = count;
}

void Hdf5Recorder::Flush() {
    // The local scope flushes this file only; in single-writer mode, flushing is what lets readers
    // see the appended rows.
    if (file_ >= 0) Must(H5Fflush(file_, H5F_SCOPE_LOCAL), path_, "flushing", 0);
}

void Hdf5Recorder::Finish(int endingCode, const std::string& endingName) {
    // A second Finish, or one after Close, does nothing.
    if (file_ < 0) return;
    Flush();
    Close();
    // A value written in single-writer mode lands past the end of file that
    // readers know, so they fail to read it until the writer closes. The end
    // is written after a close instead: readers then see the running values
    // or, once the file is closed again, the final ones, never half of them.
    const hid_t file = ReopenForWriting(path_);
    // Widened to int64_t because the attribute is written from memory as native int64.
    const int64_t code = endingCode;
    try {
        // scans_ and skipped_ are members, so they keep their values after Close.
        Rewrite(file, path_, "scans_written", H5T_NATIVE_INT64, &scans_);
        Rewrite(file, path_, "skipped_scans", H5T_NATIVE_INT64, &skipped_);
        Rewrite(file, path_, "ending_code", H5T_NATIVE_INT64, &code);
        Handle type = StringType(path_);
        const char* name = endingName.c_str();
        Rewrite(file, path_, "ending_name", type.get(), &name);
    } catch (...) {
        // Closes the reopened file before the error goes on.
        H5Fclose(file);
        throw;
    }
    // A failure to close is reported like the other steps.
    Must(H5Fclose(file), path_, "closing the file", 0);
}

}  // namespace dqxcli
