#include "devices/DQXDev.h"

#include "api/TevorakM.h"

namespace dqx {

DQXDev::DQXDev(std::shared_ptr<Connection> connection, int userHandle)
    : connection_(std::move(connection)), userHandle_(userHandle) {
    if (!connection_) throw static_cast<int>(DQXE_NULL_OBJECT);
}

std::shared_ptr<Connection> DQXDev::GetConnection() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return connection_;
}

void DQXDev::SetConnection(std::shared_ptr<Connection> connection) {
    if (!connection) throw static_cast<int>(DQXE_NULL_OBJECT);
    std::lock_guard<std::mutex> lock(deviceMutex_);
    connection_ = std::move(connection);
}

}  // namespace dqx
