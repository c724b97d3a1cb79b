#ifndef DQX_API_SINGLETONREGISTRY_H
#define DQX_API_SINGLETONREGISTRY_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace dqx {

// The library-wide objects, one slot each. The order is also the order in which
// the slots are listed in diagnostics.
enum class Slot : int {
    DeviceFactory = 0,
    ErrorInterpreter = 1,
    LibraryConfigurations = 2,
    Logger = 3,
    ModbusInterpreter = 4,
    Platform = 5,
    InfoHandleManager = 6,
    IntervalTimers = 7,
};

constexpr int kSlotCount = 8;

// Owns the library-wide objects. Each object is created on first use by its
// accessor (see GetOrCreate) and released when the library is unloaded or the
// process exits. After that teardown nothing can be registered again, so every
// call that needs one of the objects fails with DQXE_UNKNOWN_ERROR.
class SingletonRegistry {
public:
    // Stops the threads an object owns; run once, before the object is released.
    using Stopper = std::function<void()>;

    static SingletonRegistry& Instance();

    SingletonRegistry();
    ~SingletonRegistry();
    SingletonRegistry(const SingletonRegistry&) = delete;
    SingletonRegistry& operator=(const SingletonRegistry&) = delete;

    std::shared_ptr<void> Get(Slot slot) const;

    // Stores the object. Raises DQXE_UNKNOWN_ERROR once teardown has begun.
    void Register(Slot slot, std::shared_ptr<void> object, Stopper stopper = {});

    // Serialises creation of one object.
    std::recursive_mutex& CreationMutex(Slot slot) { return creation_[static_cast<int>(slot)]; }

    bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
    bool IsTornDown() const { return tornDown_.load(std::memory_order_acquire); }

    // Stops the objects' threads and releases the objects. Idempotent. Runs from
    // the destructor of the one static instance, that is at unload or exit.
    void TearDown();

    // In a forked child: renews the locks and moves every inherited object
    // out of reach, never destroying it (its threads are the parent's, its
    // descriptors shared with the parent). The child's calls then make
    // objects of their own, and its exit handlers release only those.
    void AbandonInheritedObjects();

private:
    void RunStopper(Slot slot);

    // Shared by Get, which every call makes several times.
    mutable std::shared_mutex mutex_;
    std::shared_ptr<void> slots_[kSlotCount];
    Stopper stoppers_[kSlotCount];
    std::recursive_mutex creation_[kSlotCount];
    std::atomic<bool> closed_{false};
    std::atomic<bool> tornDown_{false};
};

// The accessor pattern shared by every library-wide object: return the
// registered object, or create it under its creation mutex, register it (which
// publishes it to every later caller, including calls made by its own
// initialisation) and then run its first-use initialisation.
template <class T, class Make, class Init>
std::shared_ptr<T> GetOrCreate(Slot slot, Make make, Init init,
                               SingletonRegistry::Stopper stopper = {}) {
    SingletonRegistry& registry = SingletonRegistry::Instance();
    if (auto existing = registry.Get(slot)) return std::static_pointer_cast<T>(existing);
    std::lock_guard<std::recursive_mutex> creation(registry.CreationMutex(slot));
    if (auto existing = registry.Get(slot)) return std::static_pointer_cast<T>(existing);
    std::shared_ptr<T> object = make();
    registry.Register(slot, object, std::move(stopper));
    init(object);
    return object;
}

}  // namespace dqx

#endif
