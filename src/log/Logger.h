#ifndef DQX_LOG_LOGGER_H
#define DQX_LOG_LOGGER_H

#include <atomic>
#include <boost/circular_buffer.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "api/TevorakM.h"

#include "log/LogRecord.h"
#include "log/PacketInterpreter.h"

namespace dqx {

class LibraryConfigurations;

// The process-wide debug log. Callers queue records in a bounded ring buffer;
// one writer thread writes them to the log file, so logging never waits for
// the disk. The writer ends itself when idle and is started again by the next
// GetInstance.
class Logger {
public:
    enum Mode { kModeNever = 1, kModeContinuous = 2, kModeOnError = 3 };

    // Capacity beyond which the ring buffer cannot be resized.
    static constexpr long long kMaxBufferCapacity = 357913941;

    static std::shared_ptr<Logger> GetInstance();
    static void SetRegisterLookup(RegisterLookup lookup);
    static const char* LevelName(int level);

    explicit Logger(std::string defaultPath);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void Log(int level, const std::string& text);
    void LogForDevice(int level, const std::string& text, int handle);
    void LogFormatted(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogFormattedForDevice(int level, int handle, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Direction 1 is "send", 0 "recv". The note, when not empty, precedes the dump.
    void LogPacket(int handle, int direction, const uint8_t* bytes, int length,
                   const std::string& note = std::string());
    void LogStreamPacket(int handle, int direction, const uint8_t* bytes, int length,
                         const std::string& note = std::string());

    // Whether a record of this level would be queued now.
    bool WouldLog(int level) const {
        return mode_.load(std::memory_order_relaxed) != kModeNever &&
               level >= level_.load(std::memory_order_relaxed);
    }

    // The file is opened by the writer's next flush; "default" means the
    // platform's log file.
    void SetFilePath(const std::string& path);
    // The platform's log file, which "default" stands for; also requested.
    void SetDefaultPath(const std::string& path);
    std::string GetFilePath() const;
    // 0 file open and good, 202 not writable, 204 no file open.
    // What a log call reports: nothing is written while the mode is "never",
    // whatever file an earlier mode had open.
    int GetWriterState() const {
        return mode_.load() == kModeNever ? DQXE_LOG_FILE_NOT_OPEN : writerState_.load();
    }
    // Empties the open file; raises DQXE_LOG_FILE_NOT_WRITABLE when that fails.
    void ResetFile();

    // Copies of the logging settings.
    void SetLevel(int level) { level_.store(level); }
    void SetMode(int mode);
    void SetFileMaxSize(int size) { fileMaxSize_.store(size); }
    void SetBufferMaxSize(int size) { bufferMaxSize_.store(size); }
    void SetSleepTimeMs(int ms) { sleepTimeMs_.store(ms); }
    void SetInterpretPackets(bool on) { interpretPackets_.store(on); }
    void ReadSettings(const LibraryConfigurations& settings);
    void RegisterSettingHooks(LibraryConfigurations& settings);

    // Starts the writer unless it runs, the mode is never, or the logger stopped.
    void StartWriter();
    bool IsWriterRunning() const { return running_.load(); }
    // Stops and joins the writer, writing out what is still due. Later records
    // are dropped.
    void Shutdown();
    // Writes what is due on the calling thread; on return every record queued
    // before the call that the mode lets through is in the file, including
    // any the writer thread had already taken.
    void Flush();

    // Records overwritten so far because the buffer was full.
    uint64_t OverflowCount() const;
    size_t QueuedCount() const;
    const PacketInterpreter& Interpreter() const { return interpreter_; }

private:
    void Queue(LogRecord record);
    void QueueFormatted(int level, int handle, const char* format, va_list args);
    void Run();
    bool ShouldFlushLocked() const;
    void EnsureFile();
    // (Re)opens the log file at openedPath_, under pathMutex_: never through a
    // symbolic link, only a regular file, emptied when truncate is set. On
    // failure the stream stays closed.
    void OpenFileLocked(bool truncate);
    void WritePending();
    void WriteRecord(const LogRecord& record);
    void DumpPacket(int level, int handle, int direction, const uint8_t* bytes, int length,
                    const std::string& note);
    void ResizeBufferIfNeeded();

    // Queue lock: the ring buffer, its counters and flags.
    mutable std::mutex queueMutex_;
    boost::circular_buffer<LogRecord> buffer_;
    uint64_t overflowCount_ = 0;
    bool errorQueued_ = false;
    bool versionLinePending_ = true;

    std::atomic<int> fileMaxSize_{50000};
    std::atomic<int> bufferMaxSize_{4000};
    std::atomic<int> level_{6};
    std::atomic<int> mode_{kModeNever};
    std::atomic<int> sleepTimeMs_{20};
    std::atomic<bool> interpretPackets_{true};

    // Path lock: the default, requested and opened paths and the file itself.
    mutable std::mutex pathMutex_;
    std::string defaultPath_;
    std::string requestedPath_;
    std::string openedPath_;
    std::ofstream file_;
    bool fileOpen_ = false;
    std::atomic<int> writerState_{204};

    // Held from taking records out of the buffer until they are written, so
    // that Flush never returns while the writer still holds some.
    std::mutex writeMutex_;

    // The writer thread.
    std::mutex threadMutex_;
    boost::thread writer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;

    PacketInterpreter interpreter_;
};

}  // namespace dqx

#endif
