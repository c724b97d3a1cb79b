/*
 * Holds one open device: its connection, the caller's handle, the open request and the stream port
 * read once from the settings, along with per-device stream writers, a stream consumer,
 * calibrations by data type, a reconnect callback and a claimer. deviceMutex_ guards all of these,
 * and every getter returns a copy so that callers work outside the lock. Replacing the connection,
 * or recovering it, runs OnReconnected once the lock is released, which marks the connection
 * usable and calls the reconnect callback. A separate busyMutex_ and condition variable let other
 * threads wait until the device is idle.
 */
#include "devices/DQXDev.h"

#include <time.h>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "log/Logger.h"
#include "stream/StreamOut.h"

namespace dqx {

// DQX_STREAM_PORT is read once here, so later changes to the setting do not reach a device that is
// already open.
DQXDev::DQXDev(std::shared_ptr<Connection> connection, int userHandle, OpenRequest request)
    : connection_(std::move(connection)),
      userHandle_(userHandle),
      request_(std::move(request)),
      streamPort_(LibraryConfigurations::GetInstance()->GetInt("DQX_STREAM_PORT")) {
    if (!connection_) throw static_cast<int>(DQXE_NULL_OBJECT);
}

DQXDev::~DQXDev() {
    // Normally emptied by closing; a writer thread must not outlive its device.
    try {
        StopStreamOuts();
    } catch (...) {
    }
}

// The index is checked before the lock is taken. The result is null when the slot is empty.
std::shared_ptr<StreamOut> DQXDev::GetStreamOut(int index) const {
    if (index < 0 || index >= kStreamOutSlots)
        throw static_cast<int>(DQXE_INVALID_STREAM_OUT_INDEX);
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return streamOuts_[index];
}

// After the swap, streamOut holds the previous writer; passing null therefore empties the slot and
// stops the old writer. Only an installation is logged.
void DQXDev::SetStreamOut(int index, std::shared_ptr<StreamOut> streamOut) {
    if (index < 0 || index >= kStreamOutSlots)
        throw static_cast<int>(DQXE_INVALID_STREAM_OUT_INDEX);
    const bool installed = streamOut != nullptr;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        streamOuts_[index].swap(streamOut);
    }
    // The replaced one's writer is joined outside the lock: its requests
    // look up the connection through it.
    if (streamOut) streamOut->Stop();
    if (installed)
        Logger::GetInstance()->LogForDevice(DQX_TRACE, "SetStreamOut: stream initialized",
                                            userHandle_);
}

// All slots are emptied under the lock and the writers are stopped after it is released, for the
// same reason as in SetStreamOut.
void DQXDev::StopStreamOuts() {
    std::shared_ptr<StreamOut> taken[kStreamOutSlots];
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        for (int i = 0; i < kStreamOutSlots; ++i) taken[i].swap(streamOuts_[i]);
    }
    for (auto& streamOut : taken)
        if (streamOut) streamOut->Stop();
}

std::shared_ptr<StreamNanny> DQXDev::GetStreamConsumer() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return streamConsumer_;
}

// The previous consumer is returned, so the caller decides how to end it.
std::shared_ptr<StreamNanny> DQXDev::ReplaceStreamConsumer(std::shared_ptr<StreamNanny> consumer) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    streamConsumer_.swap(consumer);
    return consumer;
}

// Null when no strategy was set for this data type.
std::shared_ptr<CalibrationStrategy> DQXDev::GetCalibration(int dataType) const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    auto it = calibrations_.find(dataType);
    return it == calibrations_.end() ? nullptr : it->second;
}

void DQXDev::SetCalibration(int dataType, std::shared_ptr<CalibrationStrategy> strategy) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    calibrations_[dataType] = std::move(strategy);
}

void DQXDev::SetReconnectCallback(ReconnectCallback callback) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    reconnectCallback_ = std::move(callback);
}

DQXDev::ReconnectCallback DQXDev::GetReconnectCallback() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return reconnectCallback_;
}

ProcessClaim DQXDev::GetClaimer() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return claimer_;
}

void DQXDev::SetClaimer(ProcessClaim claimer) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    claimer_ = std::move(claimer);
}

std::shared_ptr<Connection> DQXDev::GetConnection() const {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return connection_;
}

// The pending-recovery flag is read from the connection being replaced. OnReconnected runs only
// after the lock is released, because it takes deviceMutex_ again through GetConnection and
// std::mutex is not recursive.
void DQXDev::SetConnection(std::shared_ptr<Connection> connection) {
    if (!connection) throw static_cast<int>(DQXE_NULL_OBJECT);
    bool recovered;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        recovered = connection_->IsRecoveryPending();
        connection_ = std::move(connection);
    }
    if (recovered) OnReconnected();
}

// Sets the connection to connected and clears its pending flag before the callback runs. The
// result is the callback's value, or 0 when no callback is set.
int DQXDev::OnReconnected() {
    std::shared_ptr<Connection> connection = GetConnection();
    connection->SetState(kConnected);
    connection->SetRecoveryPending(false);
    if (connection->GetMedium() == kMediumWifi) {
        // A WiFi link that has just come back needs a moment before it takes requests.
        timespec when;
        clock_gettime(CLOCK_MONOTONIC, &when);
        // The delay is counted on the monotonic clock, so changes to the wall clock neither
        // shorten nor lengthen it.
        when.tv_sec += 4;
        connection->ReplaceSendNotBefore(when);
    }
    ReconnectCallback callback = GetReconnectCallback();
    return callback ? callback(userHandle_) : 0;
}

void DQXDev::ClearBusy() {
    {
        std::lock_guard<std::mutex> lock(busyMutex_);
        // The flag is stored under busyMutex_, so a waiter between checking the predicate and
        // sleeping cannot miss the notification that follows.
        busy_.store(false);
    }
    idle_.notify_all();
}

// Returns true at once when the device is not busy, and false if the timeout passes while it is
// still busy.
bool DQXDev::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(busyMutex_);
    return idle_.wait_for(lock, timeout, [this] { return !busy_.load(); });
}

bool DQXDev::RecoverConnection() {
    std::shared_ptr<Connection> connection = GetConnection();
    bool recovered = false;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // Stale bytes read successfully count as recovered without reconnecting. Otherwise, a
        // reconnect is tried only when the connection asks for one.
        if (connection->ReadStaleBytes())
            recovered = true;
        else if (connection->ShouldReconnect())
            recovered = connection->Reconnect();
    }
    // OnReconnected runs only after deviceMutex_ is released, and only while the connection still
    // reports a pending recovery.
    if (recovered && connection->IsRecoveryPending()) OnReconnected();
    return recovered;
}

}  // namespace dqx
