/*
 * Collects debug-log messages from any thread into a bounded ring buffer and writes them to a file
 * from a writer thread. Every logging call ends in Queue under queueMutex_. The writer started by
 * StartWriter wakes once per sleep period and asks ShouldFlushLocked whether anything is due.
 * Flush then opens or reopens the file through EnsureFile and writes a snapshot of the buffer
 * through WritePending, with file state under pathMutex_ and one writer at a time under
 * writeMutex_. Settings reach the logger through hooks holding weak pointers; the writer leaves
 * after an idle spell, GetInstance starts it again, and Shutdown stops it and writes what is left.
 */
#include "log/Logger.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "api/CallFrame.h"
#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "config/TextRules.h"
#include "platform/ForkSafety.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"

namespace dqx {

namespace {
// This is read with every packet dump and passed to the interpreter; it stays null until
// SetRegisterLookup stores one.
std::atomic<RegisterLookup> g_registerLookup{nullptr};

constexpr int kFormattedBufferSize = 1040;
// A log starts with the library's version, as the public header states it.
#define DQX_TEXT_OF(x) #x
// Two levels of macro make DQX_VERSION expand before it becomes text; a single # would give the
// macro's name instead.
#define DQX_TEXT(x) DQX_TEXT_OF(x)
constexpr const char* kVersionLine = "DQX version: " DQX_TEXT(DQX_VERSION);
#undef DQX_TEXT
#undef DQX_TEXT_OF
}  // namespace

void Logger::SetRegisterLookup(RegisterLookup lookup) {
    g_registerLookup.store(lookup);
}

// Only the listed numbers have names; any other level, negative ones included, prints as UNKNOWN
// LEVEL.
const char* Logger::LevelName(int level) {
    switch (level) {
        case 1:
            return "STREAM_PACKET";
        case 2:
            return "TRACE";
        case 4:
            return "DEBUG";
        case 6:
            return "INFO";
        case 7:
            return "PACKET";
        case 8:
            return "WARNING";
        case 9:
            return "USER";
        case 10:
            return "ERROR";
        case 12:
            return "FATAL";
        default:
            return "UNKNOWN LEVEL";
    }
}

std::shared_ptr<Logger> Logger::GetInstance() {
    std::shared_ptr<Logger> logger =
        std::static_pointer_cast<Logger>(SingletonRegistry::Instance().Get(Slot::Logger));
    if (!logger) {
        // The settings exist before the logger's creation lock is taken: creating
        // them may log, which comes back here.
        std::shared_ptr<LibraryConfigurations> settings = LibraryConfigurations::GetInstance();
        auto make = [] { return std::make_shared<Logger>(std::string()); };
        auto init = [&settings](const std::shared_ptr<Logger>& created) {
            created->RegisterSettingHooks(*settings);
            created->ReadSettings(*settings);
            created->SetDefaultPath(Platform::GetInstance()->GetLogPath());
        };
        // The registry's stop action holds only a weak pointer, so it neither keeps the logger
        // alive nor touches one already destroyed.
        auto stop = [](std::weak_ptr<Logger> weak) {
            return [weak] {
                if (std::shared_ptr<Logger> l = weak.lock()) l->Shutdown();
            };
        };
        std::lock_guard<std::recursive_mutex> creation(
            SingletonRegistry::Instance().CreationMutex(Slot::Logger));
        // The registry is read again under the creation lock, so two threads racing past the first
        // check create one logger between them.
        logger = std::static_pointer_cast<Logger>(SingletonRegistry::Instance().Get(Slot::Logger));
        if (!logger) {
            logger = make();
            // Registration comes before init: RegisterSettingHooks finds this logger in the
            // registry to build its weak pointer. A Log made from within init also gets this
            // logger back instead of making a second.
            SingletonRegistry::Instance().Register(Slot::Logger, logger, stop(logger));
            init(logger);
        }
    }
    // Every call restarts a writer that left after idling; StartWriter returns at once when one is
    // running.
    logger->StartWriter();
    return logger;
}

Logger::Logger(std::string defaultPath)
    : buffer_(4000), defaultPath_(std::move(defaultPath)), requestedPath_(defaultPath_) {}

Logger::~Logger() {
    Shutdown();
}

void Logger::RegisterSettingHooks(LibraryConfigurations& settings) {
    // The weak pointer stays empty unless this object is the registered logger. Hooks of a logger
    // that is gone or was never registered therefore do nothing.
    std::weak_ptr<Logger> weak;
    {
        std::shared_ptr<void> self = SingletonRegistry::Instance().Get(Slot::Logger);
        if (self.get() == this) weak = std::static_pointer_cast<Logger>(self);
    }
    auto intHook = [weak](void (Logger::*set)(int)) {
        return [weak, set](int32_t value) {
            if (std::shared_ptr<Logger> l = weak.lock()) ((*l).*set)(value);
        };
    };
    settings.AddIntPostChangeHook("DQX_DEBUG_LOG_FILE_MAX_SIZE", intHook(&Logger::SetFileMaxSize));
    settings.AddIntPostChangeHook("DQX_DEBUG_LOG_BUFFER_MAX_SIZE",
                                  intHook(&Logger::SetBufferMaxSize));
    settings.AddIntPostChangeHook("DQX_DEBUG_LOG_LEVEL", intHook(&Logger::SetLevel));
    settings.AddIntPostChangeHook("DQX_DEBUG_LOG_MODE", intHook(&Logger::SetMode));
    settings.AddIntPostChangeHook("DQX_DEBUG_LOG_SLEEP_TIME_MS", intHook(&Logger::SetSleepTimeMs));
    settings.AddBoolPostChangeHook("DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS", [weak](bool value) {
        if (std::shared_ptr<Logger> l = weak.lock()) l->SetInterpretPackets(value);
    });
    // Values applied from a configuration file run no hooks: read them afresh.
    LibraryConfigurations* source = &settings;
    settings.AddFileAppliedHook("logger", [weak, source] {
        if (std::shared_ptr<Logger> l = weak.lock()) l->ReadSettings(*source);
    });
}

// This applies all six debug-log settings at once, both at creation and after a configuration file
// is applied.
void Logger::ReadSettings(const LibraryConfigurations& settings) {
    SetFileMaxSize(settings.GetInt("DQX_DEBUG_LOG_FILE_MAX_SIZE"));
    SetBufferMaxSize(settings.GetInt("DQX_DEBUG_LOG_BUFFER_MAX_SIZE"));
    SetLevel(settings.GetInt("DQX_DEBUG_LOG_LEVEL"));
    SetMode(settings.GetInt("DQX_DEBUG_LOG_MODE"));
    SetSleepTimeMs(settings.GetInt("DQX_DEBUG_LOG_SLEEP_TIME_MS"));
    SetInterpretPackets(settings.GetBool("DQX_DEBUG_LOG_SHOULD_INTERPRET_PACKETS"));
}

void Logger::SetMode(int mode) {
    mode_.store(mode);
}

void Logger::Log(int level, const std::string& text) {
    LogForDevice(level, text, LogRecord::kNoDevice);
}

void Logger::LogForDevice(int level, const std::string& text, int handle) {
    if (!WouldLog(level)) return;
    Queue(LogRecord{text, level, handle});
}

void Logger::LogFormatted(int level, const char* format, ...) {
    if (!WouldLog(level)) return;
    va_list args;
    va_start(args, format);
    QueueFormatted(level, LogRecord::kNoDevice, format, args);
    va_end(args);
}

void Logger::LogFormattedForDevice(int level, int handle, const char* format, ...) {
    if (!WouldLog(level)) return;
    va_list args;
    va_start(args, format);
    QueueFormatted(level, handle, format, args);
    va_end(args);
}

void Logger::QueueFormatted(int level, int handle, const char* format, va_list args) {
    char text[kFormattedBufferSize];  // longer texts are cut
    std::vsnprintf(text, sizeof(text), format, args);
    Queue(LogRecord{text, level, handle});
}

void Logger::LogPacket(int handle, int direction, const uint8_t* bytes, int length,
                       const std::string& note) {
    // The level test comes before Describe, so packets are not interpreted at all unless the
    // configured level is below DQX_WARNING. Stream packets need a level below DQX_TRACE.
    if (mode_.load() == kModeNever || level_.load() >= DQX_WARNING) return;
    DumpPacket(DQX_PACKET, handle, direction, bytes, length, note);
}

void Logger::LogStreamPacket(int handle, int direction, const uint8_t* bytes, int length,
                             const std::string& note) {
    if (mode_.load() == kModeNever || level_.load() >= DQX_TRACE) return;
    DumpPacket(DQX_STREAM_PACKET, handle, direction, bytes, length, note);
}

void Logger::DumpPacket(int level, int handle, int direction, const uint8_t* bytes, int length,
                        const std::string& note) {
    std::string text = interpreter_.Describe(level, direction, bytes, length, note,
                                             interpretPackets_.load(), g_registerLookup.load());
    Queue(LogRecord{std::move(text), level, handle});
}

void Logger::Queue(LogRecord record) {
    // stop_ is read before the lock, so messages arriving during Shutdown are dropped cheaply; the
    // mode is checked again under the lock.
    if (stop_.load()) return;
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (mode_.load() == kModeNever) return;
    // A record above DQX_USER lets the on-error mode write the whole buffer, earlier lower-level
    // records included.
    if (record.level > DQX_USER) errorQueued_ = true;
    if (buffer_.full()) ++overflowCount_;  // the oldest record is overwritten
    buffer_.push_back(std::move(record));
}

uint64_t Logger::OverflowCount() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return overflowCount_;
}

size_t Logger::QueuedCount() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return buffer_.size();
}

void Logger::SetDefaultPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    defaultPath_ = path;
    requestedPath_ = path;
}

void Logger::SetFilePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    // The new path takes effect at the next EnsureFile, which truncates the newly opened file.
    requestedPath_ = IsDefaultWord(path) ? defaultPath_ : path;
}

std::string Logger::GetFilePath() const {
    std::lock_guard<std::mutex> lock(pathMutex_);
    // Until a file has been opened, the path that will be opened.
    return openedPath_.empty() ? requestedPath_ : openedPath_;
}

void Logger::OpenFileLocked(bool truncate) {
    // A forked child writes into its parent's log, which it must not cut.
    if (ForkSafety::InForkedChild()) truncate = false;
    // clear drops the failure flags of the earlier stream, so good() afterwards reflects only this
    // open.
    if (file_.is_open()) file_.close();
    file_.clear();
    // Any truncation is done by this open, since the stream itself only appends.
    const int fd = RegularFile::OpenForWriting(openedPath_, 0666, truncate);
    if (fd < 0) return;  // the stream stays closed, which callers report
    // The stream opens the descriptor's own file, never the name again.
    file_.open("/proc/self/fd/" + std::to_string(fd), std::ios::out | std::ios::app);
    ::close(fd);
}

// This truncates the file last opened, not a newly requested path. fileOpen_ is set even when the
// open fails, and the failure is thrown as an int after it is stored in writerState_.
void Logger::ResetFile() {
    std::lock_guard<std::mutex> lock(pathMutex_);
    OpenFileLocked(true);
    fileOpen_ = true;
    if (!file_.is_open() || !file_.good()) {
        writerState_.store(DQXE_LOG_FILE_NOT_WRITABLE);
        throw static_cast<int>(DQXE_LOG_FILE_NOT_WRITABLE);
    }
    writerState_.store(DQXE_SUCCESS);
}

void Logger::StartWriter() {
    if (stop_.load() || mode_.load() == kModeNever) return;
    bool expected = false;
    // Only one caller gets past this while a writer runs; running_ is cleared again on every path
    // that starts no thread.
    if (!running_.compare_exchange_strong(expected, true)) return;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // Shutdown may have joined the writer in the meantime. Checking stop_ under threadMutex_
        // keeps a new writer from starting after that join.
        if (stop_.load()) {
            running_.store(false);
            return;
        }
        // A writer that ended on its own has finished, or is about to.
        if (writer_.joinable()) writer_.join();
        try {
            writer_ = boost::thread([this] { Run(); });
        } catch (...) {
            running_.store(false);
            return;
        }
    }
    // versionLinePending_ is cleared as it is read under the queue lock, so at most one caller
    // queues the version line, and only once a writer has started.
    bool versionLine = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        versionLine = versionLinePending_;
        versionLinePending_ = false;
    }
    if (versionLine) Log(DQX_INFO, kVersionLine);
}

void Logger::Shutdown() {
    // The empty lock of wakeMutex_ orders the stop with a writer that has checked its predicate
    // but not yet begun waiting, so the notification cannot be lost.
    stop_.store(true);
    { std::lock_guard<std::mutex> lock(wakeMutex_); }
    wake_.notify_all();
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (writer_.joinable()) writer_.join();
    }
    // Write out what is still due rather than lose it.
    try {
        // This runs after the join and writes whatever the writer's last cycle left in the buffer.
        Flush();
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(pathMutex_);
    if (file_.is_open()) file_.close();
}

void Logger::Flush() {
    // writeMutex_ allows one Flush at a time, so two snapshots are never interleaved in the file.
    // The queue lock is held only for the decision, not for the writing.
    std::lock_guard<std::mutex> write(writeMutex_);
    bool flush;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        flush = ShouldFlushLocked();
    }
    if (flush) {
        EnsureFile();
        WritePending();
    }
}

// In on-error mode nothing is written until an error is queued; then the whole buffer goes out.
// For example, DEBUG and INFO wait, an ERROR arrives, and all three are written in order.
bool Logger::ShouldFlushLocked() const {
    int mode = mode_.load();
    return !buffer_.empty() && mode != kModeNever && (mode != kModeOnError || errorQueued_);
}

void Logger::Run() {
    for (;;) {
        bool idling = false;
        std::chrono::steady_clock::time_point idleSince;
        while (!stop_.load()) {
            int sleepMs = sleepTimeMs_.load();
            // A sleep time below 1 ms counts as 1, so the loop never spins.
            if (sleepMs < 1) sleepMs = 1;
            // Each failure is reported on stderr and the loop goes on. A buffer size out of range
            // is therefore reported every cycle until the setting changes.
            try {
                bool flush;
                {
                    std::lock_guard<std::mutex> lock(queueMutex_);
                    flush = ShouldFlushLocked();
                }
                if (flush) {
                    Flush();
                    idling = false;
                } else {
                    // The writer leaves after more than 2*sleep+100 ms with nothing due; at a 100
                    // ms sleep that is over 300 ms idle.
                    auto now = std::chrono::steady_clock::now();
                    if (!idling) {
                        idling = true;
                        idleSince = now;
                    } else if (now - idleSince > std::chrono::milliseconds(2 * sleepMs + 100)) {
                        break;
                    }
                }
                ResizeBufferIfNeeded();
            } catch (int code) {
                std::fprintf(stderr, "Logger::LoggerRun(): caught %d\n", code);
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "Logger::LoggerRun(): caught std::bad_alloc&\n");
            } catch (const std::length_error&) {
                std::fprintf(stderr, "Logger error: caught std::length_error&\n");
            } catch (const boost::thread_resource_error& e) {
                ReportThreadResourceError(e.what());
            } catch (...) {
                std::fprintf(stderr, "Logger::LoggerRun(): caught an unknown exception\n");
            }
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // The writer sleeps one period but wakes at once when Shutdown sets stop_.
            wake_.wait_for(lock, std::chrono::milliseconds(sleepMs),
                           [this] { return stop_.load(); });
        }
        // running_ is cleared before the last check, so any StartWriter from here on can start a
        // new writer. The compare-exchange below lets this one resume only if none did.
        running_.store(false);
        if (stop_.load()) return;
        // A record queued while this writer was leaving would otherwise wait for
        // the next GetInstance: stay if one is due and no other writer started.
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!ShouldFlushLocked()) return;
        }
        bool expected = false;
        if (!running_.compare_exchange_strong(expected, true)) return;
    }
}

void Logger::ResizeBufferIfNeeded() {
    long long wanted = bufferMaxSize_.load();
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Nothing happens while the capacity already matches. A capacity below 0 or above
    // kMaxBufferCapacity throws, which Run reports.
    if (static_cast<long long>(buffer_.capacity()) == wanted) return;
    if (wanted < 0 || wanted > kMaxBufferCapacity)
        throw std::length_error("log buffer capacity out of range");
    // Shrinking keeps the oldest records that fit.
    buffer_.set_capacity(static_cast<size_t>(wanted));
}

void Logger::EnsureFile() {
    std::lock_guard<std::mutex> lock(pathMutex_);
    const std::string& resolved = requestedPath_;
    // The stream is kept only when the requested path is the one open and the stream is healthy. A
    // changed path or a failed stream reopens the file and truncates it.
    if (resolved == openedPath_ && fileOpen_ && file_.is_open() && file_.good()) {
        writerState_.store(DQXE_SUCCESS);
        return;
    }
    openedPath_ = resolved;
    OpenFileLocked(true);
    fileOpen_ = true;
    if (!file_.is_open() || !file_.good()) {
        // The warning goes out before the state says so: whoever sees the
        // state can find the warning already written.
        std::fprintf(stderr, "DQX Warning: Log file %s could not be opened for writing\n",
                     openedPath_.c_str());
        writerState_.store(DQXE_LOG_FILE_NOT_WRITABLE);
        return;
    }
    writerState_.store(DQXE_SUCCESS);
}

void Logger::WritePending() {
    // The buffer is copied and emptied under the lock and written to the file after it, so Queue
    // is never held up by file writes.
    std::vector<LogRecord> pending;
    uint64_t overflow;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        overflow = overflowCount_;
        pending.assign(buffer_.begin(), buffer_.end());
        buffer_.clear();
        errorQueued_ = false;
    }
    if (overflow != 0) {
        // The overflow notice is written first, at DQX_ERROR, ahead of the records that survived.
        WriteRecord(LogRecord{"Logger buffer overflow. " + std::to_string(overflow) +
                                  " log message(s) overwritten. "
                                  "Consider increasing DQX_DEBUG_LOG_BUFFER_MAX_SIZE or decreasing "
                                  "DQX_DEBUG_LOG_SLEEP_TIME_MS. (See DQX_WriteLibraryConfigS in "
                                  "TevorakM)",
                              DQX_ERROR, LogRecord::kNoDevice});
    }
    for (const LogRecord& record : pending) WriteRecord(record);
}

void Logger::WriteRecord(const LogRecord& record) {
    std::lock_guard<std::mutex> lock(pathMutex_);
    // fileOpen_ stays false until EnsureFile or ResetFile has tried an open; until then each
    // record only reports a failure to stderr.
    if (!fileOpen_) {
        writerState_.store(DQXE_LOG_FILE_NOT_OPEN);
        std::fprintf(stderr, "Log failure\n");
        return;
    }
    if (!file_.is_open() || !file_.good()) {
        writerState_.store(DQXE_LOG_FILE_NOT_WRITABLE);
        std::fprintf(stderr, "Log failure\n");
        return;
    }
    writerState_.store(DQXE_SUCCESS);
    // Records below the level are dropped here, so a level raised after queueing still applies; a
    // negative level is always written.
    if (record.level >= 0 && record.level < level_.load()) return;

    char stamp[30];
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // If strftime cannot fit the stamp, the line is written with an empty one.
    if (std::strftime(stamp, sizeof(stamp), "[%b %d %H:%M:%S %Y]", &local) == 0) stamp[0] = '\0';

    int maxSize = fileMaxSize_.load();
    // Past the size limit the file is truncated and restarted with a notice. A forked child skips
    // this and keeps appending to its parent's file.
    if (static_cast<long long>(file_.tellp()) > maxSize && !ForkSafety::InForkedChild()) {
        OpenFileLocked(true);
        if (file_.is_open() && file_.good()) {
            file_ << "***Log file truncated after exceeding log file max size of approximately "
                  << maxSize
                  << " characters, see the driver configurations section of TevorakM for more "
                     "info.***\n";
            file_.flush();
        } else {
            writerState_.store(DQXE_LOG_FILE_NOT_WRITABLE);
            return;
        }
    }

    file_ << stamp << ' ' << LevelName(record.level) << " - ";
    if (record.handle != LogRecord::kNoDevice) {
        char handle[24];
        // "% 3d" pads to three places, with a space for the sign. Handle 7 prints as "  7" and
        // 1234 as " 1234".
        std::snprintf(handle, sizeof(handle), "% 3d", record.handle);
        file_ << "handle " << handle << ": ";
    }
    file_ << record.message << '\n';
    file_.flush();
}

}  // namespace dqx
