/*
 * Does packet-level Modbus feedback work for callers that keep their own request bytes. It builds
 * a request from frame arrays, sends a caller-built packet to a device and copies the response
 * back over it, decodes read values out of a response, and moves unframed bytes to and from a
 * device's connection. Both build paths add frames to a UserIntent, apply the same offline
 * settings through PrepareOffline, then let FinishBuild pack what fits and write the bytes. Every
 * failure leaves as a thrown int error code through Raise rather than as a return value.
 */
#include "api/RawModbus.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "log/Logger.h"
#include "modbus/IntentFactory.h"
#include "modbus/ModbusFraming.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"

namespace dqx::raw {

namespace {
// Exchange accepts a packet only when its function code, at byte 7 right after the 7-byte Modbus
// TCP header, has this value.
constexpr int kFeedbackFunction = 76;
// BuildPacket uses this size when the caller passes 0 for maxBytes.
constexpr int kDefaultPacketBytes = 62;
// BuildPacket refuses any packet limit below this, after the 0 default has been applied.
constexpr int kSmallestPacketBytes = 12;

// Errors in this file are thrown as plain int codes, never returned.
[[noreturn]] void Raise(int code) {
    throw code;
}

// Both zero and negative counts are logged and raised as DQXE_INVALID_VALUE.
void RequireFrames(int numFrames) {
    if (numFrames < 1) {
        Logger::GetInstance()->Log(DQX_ERROR, "NumFrames must be greater than 0");
        Raise(DQXE_INVALID_VALUE);
    }
}

// A request that only builds bytes: one feedback packet, no target, frames
// kept apart, transaction identifier 0 and unit identifier 1.
void PrepareOffline(UserIntent& request) {
    IntentOptions options;
    options.allowsFeedback = true;
    request.SetOptions(options);
    request.SetTransactionIDMode(0);
    request.SetUnitID(1);
    request.SetCondenseAddresses(false);
}

// Packs the request into at most maxBytes, writes its bytes into destination and compares the
// frames packed with framesGiven. *framesPacked is written only when frames were left out and the
// pointer is non-null, so on success the caller's count stays as passed. For example, with 5
// frames given and 3 fitting, it sets *framesPacked to 3 and returns
// DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE.
int FinishBuild(UserIntent& request, int maxBytes, int framesGiven, int* framesPacked,
                uint8_t* destination) {
    // This runs before the bytes are built, so both the bytes and GetNumFrames cover only the
    // frames that fit in maxBytes.
    TVPipeline::CreateOperation(request, maxBytes);
    request.BuildRequestBytes(destination);
    const int packed = request.GetNumFrames();
    if (packed == framesGiven) return DQXE_SUCCESS;
    if (framesPacked) *framesPacked = packed;
    return DQXE_FRAMES_OMITTED_DUE_TO_PACKET_SIZE;
}

// Reads the big-endian length field in bytes 4 and 5 and adds the 6 header bytes up to and
// including that field. For example, bytes 0x01 and 0x02 give 256 + 2 + 6 = 264.
int DeclaredLength(const uint8_t* packet) {
    return 256 * packet[4] + packet[5] + 6;
}

// Looks the handle up and asks the factory to reconnect the device before the raw byte calls use
// its connection.
std::shared_ptr<DQXDev> ReconnectedDevice(int handle) {
    std::shared_ptr<DeviceFactory> factory = DeviceFactory::GetInstance();
    std::shared_ptr<DQXDev> device = factory->GetDevice(handle);
    factory->ReconnectDevice(device);
    return device;
}

// Gives the send/receive timeout configured for the connection's medium.
int RawTimeout(const Connection& connection) {
    return LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(connection.GetMedium());
}
}  // namespace

// numFrames is read as the frame count and is overwritten only when some frames do not fit.
int BuildPacket(int maxBytes, const int* addresses, const int* types, const int* directions,
                const int* numValues, const double* values, int* numFrames, uint8_t* command) {
    if (maxBytes == 0) maxBytes = kDefaultPacketBytes;
    // Because 0 has already been replaced by the default, only values from 1 to 11 and negative
    // values raise here.
    if (maxBytes < kSmallestPacketBytes) Raise(DQXE_MAX_BYTES_PER_PACKET_TOO_SMALL);
    if (addresses == nullptr || types == nullptr || directions == nullptr || numValues == nullptr ||
        values == nullptr || numFrames == nullptr || command == nullptr)
        Raise(DQXE_NULL_POINTER);
    const int count = *numFrames;
    RequireFrames(count);
    // The caller's arrays are only read: the request works on copies.
    std::vector<int> typeCopy(types, types + count);
    std::vector<int> countCopy(numValues, numValues + count);
    // Frames too large for a packet are refused before their values are read.
    for (int i = 0; i < count; ++i)
        if (countCopy[static_cast<size_t>(i)] > 0)
            IntentFactory::FrameByteCount(typeCopy[static_cast<size_t>(i)],
                                          countCopy[static_cast<size_t>(i)], directions[i]);
    // values holds every frame's values back to back, and frames with a count of 0 or less add
    // none. For example, counts {2, 0, 3} read 5 values.
    size_t totalValues = 0;
    for (int n : countCopy) {
        if (n > 0) totalValues += static_cast<size_t>(n);
    }
    // Only the counted values are read, so the caller's values array need be no longer than that
    // sum.
    std::vector<double> valueCopy(values, values + totalValues);
    UserIntent request;
    // The types, counts and values passed here are copies. The addresses and directions are the
    // caller's own arrays.
    IntentFactory::AddFrames(request, count, addresses, directions, countCopy.data(),
                             typeCopy.data(), valueCopy.data());
    // The offline settings are applied after the frames have been added.
    PrepareOffline(request);
    return FinishBuild(request, maxBytes, count, numFrames, command);
}

// Frames here carry only an address, a register count and a direction. Since no frame-count
// pointer goes to FinishBuild, only the return code shows that frames were left out. maxBytes is
// used as given, with no default applied.
int BuildFeedbackRequest(int count, const int* addresses, const int* directions,
                         const int* registerCounts, int maxBytes, uint8_t* destination) {
    UserIntent request;
    for (int i = 0; i < count; ++i)
        request.AddFrame(Frame(addresses[i], registerCounts[i], directions[i]));
    PrepareOffline(request);
    return FinishBuild(request, maxBytes, count, nullptr, destination);
}

// packet is both input and output: the caller's request is read from it, and the device's response
// is copied over it afterwards.
void Exchange(int handle, int unitId, uint8_t* packet, int* errorAddress) {
    if (packet == nullptr || errorAddress == nullptr) Raise(DQXE_NULL_POINTER);
    if (packet[7] != kFeedbackFunction) Raise(DQXE_UNEXPECTED_CASE);
    // Total size comes from the packet's own header; the caller passes no separate length.
    const int total = DeclaredLength(packet);
    // Unlike the raw byte calls, this lookup does not reconnect the device.
    std::shared_ptr<DQXDev> device = DeviceFactory::GetInstance()->GetDevice(handle);
    UserIntent request;
    request.SetDevice(device);
    // A packet larger than the link carries would be cut short; refusing it
    // also keeps the frames read below within what one packet may hold.
    const int usable = request.UsableMaxPacketBytes();
    if (total > usable) Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    const std::vector<modbus::RawFrame> frames =
        modbus::ReadFeedbackRequestFrames(packet, total, total, nullptr);
    for (const modbus::RawFrame& f : frames) {
        // Each Modbus register is 2 bytes.
        const int bytes = 2 * f.registers;
        // The request keeps this buffer, so the frame data stays valid after the loop ends. For
        // frames without data the buffer is reserved but left unfilled.
        uint8_t* data = request.KeepBuffer(bytes);
        if (f.data != nullptr) std::memcpy(data, f.data, static_cast<size_t>(bytes));
        request.AddFrame(Frame(f.address, data, f.registers, f.direction));
    }
    IntentOptions options;
    options.allowsFeedback = true;
    request.SetOptions(options);
    // Only the low byte of unitId is used.
    request.SetUnitID(unitId & 0xFF);
    request.SetCondenseAddresses(false);
    // Packing is checked against the link's usable size rather than against a limit from the
    // caller.
    TVPipeline::CreateOperation(request, usable);
    // One packet answers the whole request or none of it: a response that
    // silently left out trailing frames would read as a success.
    if (request.GetNumFrames() != static_cast<int>(frames.size()))
        Raise(DQXE_PACKET_SIZE_TOO_LARGE);
    // errorAddress is handed to ExecuteIntent as given.
    TVPipeline::ExecuteIntent(request, errorAddress);
    // This overwrites the caller's request bytes with the response.
    request.CopyResponseBytes(packet);
}

// Decodes into the caller's values array, using the same per-frame types, directions and counts
// that built the request. No device is involved.
void UpdateValues(const uint8_t* response, const int* types, const int* directions,
                  const int* numValues, int numFrames, double* values) {
    if (response == nullptr || types == nullptr || directions == nullptr || numValues == nullptr ||
        values == nullptr)
        Raise(DQXE_NULL_POINTER);
    RequireFrames(numFrames);
    UserIntent request;
    IntentFactory::AddFramesWithoutAddresses(request, numFrames, directions, numValues, types,
                                             values);
    // The response length is taken from the response's own header.
    request.SetResponseFromFeedback(response, DeclaredLength(response));
    // Only read frames have data to decode, so only they count toward the bytes the response must
    // hold.
    int needed = 0;
    for (const Frame& f : request.Frames()) {
        if (f.GetDirection() == DQX_READ) needed += f.GetNumBytes();
    }
    // A response shorter than the read frames need is refused before any value is written.
    if (needed > request.GetResponseLength()) Raise(DQXE_INDEX_OUT_OF_RANGE);
    request.DistributeReadValues();
}

// Sends the bytes as they are, with no Modbus framing.
void WriteRaw(int handle, const uint8_t* data, int numBytes) {
    if (data == nullptr) Raise(DQXE_NULL_POINTER);
    if (numBytes < 1) Raise(DQXE_INVALID_VALUE);
    std::shared_ptr<DQXDev> device = ReconnectedDevice(handle);
    std::shared_ptr<Connection> connection = device->GetConnection();
    // The timeout is fetched before the connection mutex is taken.
    const int timeout = RawTimeout(*connection);
    // Holding the connection's mutex keeps this write from interleaving with other users of the
    // same connection.
    std::lock_guard<std::mutex> lock(connection->GetMutex());
    connection->WriteBytes(data, numBytes, timeout);
}

void ReadRaw(int handle, uint8_t* buffer, int numBytes) {
    if (buffer == nullptr) Raise(DQXE_NULL_POINTER);
    if (numBytes < 1) Raise(DQXE_INVALID_VALUE);
    std::shared_ptr<DQXDev> device = ReconnectedDevice(handle);
    std::shared_ptr<Connection> connection = device->GetConnection();
    const int timeout = RawTimeout(*connection);
    // The received count is not passed back, so the caller learns nothing about a short read.
    int received = 0;
    std::lock_guard<std::mutex> lock(connection->GetMutex());
    connection->ReadBytes(buffer, numBytes, &received, timeout);
}

}  // namespace dqx::raw
