#ifndef DQX_DEVICES_INFOHANDLEMANAGER_H
#define DQX_DEVICES_INFOHANDLEMANAGER_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dqx {

// JSON texts handed to callers by info handle, kept until the caller cleans them.
class InfoHandleManager {
public:
    static std::shared_ptr<InfoHandleManager> GetInstance();

    // Stores a copy; returns its handle and a pointer to the stored text, which
    // stays valid until the handle is cleaned.
    int Store(const std::string& text, const char** stored);
    // Raises DQXE_INFO_HANDLE_NOT_FOUND for a handle that is not stored.
    const char* Lookup(int handle) const;
    void Clean(int handle);
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::map<int, std::unique_ptr<std::string>> texts_;
    int next_ = 1;
};

}  // namespace dqx

#endif
