#ifndef DQX_MODBUS_USERINTENT_H
#define DQX_MODBUS_USERINTENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modbus/Frame.h"
#include "modbus/ModbusOperation.h"
#include "modbus/SmallVector.h"

namespace dqx {

class Connection;
class DQXDev;

// One request to a device as the caller expressed it: frames, the caller's
// per-frame types and value counts, the caller's values, the target, and the
// settings that govern how it is carried out.
class UserIntent {
public:
    static constexpr int kNoTargetPacketBytes = 62;
    // A request of a few frames and values keeps their per-frame settings, the
    // bytes of its frames and its response data inside itself: the common
    // register call allocates none of them.
    static constexpr size_t kInlineFrames = 4;
    static constexpr size_t kInlineKeptBytes = 64;
    static constexpr size_t kInlineResponseBytes = 64;
    using PerFrame = SmallVector<int, kInlineFrames>;

    // Reads the retry-on-mismatch, old-firmware and condense settings once.
    UserIntent();
    ~UserIntent();
    UserIntent(const UserIntent&) = delete;
    UserIntent& operator=(const UserIntent&) = delete;

    // The target. Setting one clears the other; a null target raises DQXE_NULL_OBJECT.
    void SetDevice(std::shared_ptr<DQXDev> device);
    void SetConnection(std::shared_ptr<Connection> connection);
    // Raise DQXE_NULL_OBJECT (after a log line) when there is no such target.
    std::shared_ptr<DQXDev> GetDevice() const;
    std::shared_ptr<Connection> GetConnection() const;
    bool HasDevice() const { return device_ != nullptr; }
    bool HasDeviceOrConnection() const { return device_ != nullptr || connection_ != nullptr; }
    // The target's device type, or the null marker without a target.
    int TargetDeviceType() const;
    bool IsDemo() const;
    // The target's usable maximum packet size, or 62 without a target.
    int UsableMaxPacketBytes() const;
    // The user handle for log lines (0 without a target).
    int LogHandle() const;

    void SetOptions(const IntentOptions& options);
    bool HasOptions() const { return hasOptions_; }
    const IntentOptions& GetOptions() const { return options_; }

    // Frames. Their value bytes must have been given to KeepBuffer (or live as
    // long as the request).
    // Raises DQXE_INVALID_ADDRESS for a frame that reaches outside the
    // device's 16-bit register space: the wire would silently cut it short.
    void AddFrame(const Frame& frame);
    void ClearFrames() { frames_.clear(); }
    const std::vector<Frame>& Frames() const { return frames_; }
    // The operation's frame count when there is one, else the frames held.
    int GetNumFrames() const;
    const Frame& GetFrame(int index) const;  // DQXE_INDEX_OUT_OF_RANGE outside
    // A zeroed block of the given size that lives as long as the request; no
    // two blocks overlap.
    uint8_t* KeepBuffer(int bytes);

    // The caller's arrays: types and value counts are copied, values are not.
    void SetTypes(const int* types, int count);
    void SetNumValues(const int* numValues, int count);
    void SetValues(double* values) { values_ = values; }
    int GetFrameType(int index) const;
    int GetFrameNumValues(int index) const;
    int ValueIndex(int frame, int n) const;
    void SetValue(double value, int frame, int n);
    double GetValue(int frame, int n) const;

    void SetOperation(std::unique_ptr<ModbusOperation> operation);
    bool HasOperation() const { return operation_ != nullptr; }
    ModbusOperation* GetOperation() const { return operation_.get(); }

    void SetResponseData(const uint8_t* data, int length);
    int GetResponseLength() const { return responseLength_; }
    const uint8_t* GetResponseData() const { return responseData_.data(); }
    // Stores the data part of a feedback response packet.
    void SetResponseFromFeedback(const uint8_t* packet, int length);
    void BuildRequestBytes(uint8_t* destination);
    void CopyResponseBytes(uint8_t* destination);

    bool IsComplete() const;
    bool CanBuildOperation() const;
    bool IsExecutable() const;
    bool CanDistributeResults() const;

    int GetUnitID() const { return unitId_; }
    void SetUnitID(int unitId) { unitId_ = unitId; }
    int GetTransactionIDMode() const { return transactionIdMode_; }
    void SetTransactionIDMode(int mode) { transactionIdMode_ = mode; }
    int GetTimeoutOverride() const { return timeoutOverrideMs_; }
    void SetTimeoutOverride(int ms) { timeoutOverrideMs_ = ms; }
    bool GetRetryOnMismatch() const { return retryOnMismatch_; }
    void SetRetryOnMismatch(bool retry) { retryOnMismatch_ = retry; }
    bool ShouldCheckOldFirmware() const { return checkOldFirmware_ && !IsDemo(); }
    void SetCheckOldFirmware(bool check) { checkOldFirmware_ = check; }
    bool ShouldMarkBusy() const { return markBusy_; }
    void SetMarkBusy(bool mark) { markBusy_ = mark; }
    // A request whose reads change the device (a read of stream data takes
    // the samples it returns) must not be sent twice: when its first attempt
    // fails, the failure is the request's result.
    bool IsRepeatable() const { return repeatable_; }
    void SetRepeatable(bool repeatable) { repeatable_ = repeatable; }
    bool ReconnectIfNeeded() const { return reconnectIfNeeded_; }
    void SetReconnectIfNeeded(bool reconnect) { reconnectIfNeeded_ = reconnect; }
    bool GetCondenseAddresses() const { return condense_; }
    void SetCondenseAddresses(bool condense) { condense_ = condense; }
    bool IsIgnored() const { return ignored_; }
    void MarkIgnored() { ignored_ = true; }

    // Merges contiguous frames when the condense flag is set.
    void CondenseIfAllowed(int kind);
    void CondenseAddresses(int kind);
    // Turns the stored response data into the caller's values.
    void DistributeReadValues();

private:
    IntentOptions options_;
    bool hasOptions_ = false;
    std::shared_ptr<DQXDev> device_;
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<ModbusOperation> operation_;
    std::vector<Frame> frames_;
    PerFrame types_;
    PerFrame numValues_;
    bool hasTypes_ = false;
    bool hasNumValues_ = false;
    double* values_ = nullptr;
    int responseLength_ = -1;
    SmallVector<uint8_t, kInlineResponseBytes> responseData_;
    int unitId_ = 1;
    int transactionIdMode_ = 1;
    // Kept blocks: the first bytes from inlineKept_, the rest from the heap.
    alignas(16) uint8_t inlineKept_[kInlineKeptBytes];
    size_t inlineKeptUsed_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> keptBuffers_;
    int timeoutOverrideMs_ = 0;
    bool retryOnMismatch_;
    bool checkOldFirmware_;
    bool markBusy_ = true;
    bool condense_;
    bool reconnectIfNeeded_ = true;
    bool repeatable_ = true;
    bool ignored_ = false;
};

}  // namespace dqx

#endif
