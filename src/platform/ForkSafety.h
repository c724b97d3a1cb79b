#ifndef DQX_PLATFORM_FORKSAFETY_H
#define DQX_PLATFORM_FORKSAFETY_H

#include <mutex>
#include <shared_mutex>

namespace dqx {

// What a process forked after the library started inherits is the parent's:
// its sockets, pipes and locked files are shared with the parent, and its
// threads do not exist in the child. The library's state must never be used
// there: the child starts over with objects of its own, and its exit handlers
// never reach what the parent still uses.
//
// The handlers run right after fork() in the child (pthread_atfork), with
// one thread alive; they only renew locks (one held by a thread of the
// parent would never be released in the child) and move inherited objects
// out of reach, without destroying them.
class ForkSafety {
public:
    // Registers the fork handler once per process. Safe to call repeatedly.
    static void Install();

    // True in a process forked from one where the library had already made
    // any of its objects.
    static bool InForkedChild();
    // Called by the child handler that finds inherited objects.
    static void MarkForkedChild();

    // Re-initialises the lock, unlocked, in every forked child. Meant for
    // locks with static storage; returns true so that it can initialise a
    // namespace-scope constant:
    //   const bool g_renewed = ForkSafety::RenewInChild(g_mutex);
    static bool RenewInChild(std::mutex& lock);
    static bool RenewInChild(std::recursive_mutex& lock);
    static bool RenewInChild(std::shared_mutex& lock);

    // Runs in every forked child, after the locks are renewed, in the order
    // registered. Must not lock anything a parent's thread may hold.
    using ChildRoutine = void (*)();
    static bool OnChild(ChildRoutine routine);

    // Called by the fork handler; exposed for tests.
    static void RunChildHandlers();
};

}  // namespace dqx

#endif
