#include "api/SingletonRegistry.h"

#include <new>

#include "api/TevorakM.h"
#include "platform/ForkSafety.h"

namespace dqx {

namespace {
// Constructed by the loader before any exported function can run; its destructor
// is registered with the exit handlers and so runs at unload or exit.
SingletonRegistry g_registry;

// The objects a forked child inherited, kept reachable for the rest of its
// life; each generation of children links to the one before.
struct Inherited {
    std::shared_ptr<void> slots[kSlotCount];
    SingletonRegistry::Stopper stoppers[kSlotCount];
    Inherited* earlier = nullptr;
};
Inherited* g_inherited = nullptr;

void AbandonInChild() {
    g_registry.AbandonInheritedObjects();
}

// Objects are released in this order: the platform first (it hands out the
// device registry), the settings last but one, since the others may still read
// them while they go.
constexpr Slot kReleaseOrder[kSlotCount] = {
    Slot::Platform,
    Slot::DeviceFactory,
    Slot::IntervalTimers,
    Slot::ModbusInterpreter,
    Slot::ErrorInterpreter,
    Slot::Logger,
    Slot::LibraryConfigurations,
    Slot::InfoHandleManager,
};
}  // namespace

SingletonRegistry& SingletonRegistry::Instance() {
    return g_registry;
}

SingletonRegistry::SingletonRegistry() {
    ForkSafety::Install();
    ForkSafety::OnChild(&AbandonInChild);
}

void SingletonRegistry::AbandonInheritedObjects() {
    new (&mutex_) std::shared_mutex();
    for (std::recursive_mutex& creation : creation_) new (&creation) std::recursive_mutex();
    bool any = false;
    for (const auto& slot : slots_) any = any || slot != nullptr;
    if (!any) return;
    ForkSafety::MarkForkedChild();
    Inherited* inherited = new Inherited();
    for (int i = 0; i < kSlotCount; ++i) {
        inherited->slots[i] = std::move(slots_[i]);
        inherited->stoppers[i] = std::move(stoppers_[i]);
        slots_[i] = nullptr;
        stoppers_[i] = nullptr;
    }
    inherited->earlier = g_inherited;
    g_inherited = inherited;
}

SingletonRegistry::~SingletonRegistry() {
    TearDown();
}

std::shared_ptr<void> SingletonRegistry::Get(Slot slot) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return slots_[static_cast<int>(slot)];
}

void SingletonRegistry::Register(Slot slot, std::shared_ptr<void> object, Stopper stopper) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    if (closed_.load(std::memory_order_acquire)) throw static_cast<int>(DQXE_UNKNOWN_ERROR);
    slots_[static_cast<int>(slot)] = std::move(object);
    stoppers_[static_cast<int>(slot)] = std::move(stopper);
}

void SingletonRegistry::RunStopper(Slot slot) {
    Stopper stopper;
    {
        std::lock_guard<std::shared_mutex> lock(mutex_);
        stopper.swap(stoppers_[static_cast<int>(slot)]);
    }
    if (!stopper) return;
    try {
        stopper();
    } catch (...) {
        // Teardown runs from the exit handlers: nothing may escape it.
    }
}

void SingletonRegistry::TearDown() {
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;

    // The device registry's background thread goes first: it uses the others.
    RunStopper(Slot::DeviceFactory);
    tornDown_.store(true, std::memory_order_release);

    for (Slot slot : kReleaseOrder) {
        RunStopper(slot);
        std::shared_ptr<void> released;
        {
            std::lock_guard<std::shared_mutex> lock(mutex_);
            released.swap(slots_[static_cast<int>(slot)]);
        }
        // Destroyed here, outside the lock, unless a running call still holds a copy.
        try {
            released.reset();
        } catch (...) {
        }
    }
}

}  // namespace dqx
