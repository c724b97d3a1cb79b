#include "platform/ForkSafety.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace dqx {

namespace {

// A fixed table, filled during static initialisation (before any thread of
// the library exists) and only read after fork().
constexpr int kMaxEntries = 64;

enum class Kind { Plain, Recursive, Shared, Routine };

struct Entry {
    Kind kind;
    void* target;
    ForkSafety::ChildRoutine routine;
};

struct Table {
    Entry entries[kMaxEntries];
    std::atomic<int> count{0};
};

Table& Registered() {
    static Table table;
    return table;
}

std::atomic<bool> g_forkedChild{false};

bool Add(Kind kind, void* target, ForkSafety::ChildRoutine routine = nullptr) {
    Table& table = Registered();
    const int index = table.count.load();
    // A table too small is a build mistake: the entry is then not renewed.
    if (index >= kMaxEntries) return false;
    table.entries[index] = Entry{kind, target, routine};
    table.count.store(index + 1);
    return true;
}

void ChildAfterFork() {
    ForkSafety::RunChildHandlers();
}

}  // namespace

void ForkSafety::Install() {
    static std::once_flag installed;
    std::call_once(installed, [] { pthread_atfork(nullptr, nullptr, &ChildAfterFork); });
}

bool ForkSafety::InForkedChild() {
    return g_forkedChild.load();
}

void ForkSafety::MarkForkedChild() {
    g_forkedChild.store(true);
}

bool ForkSafety::RenewInChild(std::mutex& lock) {
    return Add(Kind::Plain, &lock);
}

bool ForkSafety::RenewInChild(std::recursive_mutex& lock) {
    return Add(Kind::Recursive, &lock);
}

bool ForkSafety::RenewInChild(std::shared_mutex& lock) {
    return Add(Kind::Shared, &lock);
}

bool ForkSafety::OnChild(ChildRoutine routine) {
    return Add(Kind::Routine, nullptr, routine);
}

void ForkSafety::RunChildHandlers() {
    Table& table = Registered();
    const int count = table.count.load();
    // Locks first, then the routines, which may take them.
    for (int i = 0; i < count; ++i) {
        const Entry& entry = table.entries[i];
        // The old lock is not destroyed: a locked one may not be, and only the
        // parent's threads, absent here, could ever unlock it.
        switch (entry.kind) {
            case Kind::Plain:
                new (entry.target) std::mutex();
                break;
            case Kind::Recursive:
                new (entry.target) std::recursive_mutex();
                break;
            case Kind::Shared:
                new (entry.target) std::shared_mutex();
                break;
            case Kind::Routine:
                break;
        }
    }
    for (int i = 0; i < count; ++i) {
        const Entry& entry = table.entries[i];
        if (entry.kind == Kind::Routine) entry.routine();
    }
}

}  // namespace dqx
