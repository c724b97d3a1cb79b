#ifndef DQX_DEVICES_DQXDEV_H
#define DQX_DEVICES_DQXDEV_H

#include <memory>
#include <mutex>

#include "transport/Connection.h"

namespace dqx {

// One open device: its current connection and the handle it is known by.
class DQXDev {
public:
    DQXDev(std::shared_ptr<Connection> connection, int userHandle);
    virtual ~DQXDev() = default;

    std::shared_ptr<Connection> GetConnection() const;
    void SetConnection(std::shared_ptr<Connection> connection);
    int GetUserHandle() const { return userHandle_; }

private:
    mutable std::mutex deviceMutex_;
    std::shared_ptr<Connection> connection_;
    const int userHandle_;
};

}  // namespace dqx

#endif
