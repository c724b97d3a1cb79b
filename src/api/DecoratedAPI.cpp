/*
 * Register transfers behind the decorated API. Each routine fills a UserIntent for a device with
 * frames, has TVPipeline create and execute the operation, and copies values back to the caller.
 * Routines that return a code wrap their work in Code, so a raised int comes back as that code;
 * AddressesCore, SingleValue, ArrayCore, ReadString and WriteString raise instead and need a
 * caller's frame. The one shared state is the atomic buffer-address check, which ArrayCore reads
 * to decide whether successive requests advance the address.
 */
#include "api/DecoratedAPI.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "api/CallFrame.h"
#include "api/TevorakM.h"
#include "devices/DQXDev.h"
#include "devices/DeviceFactory.h"
#include "devices/DeviceTypes.h"
#include "log/Logger.h"
#include "modbus/IntentFactory.h"
#include "modbus/SmallVector.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"

namespace dqx::regs {

namespace {
// Null until SetBufferAddressCheck stores a check; it is atomic so it can be set while other
// threads read it.
std::atomic<BufferAddressCheck> g_bufferAddressCheck{nullptr};

// The plain int thrown here is what CallFrame's catch (int) hands back as the return code.
[[noreturn]] void Raise(int code) {
    throw code;
}

// Runs a routine's work and returns what it raised.
template <class Work>
int Code(Work&& work) {
    // The work returns nothing, so a routine run here can end only in DQXE_SUCCESS or in the code
    // it raised.
    return CallFrame(kDecoratedApiSource, __LINE__, [&]() -> int {
        work();
        return DQXE_SUCCESS;
    });
}

// Decides both whether single-direction packets are allowed in AddressesCore and how many values
// ArrayCore puts into each request.
bool GaugeFamily(const std::shared_ptr<DQXDev>& device) {
    const int type = device->GetConnection()->GetAttributes().GetDeviceType();
    return type == DQX_dtGAUGE || type == DQX_dtPXR;
}

void Execute(UserIntent& request, int* errorAddress) {
    // The operation must be created, sized to the request's usable packet bytes, before it can be
    // executed.
    TVPipeline::CreateOperation(request, request.UsableMaxPacketBytes());
    TVPipeline::ExecuteIntent(request, errorAddress);
}

void ReverseInPlace(uint8_t* bytes, int count) {
    // Swaps from both ends toward the middle, so 01 02 03 04 becomes 04 03 02 01; a count of 0 or
    // 1 changes nothing.
    for (int i = 0, j = count - 1; i < j; ++i, --j) std::swap(bytes[i], bytes[j]);
}

int NumericRegisters(int type) {
    // Counts 16-bit registers per value: 1 for UINT16 and 2 for the 32-bit types; strings and
    // bytes are refused with their own code.
    switch (type) {
        case DQX_UINT16:
            return 1;
        case DQX_UINT32:
        case DQX_INT32:
        case DQX_FLOAT32:
            return 2;
        case DQX_STRING:
        case DQX_BYTE:
            Raise(DQXE_STRING_TYPE_NOT_ALLOWED);
        default:
            Raise(DQXE_INVALID_DATA_TYPE);
    }
}

bool IsBufferAddress(int address) {
    BufferAddressCheck check = g_bufferAddressCheck.load();
    // Without a register map every address is plain memory.
    return check != nullptr && check(address);
}
}  // namespace

void SetBufferAddressCheck(BufferAddressCheck check) {
    g_bufferAddressCheck.store(check);
}

void AddressesCore(const std::shared_ptr<DQXDev>& device, int numFrames, const int* addresses,
                   const int* types, const int* directions, const int* numValues, double* values,
                   int* errorAddress) {
    // All six pointers are checked before anything is built, so a null one fails with
    // DQXE_NULL_POINTER and nothing is sent.
    if (AnyNull(addresses, types, directions, numValues, values, errorAddress))
        Raise(DQXE_NULL_POINTER);
    if (numFrames < 1) {
        Logger::GetInstance()->Log(DQX_ERROR, "NumFrames must be greater than 0");
        Raise(DQXE_INVALID_VALUE);
    }
    UserIntent request;
    request.SetDevice(device);
    IntentFactory::AddFrames(request, numFrames, addresses, directions, numValues, types, values);
    IntentOptions options;
    options.SetAllowsMultipleFeedbacks(true);
    options.allowsSingleDirection = GaugeFamily(device);
    request.SetOptions(options);
    // An ignored intent is neither executed nor asked to distribute read values.
    if (request.IsIgnored()) return;
    Execute(request, errorAddress);
    request.DistributeReadValues();
}

int ExecuteAddresses(const std::shared_ptr<DQXDev>& device, int numFrames, const int* addresses,
                     const int* types, const int* directions, const int* numValues, double* values,
                     int* errorAddress) {
    return Code([&] {
        AddressesCore(device, numFrames, addresses, types, directions, numValues, values,
                      errorAddress);
    });
}

// Moves 2 * registers bytes between buffer and the device as one frame. The frame's data lives in
// a buffer kept by the request and is filled from buffer only for a write. A read must return at
// least that many bytes (two registers need four), or DQXE_INCORRECT_NUM_RESPONSE_BYTES is raised.
int TransferRegisters(const std::shared_ptr<DQXDev>& device, int direction, int address,
                      int registers, uint8_t* buffer) {
    if (buffer == nullptr) return DQXE_NULL_POINTER;
    return Code([&] {
        UserIntent request;
        request.SetDevice(device);
        IntentOptions options;
        options.SetAllowsMultipleFeedbacks(true);
        // Unlike AddressesCore, this allows single-direction packets for every device family.
        options.allowsSingleDirection = true;
        request.SetOptions(options);
        uint8_t* data = request.KeepBuffer(2 * registers);
        if (direction == DQX_WRITE) std::memcpy(data, buffer, static_cast<size_t>(2 * registers));
        request.AddFrame(Frame(address, data, registers, direction));
        int errorAddress = -1;
        Execute(request, &errorAddress);
        if (direction == DQX_READ) {
            if (request.GetResponseLength() < 2 * registers)
                Raise(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
            std::memcpy(buffer, request.GetResponseData(), static_cast<size_t>(2 * registers));
        }
    });
}

// With raw false the bytes are reversed going out and again coming back, so a uint32_t 0x11223344
// stored as 44 33 22 11 goes on the wire as 11 22 33 44. buffer is written back only after a
// successful read.
int TransferRegisterValue(const std::shared_ptr<DQXDev>& device, int direction, int address,
                          int registers, bool raw, uint8_t* buffer) {
    if (buffer == nullptr) return DQXE_NULL_POINTER;
    const int bytes = 2 * registers;
    // A value of one or two registers is turned around on the stack.
    SmallVector<uint8_t, 8> wire;
    wire.assign(buffer, buffer + bytes);
    if (!raw) ReverseInPlace(wire.data(), bytes);  // host (little-endian) to wire order
    int code = TransferRegisters(device, direction, address, registers, wire.data());
    if (code == DQXE_SUCCESS && direction == DQX_READ) {
        if (!raw) ReverseInPlace(wire.data(), bytes);
        std::memcpy(buffer, wire.data(), static_cast<size_t>(bytes));
    }
    return code;
}

int WriteRegisterUInt16(const std::shared_ptr<DQXDev>& device, int address, uint32_t value) {
    // Only the low 16 bits are kept, so 70000 is sent as 4464.
    uint16_t v = static_cast<uint16_t>(value);
    return TransferRegisterValue(device, DQX_WRITE, address, 1, false,
                                 reinterpret_cast<uint8_t*>(&v));
}
int WriteRegisterUInt32(const std::shared_ptr<DQXDev>& device, int address, uint32_t value) {
    return TransferRegisterValue(device, DQX_WRITE, address, 2, false,
                                 reinterpret_cast<uint8_t*>(&value));
}
int WriteRegisterInt32(const std::shared_ptr<DQXDev>& device, int address, int32_t value) {
    return TransferRegisterValue(device, DQX_WRITE, address, 2, false,
                                 reinterpret_cast<uint8_t*>(&value));
}
int WriteRegisterFloat32(const std::shared_ptr<DQXDev>& device, int address, float value) {
    return TransferRegisterValue(device, DQX_WRITE, address, 2, false,
                                 reinterpret_cast<uint8_t*>(&value));
}

// Reads sizeof(T) / 2 registers (one for uint16_t, two for the 4-byte types) through a local, so
// *value changes only on success.
template <class T>
int ReadRegister(const std::shared_ptr<DQXDev>& device, int address, T* value) {
    if (value == nullptr) return DQXE_NULL_POINTER;
    T v{};
    int code = TransferRegisterValue(device, DQX_READ, address, static_cast<int>(sizeof(T) / 2),
                                     false, reinterpret_cast<uint8_t*>(&v));
    if (code == DQXE_SUCCESS) *value = v;
    return code;
}
int ReadRegisterUInt16(const std::shared_ptr<DQXDev>& d, int a, uint16_t* v) {
    return ReadRegister(d, a, v);
}
int ReadRegisterUInt32(const std::shared_ptr<DQXDev>& d, int a, uint32_t* v) {
    return ReadRegister(d, a, v);
}
int ReadRegisterInt32(const std::shared_ptr<DQXDev>& d, int a, int32_t* v) {
    return ReadRegister(d, a, v);
}
int ReadRegisterFloat32(const std::shared_ptr<DQXDev>& d, int a, float* v) {
    return ReadRegister(d, a, v);
}

// Uses raw mode, so the bytes go out exactly as EncodeValue filled them and reach DecodeValue as
// received; a UINT16 uses only the first two. A failed transfer is raised, so the caller needs a
// frame.
void SingleValue(const std::shared_ptr<DQXDev>& device, int direction, int address, int type,
                 double* value) {
    const int registers = NumericRegisters(type);
    uint8_t wire[4] = {0, 0, 0, 0};
    if (direction == DQX_WRITE) IntentFactory::EncodeValue(type, *value, wire);
    int code = TransferRegisterValue(device, direction, address, registers, true, wire);
    if (code != DQXE_SUCCESS) Raise(code);
    if (direction == DQX_READ) *value = IntentFactory::DecodeValue(type, wire);
}

int ReadRegisterValue(const std::shared_ptr<DQXDev>& device, int address, int type, double* value) {
    if (value == nullptr) return DQXE_NULL_POINTER;
    return Code([&] {
        double v = 0;
        SingleValue(device, DQX_READ, address, type, &v);
        *value = v;
    });
}

int ExecutePreparedRequest(UserIntent& request, int* errorAddress) {
    return Code([&] {
        // An intent with neither a device nor a connection is refused before any packet is built.
        if (!request.HasDeviceOrConnection()) Raise(DQXE_INTENT_NOT_EXECUTABLE);
        Execute(request, errorAddress);
    });
}

// Adds one read frame per address, each with its own kept buffer, and turns condensing off before
// executing. destination must hold the whole response; nothing is copied when the response is
// empty, and a count of 0 or less adds no frames.
int ReadFramesRaw(UserIntent* request, int count, const int* addresses, const int* registerCounts,
                  uint8_t* destination) {
    if (request == nullptr || addresses == nullptr || registerCounts == nullptr ||
        destination == nullptr)
        return DQXE_NULL_POINTER;
    return Code([&] {
        for (int i = 0; i < count; ++i)
            request->AddFrame(Frame(addresses[i], request->KeepBuffer(2 * registerCounts[i]),
                                    registerCounts[i], DQX_READ));
        request->SetCondenseAddresses(false);
        int errorAddress = -1;
        Execute(*request, &errorAddress);
        if (request->GetResponseLength() > 0)
            std::memcpy(destination, request->GetResponseData(),
                        static_cast<size_t>(request->GetResponseLength()));
    });
}

void ArrayCore(const std::shared_ptr<DQXDev>& device, int direction, int address, int type,
               int numValues, double* values, int* errorAddress) {
    // Fewer than one value returns before reconnecting or sending anything.
    if (numValues < 1) return;
    DeviceFactory::GetInstance()->ReconnectDevice(device);
    const int bytesPerValue = IntentFactory::BytesPerValue(type);
    if (bytesPerValue == 0) Raise(DQXE_INVALID_DATA_TYPE);
    // GAUGE and PXR requests go out as function 3 and 16 packets.
    const int perRequest = IntentFactory::ValuesPerRequest(
        device->GetConnection()->GetAttributes().GetUsableMaxPacketBytes(), direction,
        GaugeFamily(device), bytesPerValue);
    // With bytesPerValue 4 and perRequest 100, 250 values give full 2 and requests 3, with counts
    // 100, 100 and 50 at address, address + 200 and address + 400. With 200 values k never reaches
    // full, so every count is 100.
    const int full = numValues / perRequest;
    const int requests = (numValues + perRequest - 1) / perRequest;
    const bool buffer = IsBufferAddress(address);
    for (int k = 0; k < requests; ++k) {
        const int count = k == full ? numValues - full * perRequest : perRequest;
        // A buffer address stays the same for every request instead of advancing.
        const int at = buffer ? address : address + (k * perRequest * bytesPerValue) / 2;
        AddressesCore(device, 1, &at, &type, &direction, &count,
                      values + static_cast<long>(k) * perRequest, errorAddress);
    }
}

// Reads DQX_STRING_MAX_SIZE values in one string frame and keeps the low byte of each. text must
// hold DQX_STRING_MAX_SIZE + 1 bytes, because the terminator goes at that index.
void ReadString(const std::shared_ptr<DQXDev>& device, int address, char* text) {
    double values[DQX_STRING_MAX_SIZE] = {0};
    const int type = DQX_STRING, direction = DQX_READ, count = DQX_STRING_MAX_SIZE;
    int errorAddress = -1;
    AddressesCore(device, 1, &address, &type, &direction, &count, values, &errorAddress);
    for (int i = 0; i < DQX_STRING_MAX_SIZE; ++i)
        text[i] = static_cast<char>(static_cast<int>(values[i]) & 0xFF);
    text[DQX_STRING_MAX_SIZE] = '\0';
}

// Sends the characters up to and including the terminator, then 255 in every remaining slot. A
// text of exactly DQX_STRING_MAX_SIZE characters passes the length check and is sent with no
// terminator; a longer one is logged and refused with DQXE_INVALID_LENGTH before anything is sent.
void WriteString(const std::shared_ptr<DQXDev>& device, int address, const char* text) {
    double values[DQX_STRING_MAX_SIZE];
    bool ended = false;
    for (int i = 0; i < DQX_STRING_MAX_SIZE; ++i) {
        if (ended) {
            values[i] = 255;
        } else {
            // Through signed char, a byte above 127 goes out negative: 0xE9 becomes -23.
            values[i] = static_cast<signed char>(text[i]);
            if (text[i] == '\0') ended = true;
        }
    }
    if (!ended && text[DQX_STRING_MAX_SIZE] != '\0') {
        const std::string shown(text);
        Logger::GetInstance()->LogForDevice(
            DQX_ERROR,
            "DQX_eWriteAddressString or DQX_eWriteNameString - DQXE_INVALID_LENGTH due to string "
            "'" +
                shown + "' of length " + std::to_string(shown.size()) +
                " exceeding the max length of DQX_STRING_MAX_SIZE (" +
                std::to_string(DQX_STRING_MAX_SIZE) + ")",
            device->GetUserHandle());
        Raise(DQXE_INVALID_LENGTH);
    }
    const int type = DQX_STRING, direction = DQX_WRITE, count = DQX_STRING_MAX_SIZE;
    int errorAddress = -1;
    AddressesCore(device, 1, &address, &type, &direction, &count, values, &errorAddress);
}

}  // namespace dqx::regs
