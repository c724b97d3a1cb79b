#include "devices/SignalWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "api/TevorakM.h"
#include "log/Logger.h"
#include "platform/ForkSafety.h"

namespace dqx {

namespace {
constexpr std::array<int, SignalWatch::kSignalCount> kSignals = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGTERM, SIGTSTP, SIGPIPE, SIGFPE, SIGSEGV};

// What the handler reads: plain lock-free atomics, which a handler may use.
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
std::atomic<int> g_writeFd{-1};
// The process that owns the thread: a forked child inherits the handler and
// the pipe but not the thread, and must not hand its signals to its parent.
std::atomic<int> g_ownerPid{0};
// Handlers between reading g_writeFd and finishing their write.
std::atomic<int> g_inHandler{0};
[[maybe_unused]] const bool g_forgetInChild = ForkSafety::OnChild(&SignalWatch::ForgetParentsWatch);

// How long Stop waits for a handler that is writing (they take microseconds).
constexpr int kHandlerDrainLimitMs = 1000;

// How long the thread that faulted waits for the devices to be closed.
constexpr int kFaultWaitLimitMs = 5000;

bool IsRaisedByTheFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
           signal == SIGABRT;
}

// A fault runs again as soon as its handler returns, now meeting the default
// action, before the watch's thread has closed anything. The faulting thread
// waits instead; the watch's thread, once the devices are closed, sends the
// signal again, which ends the process. Only poll and clock_gettime, both
// safe in a handler; bounded, so that a close that cannot finish still lets
// the process end.
void WaitForTheWatch() {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (elapsedMs >= kFaultWaitLimitMs) return;
        poll(nullptr, 0, static_cast<int>(kFaultWaitLimitMs - elapsedMs));
    }
}

[[noreturn]] void Raise(int code) {
    throw code;
}

std::string SignalName(int signal) {
    const char* name = strsignal(signal);
    return name ? std::string(name) : std::string("Unknown signal");
}

std::string ErrorText(int code) {
    return std::strerror(code);
}

std::string Address(void* address) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", address);
    return text;
}

void* HandlerAddress(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return reinterpret_cast<void*>(action.sa_sigaction);
    return reinterpret_cast<void*>(action.sa_handler);
}

bool WriteAll(int fd, int value) {
    for (;;) {
        const ssize_t written = write(fd, &value, sizeof(value));
        if (written == static_cast<ssize_t>(sizeof(value))) return true;
        if (written < 0 && errno == EINTR) continue;
        return false;
    }
}
}  // namespace

const std::array<int, SignalWatch::kSignalCount>& SignalWatch::Signals() {
    return kSignals;
}

SignalWatch::~SignalWatch() {
    Stop();
}

bool SignalWatch::IsInstalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return installed_;
}

void SignalWatch::GiveBackOwnDispositions() {
    // Only dispositions still the watch's: one the process set since is its own.
    for (int signal : kSignals) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == &SignalWatch::Handle) {
            struct sigaction standard;
            std::memset(&standard, 0, sizeof(standard));
            standard.sa_handler = SIG_DFL;
            sigemptyset(&standard.sa_mask);
            sigaction(signal, &standard, nullptr);
        }
    }
}

void SignalWatch::ForgetParentsWatch() {
    g_writeFd.store(-1);
    g_inHandler.store(0);
    g_ownerPid.store(0);
    GiveBackOwnDispositions();
}

void SignalWatch::ResetAllToDefault() {
    struct sigaction standard;
    std::memset(&standard, 0, sizeof(standard));
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal : kSignals) sigaction(signal, &standard, nullptr);
}

void SignalWatch::Handle(int signal) {
    const int savedErrno = errno;
    g_inHandler.fetch_add(1);
    ResetAllToDefault();
    const int fd = g_writeFd.load();
    const bool handedOver =
        fd >= 0 && g_ownerPid.load() == static_cast<int>(getpid()) && WriteAll(fd, signal);
    g_inHandler.fetch_sub(1);
    if (handedOver && IsRaisedByTheFault(signal)) WaitForTheWatch();
    // Nobody to close the devices: the signal is blocked while this handler
    // runs, so it stays pending and meets the default action on return.
    if (!handedOver) kill(getpid(), signal);
    errno = savedErrno;
}

void SignalWatch::Install(Routine routine) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (installed_) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Raise(DQXE_UNKNOWN_ERROR);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // A handler must never wait for a full pipe.
    const int flags = fcntl(writeFd_, F_GETFL, 0);
    if (flags == -1 || fcntl(writeFd_, F_SETFL, flags | O_NONBLOCK) == -1) {
        CloseDescriptors();
        Raise(DQXE_UNKNOWN_ERROR);
    }
    int none = -1;
    if (!g_writeFd.compare_exchange_strong(none, writeFd_)) {
        CloseDescriptors();
        Raise(DQXE_UNKNOWN_ERROR);
    }
    g_ownerPid.store(static_cast<int>(getpid()));
    routine_ = std::move(routine);
    try {
        thread_ = boost::thread([this] { Run(); });
    } catch (...) {
        g_writeFd.store(-1);
        CloseDescriptors();
        throw;
    }
    installed_ = true;
    InstallHandlers();
}

void SignalWatch::InstallHandlers() {
    std::shared_ptr<Logger> logger = Logger::GetInstance();
    logger->Log(DQX_INFO, "Now setting up signal handler for signals.");
    logger->Log(DQX_INFO,
                "Signal handler force closes devices and re-raises signal with default handler "
                "handling.");

    // One action for all: each signal installed is blocked while the
    // handlers of the later ones run.
    struct sigaction shared;
    std::memset(&shared, 0, sizeof(shared));
    shared.sa_handler = &SignalWatch::Handle;
    shared.sa_flags = 0;
    sigemptyset(&shared.sa_mask);

    for (int signal : kSignals) {
        const std::string number = std::to_string(signal);
        const std::string name = SignalName(signal);

        sigset_t only, previousMask;
        sigemptyset(&only);
        sigaddset(&only, signal);
        const int maskResult = pthread_sigmask(SIG_BLOCK, &only, &previousMask);
        if (maskResult != 0) {
            logger->Log(DQX_ERROR, "pthread_sigmask returned error " + std::to_string(maskResult) +
                                       " (" + ErrorText(maskResult) + ")");
            Raise(DQXE_UNKNOWN_ERROR);
        }
        struct sigaction previous;
        std::memset(&previous, 0, sizeof(previous));
        const int installResult = sigaction(signal, &shared, &previous);
        const int installError = installResult == 0 ? 0 : errno;
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

        // An ignored signal counts as handled: the process chose that.
        const bool handledBefore = installResult == 0 && HandlerAddress(previous) != nullptr;
        if (!handledBefore && installResult == 0) {
            sigaddset(&shared.sa_mask, signal);
            logger->Log(DQX_INFO, "Enabled handler for signal: " + number + " (" + name + ")");
            continue;
        }

        const std::string address = Address(HandlerAddress(previous));
        std::string text = "While setting handler for signal: " + number + " (" + name + ")\n";
        if (handledBefore) text += "    - Detected signal was already being handled\n";
        if (installResult != 0)
            text += "    - Detected error " + std::to_string(installError) + " (" +
                    ErrorText(installError) + ")\n";
        text += "  Now returning control to previous handler at " + address;
        logger->Log(installResult != 0 ? DQX_ERROR : DQX_WARNING, text);

        // A failed installation changed nothing; otherwise the process's own
        // disposition goes back.
        if (installResult != 0) continue;
        const int restoreResult = sigaction(signal, &previous, nullptr);
        if (restoreResult != 0) {
            const int restoreError = errno;
            logger->Log(DQX_ERROR, "Error returning control to previous signal handling for " +
                                       number + " (" + name + ") to handler at " + address +
                                       ". Error was " + std::to_string(restoreResult) + " (" +
                                       ErrorText(restoreError) + ")");
            Raise(DQXE_UNKNOWN_ERROR);
        }
    }
}

void SignalWatch::Run() {
    for (;;) {
        int signal = 0;
        const ssize_t got = read(readFd_, &signal, sizeof(signal));
        if (got < 0 && errno == EINTR) continue;
        // Zero asks the thread to end.
        if (got != static_cast<ssize_t>(sizeof(signal)) || signal == 0) return;
        try {
            if (routine_) routine_(signal);
        } catch (...) {
            // Nothing leaves this thread.
        }
    }
}

void SignalWatch::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!installed_) return;
    installed_ = false;

    GiveBackOwnDispositions();

    // The stop request queues behind any signal already handed over.
    const bool asked = WriteAll(writeFd_, 0);
    g_writeFd.store(-1);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandlerDrainLimitMs);
    while (g_inHandler.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!asked) {
        // Closing the write end ends the thread's read as well.
        close(writeFd_);
        writeFd_ = -1;
    }
    try {
        if (thread_.joinable()) thread_.join();
    } catch (...) {
    }

    // A handler that wrote after the stop request reached nobody; with the
    // default disposition back in place, sending the signal again ends the
    // process as it would have without the library.
    int pending = 0;
    const int flags = fcntl(readFd_, F_GETFL, 0);
    if (flags != -1 && fcntl(readFd_, F_SETFL, flags | O_NONBLOCK) != -1) {
        int signal = 0;
        for (int i = 0; i < 64 && read(readFd_, &signal, sizeof(signal)) ==
                                      static_cast<ssize_t>(sizeof(signal));
             ++i) {
            if (signal != 0) pending = signal;
        }
    }
    CloseDescriptors();
    routine_ = nullptr;
    if (pending != 0) kill(getpid(), pending);
}

void SignalWatch::CloseDescriptors() {
    if (readFd_ >= 0) close(readFd_);
    if (writeFd_ >= 0) close(writeFd_);
    readFd_ = -1;
    writeFd_ = -1;
}

}  // namespace dqx
