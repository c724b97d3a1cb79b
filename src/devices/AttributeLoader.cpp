/*
 * Reads a device's identity and limits once its link has opened. Each value comes through Read,
 * which runs a one-frame register read on the connection's pipeline and logs every success and
 * failure as a JSON record. LoadSteps works in a fixed order: product ID (checked against the
 * requested type), the active interface when the medium is undetermined, the packet maximum,
 * serial number, firmware and name. Each result goes into the connection's attributes, and later
 * reads use the type and packet size set before them. Load turns integer error codes into
 * model-specific codes or into an AttributeLoadError that carries both record lists.
 */
#include "devices/AttributeLoader.h"

#include <cstring>
#include <string>

#include "api/TevorakM.h"
#include "config/LibraryConfigurations.h"
#include "devices/DeviceRegisters.h"
#include "devices/DeviceTypes.h"
#include "devices/OpenRequest.h"
#include "log/Logger.h"
#include "modbus/TVPipeline.h"
#include "modbus/UserIntent.h"
#include "transport/Connection.h"

namespace dqx {

namespace {
// Joins the first four bytes big-endian, so {0x00,0x01,0x02,0x03} gives 0x00010203. Callers pass
// the four bytes of a two-register read.
uint32_t Word32(const std::vector<uint8_t>& b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Returns false for the two wildcard types and for zero or negative values, since none of them
// names a single product.
bool IsConcrete(int type) {
    return type != DQX_dtANY && type != DQX_dtKSERIES && type > 0;
}
}  // namespace

// Both record lists start as empty JSON arrays, so they serialize as [] even when nothing is
// recorded.
AttributeLoader::AttributeLoader(std::shared_ptr<Connection> connection, int timeoutMs)
    : connection_(std::move(connection)),
      timeoutMs_(timeoutMs),
      successes_(Json::arrayValue),
      failures_(Json::arrayValue) {}

void AttributeLoader::Succeeded(int address, int registers, const Json::Value& value) {
    Json::Value record;
    record["attributeAddress"] = address;
    record["attributeCount"] = registers;
    record["attributeValue"] = value;
    successes_.append(record);
}

int AttributeLoader::DefaultMaxPacketBytes(int medium, int deviceType) {
    // Example: a K5 over Ethernet gets 1040, and over any medium other than USB or Ethernet it
    // gets 500. Every other type, and any type over USB, gets 64.
    if (medium == kMediumUsb || (deviceType != DQX_dtK5 && deviceType != DQX_dtK2)) return 64;
    return medium == kMediumEthernet ? 1040 : 500;
}

std::vector<uint8_t> AttributeLoader::Read(int address, int registers) {
    try {
        UserIntent request;
        request.SetConnection(connection_);
        IntentOptions options;
        options.SetAllowsMultipleFeedbacks(true);
        options.allowsSingleDirection = true;
        request.SetOptions(options);
        request.SetTimeoutOverride(timeoutMs_);
        request.SetCheckOldFirmware(false);
        request.SetReconnectIfNeeded(false);
        request.SetMarkBusy(false);
        request.SetCondenseAddresses(false);
        // Each register is two bytes, so the kept buffer and the expected reply are both 2 *
        // registers bytes.
        request.AddFrame(Frame(address, request.KeepBuffer(2 * registers), registers, DQX_READ));
        TVPipeline::CreateOperation(request,
                                    connection_->GetAttributes().GetUsableMaxPacketBytes());
        int errorAddress = -1;
        TVPipeline::ExecuteIntent(request, &errorAddress);
        // A reply of the wrong length is raised as an int error, so the catch below records it
        // like any other failure.
        if (request.GetResponseLength() != 2 * registers)
            throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
        return std::vector<uint8_t>(request.GetResponseData(),
                                    request.GetResponseData() + 2 * registers);
    } catch (int code) {
        Json::Value record;
        record["errorCode"] = code;
        record["attributeAddress"] = address;
        record["attributeCount"] = registers;
        failures_.append(record);
        throw;
    }
}

void AttributeLoader::Load(const OpenRequest& request) {
    try {
        LoadSteps(request);
    } catch (const AttributeLoadError&) {
        throw;
    } catch (int code) {
        // The device type seen here depends on where LoadSteps stopped. It is the previous type
        // after a failed product ID read, the requested type after an invalid product ID, and the
        // product ID after any later failure.
        switch (connection_->GetAttributes().GetDeviceType()) {
            case DQX_dtV1:
                throw static_cast<int>(DQXE_V1_NOT_SUPPORTED_BY_DQX);
            case DQX_dtV2:
                throw static_cast<int>(DQXE_V2_NOT_SUPPORTED_BY_DQX);
            case DQX_dtVE5:
                throw static_cast<int>(DQXE_VE5NOT_SUPPORTED_BY_DQX);
            default:
                (void)code;
                // The int code itself is dropped. The error carries copies of the records gathered
                // so far.
                throw AttributeLoadError{DQXE_ATTRIBUTE_LOAD_FAILED, successes_, failures_};
        }
    }
}

void AttributeLoader::LoadSteps(const OpenRequest& request) {
    DevAttributes& attributes = connection_->GetAttributes();
    const int previousType = attributes.GetDeviceType();
    // The requested type is set before the first read. It is put back if that read fails or if the
    // device does not match.
    attributes.SetDeviceType(request.deviceType);

    // What the device is, never what it was asked to be: a device of another
    // type opened as the asked one would be read, calibrated and streamed by
    // the wrong rules.
    int productId;
    try {
        std::vector<uint8_t> b = Read(reg::kProductId, 1);
        // Taken big-endian from the register's two bytes.
        productId = (b[0] << 8) | b[1];
        Succeeded(reg::kProductId, 1, productId);
    } catch (int) {
        attributes.SetDeviceType(previousType);
        throw;
    }
    if (!IsConcrete(productId) || FamilyOf(productId) == kFamilyUnknown)
        throw static_cast<int>(DQXE_INVALID_DEVICE_TYPE);
    // A concrete request needs the exact product ID, and DQX_dtKSERIES needs a device in the
    // K-series family. Any other request accepts every device that passed the check above.
    const bool matches = IsConcrete(request.deviceType) ? productId == request.deviceType
                                                        : request.deviceType != DQX_dtKSERIES ||
                                                              FamilyOf(productId) == kFamilyKSeries;
    if (!matches) {
        Logger::GetInstance()->LogFormattedForDevice(
            DQX_ERROR, connection_->GetUserHandle(),
            "Asked to open a %s, but the device at %s is a %s (product ID %d): not opened",
            OpenRequest::DeviceTypeName(request.deviceType),
            connection_->GetIdentifierString().c_str(), OpenRequest::DeviceTypeName(productId),
            productId);
        attributes.SetDeviceType(previousType);
        throw AttributeLoadError{DQXE_INVALID_DEVICE_TYPE, successes_, failures_};
    }
    attributes.SetDeviceType(productId);

    // Set before the next reads so that they are sized by the confirmed type.
    // ResolveMaxPacketBytes may replace this value.
    connection_->SetMaxPacketBytes(
        DefaultMaxPacketBytes(connection_->GetMedium(), attributes.GetDeviceType()));

    const int medium = connection_->GetMedium();
    // The device is asked only when the medium is undetermined. An interface value outside the
    // three known ones raises DQXE_UNEXPECTED_CASE.
    if (medium == kMediumAny || medium == kMediumNetwork) {
        const uint32_t active = Word32(Read(reg::kActiveInterface, 2));
        Succeeded(reg::kActiveInterface, 2, active);
        switch (active) {
            case reg::kActiveInterfaceUsb:
                connection_->SetMedium(kMediumUsb);
                break;
            case reg::kActiveInterfaceEthernet:
                connection_->SetMedium(kMediumEthernet);
                break;
            case reg::kActiveInterfaceWifi:
                connection_->SetMedium(kMediumWifi);
                break;
            default:
                throw static_cast<int>(DQXE_UNEXPECTED_CASE);
        }
    }

    ResolveMaxPacketBytes();

    try {
        attributes.SetSerialNumber(Word32(Read(reg::kSerialNumber, 2)));
        Succeeded(reg::kSerialNumber, 2, attributes.GetSerialNumber());
    } catch (int) {
        // The serial number and firmware are reset to 0 on failure, so no stale value is left in
        // the attributes.
        attributes.SetSerialNumber(0);
        throw;
    }
    try {
        uint32_t bits = Word32(Read(reg::kFirmwareVersion, 2));
        float firmware;
        // The 32 bits are an IEEE float's bit pattern, so 0x3F800000 gives 1.0.
        std::memcpy(&firmware, &bits, sizeof(firmware));
        attributes.SetFirmwareVersion(firmware);
        Succeeded(reg::kFirmwareVersion, 2, static_cast<double>(firmware));
    } catch (int) {
        attributes.SetFirmwareVersion(0.0f);
        throw;
    }

    // The name read is skipped only for a DQX_dtGAUGE with firmware below 1.16.
    if (!(attributes.GetDeviceType() == DQX_dtGAUGE && attributes.GetFirmwareVersion() < 1.16f)) {
        std::vector<uint8_t> name = Read(reg::kDeviceName, reg::kDeviceNameRegisters);
        std::string text;
        // Bytes up to the first zero form the name; if there is no zero, every byte is kept.
        for (uint8_t c : name) {
            if (c == 0) break;
            text.push_back(static_cast<char>(c));
        }
        attributes.SetName(text);
        Succeeded(reg::kDeviceName, reg::kDeviceNameRegisters, attributes.GetName());
    }
    // Reached only when every step before it succeeded.
    attributes.SetLoaded(true);
}

void AttributeLoader::ResolveMaxPacketBytes() {
    DevAttributes& attributes = connection_->GetAttributes();
    const int type = attributes.GetDeviceType();
    // These two types keep the default packet maximum that LoadSteps set.
    if (type == DQX_dtGAUGE || type == DQX_dtPXR) return;
    const int medium = connection_->GetMedium();
    const int fallback = DefaultMaxPacketBytes(medium, type);
    int address;
    switch (medium) {
        case kMediumUsb:
            address = reg::kMaxPacketBytesUsb;
            break;
        case kMediumEthernet:
            address = reg::kMaxPacketBytesEthernet;
            break;
        case kMediumWifi:
            address = reg::kMaxPacketBytesWifi;
            break;
        default:
            Logger::GetInstance()->Log(
                DQX_ERROR,
                "Resolving max packet size - invalid connection type: " + std::to_string(medium));
            // For an unknown medium the value set earlier stays in place.
            return;
    }
    int value;
    try {
        std::vector<uint8_t> b = Read(address, 1);
        value = (b[0] << 8) | b[1];
        Succeeded(address, 1, value);
    } catch (int) {
        connection_->SetMaxPacketBytes(fallback);
        return;
    }
    // Below this no attribute read fits, so such a value cannot be right.
    if (value < kMinimumMaxPacketBytes) {
        connection_->SetMaxPacketBytes(fallback);
        return;
    }
    const int limit =
        LibraryConfigurations::GetInstance()->GetInt("DQX_LIMIT_NUM_BYTES_PER_PACKET");
    // Example: a reported 1040 with a limit of 512 gives 512, and a limit below 64 still gives 64.
    // A reported 40 already took the fallback above.
    if (limit < value) value = limit;
    if (value < kMinimumMaxPacketBytes) value = kMinimumMaxPacketBytes;
    connection_->SetMaxPacketBytes(value);
}

}  // namespace dqx
