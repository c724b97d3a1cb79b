/*
 * Implements the request object the pipeline carries. Setters fill in its target, options, frames
 * and the caller's per-frame types, counts and value array, and the Is and Can predicates tell
 * which stage it has reached. Once an operation is attached, BuildRequestBytes and
 * CopyResponseBytes hand the work to it, and a stored response then flows back through
 * DistributeReadValues into the caller's values. CondenseAddresses may first merge contiguous
 * frames into fewer, larger ones, copying their bytes into blocks from KeepBuffer that live as
 * long as the request. Errors are reported by throwing the int error code.
 */
#include "modbus/UserIntent.h"

#include <algorithm>

#include <cstring>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "devices/DeviceTypes.h"
#include "log/Logger.h"
#include "modbus/IntentFactory.h"
#include "modbus/ModbusFraming.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Error codes travel as thrown ints, and [[noreturn]] lets callers such as GetConnection end
// without a return statement.
[[noreturn]] void Raise(int code) {
    throw code;
}

// Bytes a merged group may add to its packet besides its data.
int MergeOverhead(int kind, int direction) {
    switch (kind) {
        case kKindFeedback:
        case kKindChunkedFeedback:
            // For each listed kind a write counts four bytes more than a read, and unlisted kinds
            // count no overhead.
            return direction == DQX_WRITE ? 12 : 8;
        case kKindSingleDirection:
        case kKindSimulatedFeedback:
            return direction == DQX_WRITE ? 13 : 9;
        default:
            return 0;
    }
}
}  // namespace

UserIntent::UserIntent() {
    // The settings are copied once here, so later changes to the library configuration do not
    // reach this request; the setters can still override each flag.
    const RequestSettings settings = LibraryConfigurations::GetInstance()->ForRequests();
    retryOnMismatch_ = settings.retryOnMismatch;
    checkOldFirmware_ = settings.oldFirmwareCheck;
    condense_ = settings.autoCondense;
}

UserIntent::~UserIntent() = default;

void UserIntent::SetDevice(std::shared_ptr<DQXDev> device) {
    if (!device) Raise(DQXE_NULL_OBJECT);
    device_ = std::move(device);
    // A request has at most one target: either the device or a bare connection.
    connection_.reset();
}

void UserIntent::SetConnection(std::shared_ptr<Connection> connection) {
    if (!connection) Raise(DQXE_NULL_OBJECT);
    connection_ = std::move(connection);
    device_.reset();
}

std::shared_ptr<DQXDev> UserIntent::GetDevice() const {
    if (!device_) {
        Logger::GetInstance()->Log(DQX_ERROR, "UserIntent::GetDevice - no device");
        Raise(DQXE_NULL_OBJECT);
    }
    return device_;
}

std::shared_ptr<Connection> UserIntent::GetConnection() const {
    // A device target takes precedence and yields the device's current connection rather than a
    // stored one.
    if (device_) return device_->GetConnection();
    if (connection_) return connection_;
    Logger::GetInstance()->Log(DQX_ERROR, "UserIntent::GetConnection - no connectivity");
    Raise(DQXE_NULL_OBJECT);
}

int UserIntent::TargetDeviceType() const {
    if (!HasDeviceOrConnection()) return kNullDeviceType;
    return GetConnection()->GetAttributes().GetDeviceType();
}

bool UserIntent::IsDemo() const {
    return TargetDeviceType() == kDemoDeviceType;
}

int UserIntent::UsableMaxPacketBytes() const {
    if (!HasDeviceOrConnection()) return kNoTargetPacketBytes;
    return GetConnection()->GetAttributes().GetUsableMaxPacketBytes();
}

int UserIntent::LogHandle() const {
    if (!HasDeviceOrConnection()) return 0;
    return GetConnection()->GetUserHandle();
}

void UserIntent::SetOptions(const IntentOptions& options) {
    options_ = options;
    hasOptions_ = true;
}

int UserIntent::GetNumFrames() const {
    // Once an operation is built, its own frame count is reported, and that count can differ from
    // the number of frames held here.
    if (operation_) return operation_->GetNumFrames();
    return static_cast<int>(frames_.size());
}

const Frame& UserIntent::GetFrame(int index) const {
    if (index < 0 || index >= static_cast<int>(frames_.size())) Raise(DQXE_INDEX_OUT_OF_RANGE);
    return frames_[static_cast<size_t>(index)];
}

uint8_t* UserIntent::KeepBuffer(int bytes) {
    if (bytes < 0) Raise(DQXE_INVALID_LENGTH);
    // A zero-byte request still gets one byte, so each call moves the inline mark and returns its
    // own block.
    const size_t size = bytes > 0 ? static_cast<size_t>(bytes) : 1;
    // Example: with 0 bytes used, a 5-byte request takes offset 0 and moves the mark to 8. Once
    // fewer bytes remain than are asked for, the block comes from the heap instead.
    if (size <= kInlineKeptBytes - inlineKeptUsed_) {
        uint8_t* block = inlineKept_ + inlineKeptUsed_;
        // The inline array is not initialized at construction, so each inline block is zeroed
        // here; heap blocks are zeroed by the value-initializing new below.
        std::memset(block, 0, size);
        // Blocks start 8-aligned, as the heap's would, whatever a caller puts there.
        inlineKeptUsed_ = std::min(kInlineKeptBytes, inlineKeptUsed_ + ((size + 7) & ~size_t{7}));
        return block;
    }
    keptBuffers_.emplace_back(new uint8_t[size]());
    return keptBuffers_.back().get();
}

void UserIntent::SetTypes(const int* types, int count) {
    // A negative count is taken as an empty list. The flag is set even then, so IsComplete sees
    // the types as given.
    types_.assign(types, types + (count > 0 ? count : 0));
    hasTypes_ = true;
}

void UserIntent::SetNumValues(const int* numValues, int count) {
    numValues_.assign(numValues, numValues + (count > 0 ? count : 0));
    hasNumValues_ = true;
}

int UserIntent::GetFrameType(int index) const {
    // The index must lie within both the frames and the stored types.
    if (index < 0 || index >= static_cast<int>(frames_.size()) ||
        index >= static_cast<int>(types_.size()))
        Raise(DQXE_INDEX_OUT_OF_RANGE);
    return types_[static_cast<size_t>(index)];
}

int UserIntent::GetFrameNumValues(int index) const {
    if (index < 0 || index >= static_cast<int>(frames_.size()) ||
        index >= static_cast<int>(numValues_.size()))
        Raise(DQXE_INDEX_OUT_OF_RANGE);
    return numValues_[static_cast<size_t>(index)];
}

int UserIntent::ValueIndex(int frame, int n) const {
    if (frame < 0 || frame >= static_cast<int>(frames_.size()) || n < 0 ||
        n >= GetFrameNumValues(frame))
        Raise(DQXE_INDEX_OUT_OF_RANGE);
    int index = 0;
    // The values of all frames sit back to back in the caller's array. Example: with counts 2, 3
    // and 1, value 0 of frame 2 is at index 5.
    for (int i = 0; i < frame; ++i) index += numValues_[static_cast<size_t>(i)];
    return index + n;
}

void UserIntent::SetValue(double value, int frame, int n) {
    // The values array belongs to the caller and must hold the sum of all frame counts.
    if (!values_) Raise(DQXE_NULL_OBJECT);
    values_[ValueIndex(frame, n)] = value;
}

double UserIntent::GetValue(int frame, int n) const {
    if (!values_) Raise(DQXE_NULL_OBJECT);
    return values_[ValueIndex(frame, n)];
}

void UserIntent::SetOperation(std::unique_ptr<ModbusOperation> operation) {
    operation_ = std::move(operation);
}

void UserIntent::SetResponseData(const uint8_t* data, int length) {
    if (length < 0) Raise(DQXE_INVALID_LENGTH);
    // A length of 0 still stores a response: responseLength_ becomes 0, which ends IsExecutable
    // and allows CanDistributeResults.
    responseData_.assign(data, data + length);
    responseLength_ = length;
}

void UserIntent::SetResponseFromFeedback(const uint8_t* packet, int length) {
    int dataBytes = 0;
    const uint8_t* data = modbus::ReadFeedbackResponseData(packet, length, &dataBytes);
    SetResponseData(data, dataBytes);
}

void UserIntent::BuildRequestBytes(uint8_t* destination) {
    // An ignored request is never turned into request bytes, so this call is logged against the
    // target's handle and raises an error.
    if (ignored_) {
        Logger::GetInstance()->LogForDevice(DQX_ERROR,
                                            "Ignored operation received request for command bytes "
                                            "(DQX_ZERO_LENGTH_ARRAY_IGNORE_OPERATION)",
                                            LogHandle());
        Raise(DQXE_ZERO_LENGTH_ARRAY);
    }
    if (!operation_) Raise(DQXE_NULL_OBJECT);
    operation_->BuildRequest(destination);
}

void UserIntent::CopyResponseBytes(uint8_t* destination) {
    if (!operation_) Raise(DQXE_NULL_OBJECT);
    operation_->CopyResponse(destination);
}

bool UserIntent::IsComplete() const {
    // Empty type or count lists still count as given, because only the flags are tested here.
    if (frames_.empty() || !hasTypes_ || !hasNumValues_) return false;
    for (const Frame& f : frames_) {
        if (!f.HasAddress()) return false;
    }
    return true;
}

bool UserIntent::CanBuildOperation() const {
    // A request that already has an operation attached is never rebuilt.
    return hasOptions_ && !operation_ && !frames_.empty();
}

bool UserIntent::IsExecutable() const {
    // A negative response length means that no response has been stored yet.
    return responseLength_ < 0 && operation_ && HasDeviceOrConnection();
}

bool UserIntent::CanDistributeResults() const {
    return hasTypes_ && hasNumValues_ && values_ != nullptr && responseLength_ >= 0;
}

void UserIntent::CondenseIfAllowed(int kind) {
    if (condense_) CondenseAddresses(kind);
}

void UserIntent::CondenseAddresses(int kind) {
    // There is nothing to merge with fewer than two frames, and an ignored request is left as it
    // is.
    if (frames_.size() <= 1 || ignored_) return;
    // The per-frame arrays must cover every frame, because the merge indexes them by frame.
    if (!IsComplete() || types_.size() < frames_.size() || numValues_.size() < frames_.size())
        Raise(DQXE_INTENT_NOT_EXECUTABLE);
    // Without a target this limit is 62 bytes.
    const int limit = UsableMaxPacketBytes();

    // A frame whose data end in a pad byte (strings, odd byte counts) would put
    // the pad in the middle of a merged frame: such frames stay alone.
    auto mergeable = [&](size_t i) {
        const int type = types_[i];
        if (type == DQX_STRING) return false;
        if (type == DQX_BYTE && numValues_[i] % 2 != 0) return false;
        return frames_[i].HasValueBytes();
    };

    std::vector<Frame> merged;
    PerFrame mergedTypes, mergedCounts;
    const size_t n = frames_.size();
    size_t i = 0;
    while (i < n) {
        size_t last = i;
        // A group starts at frame i and grows one frame at a time while the next frame qualifies.
        // bytes, registers and values hold the group's running totals.
        int bytes = frames_[i].GetNumBytes();
        int registers = frames_[i].GetNumRegisters();
        int values = numValues_[i];
        // The group's first frame fixes its direction, so one overhead value serves the whole
        // group.
        const int overhead = MergeOverhead(kind, frames_[i].GetDirection());
        // The start frame must itself be mergeable, or it stays a group of one.
        while (mergeable(i) && last + 1 < n) {
            const size_t next = last + 1;
            const Frame& f = frames_[last];
            const Frame& g = frames_[next];
            if (types_[next] != types_[last] || g.GetDirection() != f.GetDirection()) break;
            // Example: a frame at address 100 with 2 registers can only be followed by a frame
            // starting at 102.
            if (g.GetAddress() != f.GetAddress() + f.GetNumRegisters()) break;
            // A frame holding more than two values joins a group only when its type is the byte
            // type.
            if (!(numValues_[next] <= 2 || types_[next] == DQX_BYTE)) break;
            if (!mergeable(next)) break;
            // Example: two 4-byte read frames of a feedback kind need 4 + 4 + 8 = 16 bytes, which
            // fits the 62-byte limit of a request without a target.
            if (bytes + g.GetNumBytes() + overhead > limit) break;
            // A feedback frame counts its registers in one byte.
            if (registers + g.GetNumRegisters() > modbus::kMaxRegistersPerFeedbackFrame) break;
            bytes += g.GetNumBytes();
            registers += g.GetNumRegisters();
            values += numValues_[next];
            last = next;
        }
        if (last == i) {
            merged.push_back(frames_[i]);
        } else {
            // The group's data are copied in frame order into one kept block, so the new frame's
            // bytes outlive the frames they came from.
            uint8_t* data = KeepBuffer(bytes);
            int offset = 0;
            for (size_t k = i; k <= last; ++k) {
                std::memcpy(data + offset, frames_[k].GetBytesValuesPointer(),
                            static_cast<size_t>(frames_[k].GetNumBytes()));
                offset += frames_[k].GetNumBytes();
            }
            const int type = types_[i];
            const int direction = frames_[i].GetDirection();
            // The merged frame starts at the group's first address, and its register count is
            // derived from the type and the summed value count.
            merged.emplace_back(frames_[i].GetAddress(), data,
                                IntentFactory::FrameByteCount(type, values, direction) / 2,
                                direction);
        }
        // Each output frame gets one type and one summed count, which keeps the per-frame arrays
        // in step with the frames.
        mergedTypes.push_back(types_[i]);
        mergedCounts.push_back(values);
        i = last + 1;
    }
    // The old frames' data stay in the kept buffers until the request goes.
    frames_ = std::move(merged);
    types_ = std::move(mergedTypes);
    numValues_ = std::move(mergedCounts);
}

void UserIntent::AddFrame(const Frame& frame) {
    // A frame without an address skips the range check.
    if (frame.HasAddress()) {
        const int64_t first = frame.GetAddress();
        // The 64-bit arithmetic keeps address plus register count from overflowing before the
        // comparison.
        const int64_t end = first + frame.GetNumRegisters();
        if (first < 0 || end > modbus::kRegisterSpace) throw static_cast<int>(DQXE_INVALID_ADDRESS);
    }
    frames_.push_back(frame);
}

void UserIntent::DistributeReadValues() {
    if (ignored_) return;
    if (!CanDistributeResults()) Raise(DQXE_INTENT_NOT_EXECUTABLE);
    // An empty response stores nothing into the caller's values.
    if (responseData_.empty()) return;
    const uint8_t* data = responseData_.data();
    const int length = static_cast<int>(responseData_.size());
    int position = 0;
    for (int frame = 0; frame < static_cast<int>(frames_.size()); ++frame) {
        const Frame& f = frames_[static_cast<size_t>(frame)];
        // Only read frames take data. The response packs the read frames' bytes back to back, so
        // write frames are skipped without moving the position.
        if (f.GetDirection() != DQX_READ) continue;
        const int frameBytes = f.GetNumBytes();
        // Frames beyond the data were not part of the operation.
        if (frameBytes > length - position) break;
        const uint8_t* p = data + position;
        const int type = GetFrameType(frame);
        const int count = GetFrameNumValues(frame);
        const int width = IntentFactory::BytesPerValue(type);
        if (width == 0) Raise(DQXE_INVALID_DATA_TYPE);
        // The product is computed in long long so that a large count cannot overflow, and the
        // values must fit within the frame's bytes.
        if (count < 0 || static_cast<long long>(count) * width > frameBytes)
            Raise(DQXE_INDEX_OUT_OF_RANGE);
        for (int n = 0; n < count; ++n)
            SetValue(IntentFactory::DecodeValue(type, p + n * width), frame, n);
        // Example: read frames of 4 and 2 bytes over 6 response bytes take bytes 0 to 3 and 4 to
        // 5.
        position += frameBytes;
    }
}

}  // namespace dqx
