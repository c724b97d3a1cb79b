#ifndef DQX_DEVICES_DQXDEV_H
#define DQX_DEVICES_DQXDEV_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devices/OpenRequest.h"
#include "transport/Connection.h"

namespace dqx {

class CalibrationStrategy;
class StreamNanny;
class StreamOut;

// One open device in the registry: its current connection, the handle it is
// known by, and the locks that order the work on it.
// Another process on this machine, as the coordination between processes
// describes it: the one a device was let go to.
struct ProcessClaim {
    uint32_t processId = 0;
    std::string processName;
    uint32_t queryPort = 0;  // its device-query server
};

class DQXDev {
public:
    enum OpenMode : int { kKeep = 1, kYieldToOtherProcess = 3 };
    using ReconnectCallback = std::function<int(int handle)>;

    DQXDev(std::shared_ptr<Connection> connection, int userHandle,
           OpenRequest request = OpenRequest());
    virtual ~DQXDev();
    DQXDev(const DQXDev&) = delete;
    DQXDev& operator=(const DQXDev&) = delete;

    virtual void SetReconnectCallback(ReconnectCallback callback);
    virtual ReconnectCallback GetReconnectCallback() const;
    // After a link came back: connected again, WiFi sends held 4 s, callback.
    virtual int OnReconnected();

    std::shared_ptr<Connection> GetConnection() const;
    // Installs a new connection (reconnection); runs OnReconnected when the old
    // one was waiting for its recovery.
    void SetConnection(std::shared_ptr<Connection> connection);
    int GetUserHandle() const { return userHandle_; }
    const OpenRequest& GetOpenRequest() const { return request_; }
    int GetOpenMode() const { return openMode_.load(); }
    void SetOpenMode(int mode) { openMode_.store(mode); }
    int GetStreamPort() const { return streamPort_; }
    // The process the device was last let go to.
    ProcessClaim GetClaimer() const;
    void SetClaimer(ProcessClaim claimer);

    // Set once closing begins (never cleared): a stream start that gets the
    // stream mutex afterwards refuses the device, so that nothing is left
    // running behind a close that has to wait for a start in progress.
    void MarkClosing() { closing_.store(true); }
    bool IsClosing() const { return closing_.load(); }

    // Held by the pipeline for the whole of each request on the device.
    std::timed_mutex& RequestMutex() { return requestMutex_; }
    // Held by the stream calls and by closing.
    std::timed_mutex& StreamMutex() { return streamMutex_; }

    // The stream consumer, if a stream was started; the slot itself is safe
    // from any thread, the consumer's use is ordered by the stream mutex.
    std::shared_ptr<StreamNanny> GetStreamConsumer() const;
    // Installs consumer (null to remove) and returns the one it replaced.
    std::shared_ptr<StreamNanny> ReplaceStreamConsumer(std::shared_ptr<StreamNanny> consumer);
    // The stream-out slots, index 0 to 3 (DQXE_INVALID_STREAM_OUT_INDEX
    // otherwise). Putting a stream-out into a slot stops the one it replaces;
    // null empties the slot.
    std::shared_ptr<StreamOut> GetStreamOut(int index) const;
    void SetStreamOut(int index, std::shared_ptr<StreamOut> streamOut);
    // Empties every slot and stops what was there (closing, teardown).
    void StopStreamOuts();
    // Calibration kept per sample data type, so that the device's flash is
    // read for the first stream only.
    std::shared_ptr<CalibrationStrategy> GetCalibration(int dataType) const;
    void SetCalibration(int dataType, std::shared_ptr<CalibrationStrategy> strategy);

    void SetBusy() { busy_.store(true); }
    void ClearBusy();
    // Waits until no request runs; false when the time-out passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    bool IsBusy() const { return busy_.load(); }

    // Repairs the link after a failed transfer: drain, or reconnect in place.
    bool RecoverConnection();

private:
    mutable std::mutex deviceMutex_;
    std::shared_ptr<Connection> connection_;
    const int userHandle_;
    std::timed_mutex streamMutex_;
    std::timed_mutex requestMutex_;
    const OpenRequest request_;
    ReconnectCallback reconnectCallback_;
    std::atomic<int> openMode_{kKeep};
    const int streamPort_;
    std::shared_ptr<StreamNanny> streamConsumer_;
    static constexpr int kStreamOutSlots = 4;
    std::shared_ptr<StreamOut> streamOuts_[kStreamOutSlots];
    std::map<int, std::shared_ptr<CalibrationStrategy>> calibrations_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> busy_{false};
    std::mutex busyMutex_;
    std::condition_variable idle_;
    ProcessClaim claimer_;
};

}  // namespace dqx

#endif
