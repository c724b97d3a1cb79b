/*
 * Keeps JSON texts under integer handles in a mutex-guarded map, so callers can hold a handle and
 * read the text through a plain C pointer. Each text lives in its own heap string, which keeps a
 * pointer returned by Store valid while other handles come and go. Lookup and Clean throw an int
 * code for unknown handles.
 */
#include "devices/InfoHandleManager.h"

#include "api/SingletonRegistry.h"
#include "api/TevorakM.h"

namespace dqx {

// Fetches the shared instance from its registry slot, passing a factory lambda and a callback that
// does nothing with the instance.
std::shared_ptr<InfoHandleManager> InfoHandleManager::GetInstance() {
    return GetOrCreate<InfoHandleManager>(
        Slot::InfoHandleManager, [] { return std::make_shared<InfoHandleManager>(); },
        [](const std::shared_ptr<InfoHandleManager>&) {});
}

int InfoHandleManager::Store(const std::string& text, const char** stored) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles start at 1 and only ever increase, so a cleaned handle is not handed out again by
    // this instance.
    const int handle = next_++;
    auto& slot = texts_[handle];
    // The string sits behind a unique_ptr, so its address does not change when the map adds or
    // erases other nodes.
    slot = std::make_unique<std::string>(text);
    if (stored) *stored = slot->c_str();
    return handle;
}

const char* InfoHandleManager::Lookup(int handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = texts_.find(handle);
    if (it == texts_.end()) throw static_cast<int>(DQXE_INFO_HANDLE_NOT_FOUND);
    return it->second->c_str();
}

void InfoHandleManager::Clean(int handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = texts_.find(handle);
    if (it == texts_.end()) throw static_cast<int>(DQXE_INFO_HANDLE_NOT_FOUND);
    texts_.erase(it);
}

size_t InfoHandleManager::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_.size();
}

}  // namespace dqx
