#ifndef DQX_DEVICES_SIGNALWATCH_H
#define DQX_DEVICES_SIGNALWATCH_H

#include <array>
#include <boost/thread/thread.hpp>
#include <functional>
#include <mutex>

namespace dqx {

// Catches the fatal and terminating signals and hands the first one to a
// routine that runs on a thread of its own (closing devices needs locks and
// memory, which a signal handler may not touch). The thread is started with
// the handlers and waits on a pipe; the handler only puts every watched
// signal back to its default disposition and writes the signal number to
// that pipe, both of which are safe inside a handler whatever the
// interrupted thread was doing. The routine is expected to send the signal
// again, which then meets the default action.
//
// One watch can be installed per process at a time.
class SignalWatch {
public:
    // Called on the watch's thread with the number of the signal caught.
    using Routine = std::function<void(int signal)>;

    static constexpr int kSignalCount = 11;
    // The watched signals, in the order of installation.
    static const std::array<int, kSignalCount>& Signals();

    SignalWatch() = default;
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Starts the thread, then installs the handler for every watched signal
    // that still has its default disposition; a signal the process already
    // handles or ignores keeps its own. Raises DQXE_UNKNOWN_ERROR when the
    // signal mask cannot be changed, a disposition cannot be given back, or
    // another watch is installed; boost::thread_resource_error when the
    // thread cannot start.
    void Install(Routine routine);
    // Gives the signals whose handler is still this watch's back their
    // default disposition, ends the thread and waits for it. A signal caught
    // meanwhile is still handled, or, if the thread had already gone, sent
    // again. Idempotent; never raises.
    void Stop();
    bool IsInstalled() const;

    // Every watched signal back to its default disposition.
    static void ResetAllToDefault();

    // Runs in a forked child: the parent's pipe and thread are not the
    // child's. The child forgets them, so that it can install a watch of its
    // own, and gives the signals still handled by the parent's watch their
    // default disposition back (that handler would only pass them on). The
    // pipe's descriptors stay open: closing them would change nothing for the
    // parent, and a watch object inherited from it may still name them.
    static void ForgetParentsWatch();

private:
    static void Handle(int signal);
    static void GiveBackOwnDispositions();
    void Run();
    void InstallHandlers();
    void CloseDescriptors();

    mutable std::mutex mutex_;
    Routine routine_;
    int readFd_ = -1;
    int writeFd_ = -1;
    boost::thread thread_;
    bool installed_ = false;
};

}  // namespace dqx

#endif
