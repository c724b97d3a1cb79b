#include "devices/DevAttributes.h"

namespace dqx {

std::string DevAttributes::GetName() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

void DevAttributes::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = name.substr(0, kMaxNameLength);
}

}  // namespace dqx
