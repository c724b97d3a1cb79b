/*
 * Gathers what a recording stores about its device and stream, and writes the user's --range
 * settings. ReadRecordingInfo copies a StreamSetup, including the start times StampStart stored.
 * It then adds the library version, the device's identity, name and firmware, and for each scanned
 * analog input its range and gain index. ApplyRanges parses CHANNEL=VOLTS entries and writes each
 * one by name to <channel>_RANGE.
 */
#include "RecordingMetadata.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "CliErrors.h"
#include "Names.h"
#include "TevorakM.h"
#include "TextLists.h"

namespace dqxcli {

namespace {
// Analog inputs AIN0 to AIN14 sit at the even addresses 0 to 28; each one's
// range register is the input's address plus kRangeOffset.
constexpr int kLastAnalogInputAddress = 28;
// For example, AIN3 sits at address 6, so its range register is at 40006.
constexpr int kRangeOffset = 40000;
constexpr int kFirmwareRegister = 60004;

// The bound is inclusive: a value exactly tolerance away still counts as near.
bool Near(double value, double target, double tolerance) {
    return std::fabs(value - target) <= tolerance;
}

std::string UtcNowWithMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char seconds[32], text[64];
    std::strftime(seconds, sizeof(seconds), "%Y-%m-%dT%H:%M:%S", &utc);
    // tv_nsec / 1000 gives microseconds from 0 to 999999, padded to six digits; 42500 ns is
    // written as .000042Z.
    std::snprintf(text, sizeof(text), "%s.%06ldZ", seconds, now.tv_nsec / 1000);
    return text;
}

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock is not moved by changes to the wall clock, so it can time the stream.
    // Seconds are widened to 64 bits before multiplying by 1e9, so the product does not overflow.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void StreamSetup::StampStart() {
    startTimeUtc = UtcNowWithMicroseconds();
    startMonotonicNs = MonotonicNs();
}

int GainIndex(int deviceType, int address, double range) {
    if (deviceType == DQX_dtK5) {
        if (Near(range, 0.01, 0.001)) return 3;
        if (Near(range, 0.1, 0.01)) return 2;
        if (Near(range, 1, 0.01)) return 1;
        if (Near(range, 10, 0.01)) return 0;
    } else if (deviceType == DQX_dtK2) {
        // The first four inputs take ±10 V; the low-voltage ones ±2.4 V or ±3.2 V.
        if (address > 7) {
            if (Near(range, 2.4, 0.01)) return 0;
            if (Near(range, 3.2, 0.01)) return 1;
        } else if (Near(range, 10, 0.01)) {
            return 0;
        }
    }
    return -1;
}

RecordingInfo ReadRecordingInfo(int handle, const StreamSetup& setup) {
    RecordingInfo info;
    double version = 0;
    // version starts at 0 so it has a defined value whatever the call returns; it is formatted
    // with two decimals.
    DQX_ReadLibraryConfigS("DQX_LIBRARY_VERSION", &version);
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", version);
    info.libraryVersion = text;
    std::snprintf(text, sizeof(text), "dqx %d.%d.%d", DQX_VERSION_MAJOR, DQX_VERSION_MINOR,
                  DQX_VERSION_PATCH);
    info.writer = text;
    int type = 0, link = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
    // On failure the identity fields keep RecordingInfo's defaults, and type stays 0 for the gain
    // indices below.
    if (DQX_GetHandleInfo(handle, &type, &link, &serial, &ip, &port, &maxBytes) == DQXE_SUCCESS) {
        info.deviceType = DeviceTypeName(type);
        info.serialNumber = serial;
        info.link = LinkName(link);
        // A zero IP (USB) records an empty address and port 0 rather than the "-" that IpText
        // prints.
        info.address = ip != 0 ? IpText(ip) : "";
        info.port = ip != 0 ? port : 0;
    }
    // One extra byte keeps the name terminated even when it fills DQX_STRING_MAX_SIZE characters.
    char name[DQX_STRING_MAX_SIZE + 1] = {0};
    if (DQX_eReadNameString(handle, "DEVICE_NAME", name) == DQXE_SUCCESS) info.deviceName = name;
    double firmware = 0;
    // A failed read records NaN, not a version number.
    info.firmwareVersion =
        DQX_eReadAddress(handle, kFirmwareRegister, DQX_FLOAT32, &firmware) == DQXE_SUCCESS
            ? firmware
            : std::numeric_limits<double>::quiet_NaN();
    info.channelNames = setup.names;
    for (const int address : setup.scanList) {
        info.channelAddresses.push_back(address);
        double range = std::numeric_limits<double>::quiet_NaN();
        // Only even addresses up to 28 have a range register. Any other channel keeps NaN and gets
        // gain index -1, and a failed read resets range to NaN whatever the call left in it.
        if (address <= kLastAnalogInputAddress && address % 2 == 0 &&
            DQX_eReadAddress(handle, address + kRangeOffset, DQX_FLOAT32, &range) != DQXE_SUCCESS)
            range = std::numeric_limits<double>::quiet_NaN();
        info.rangeVolts.push_back(range);
        info.rangeGainIndex.push_back(std::isnan(range) ? -1 : GainIndex(type, address, range));
    }
    info.raw = setup.raw;
    info.requestedScanRate = setup.requestedRate;
    info.resolvedScanRate = setup.resolvedRate;
    info.scansPerRead = setup.scansPerRead;
    info.defaultCalibration = setup.defaultCalibration;
    info.startTimeUtc = setup.startTimeUtc;
    info.startMonotonicNs = setup.startMonotonicNs;
    return info;
}

void ApplyRanges(int handle, const std::vector<std::string>& ranges) {
    // " AIN0 = 10 " trims to channel AIN0 and volts 10, and is written to AIN0_RANGE.
    for (const std::string& entry : SplitList(ranges)) {
        const size_t equals = entry.find('=');
        const std::string channel =
            equals == std::string::npos ? "" : Trimmed(entry.substr(0, equals));
        const std::string volts =
            equals == std::string::npos ? "" : Trimmed(entry.substr(equals + 1));
        char* end = nullptr;
        errno = 0;
        // errno is cleared first, so ERANGE afterwards comes from this strtod. *end must be the
        // terminator, so "10V" is refused; !(value > 0) refuses zero, negatives and NaN, and
        // isfinite refuses "inf".
        const double value = std::strtod(volts.c_str(), &end);
        if (channel.empty() || volts.empty() || *end != '\0' || errno == ERANGE || !(value > 0) ||
            !std::isfinite(value))
            throw std::invalid_argument("--range: '" + entry +
                                        "' is not CHANNEL=VOLTS (for example AIN0=10)");
        const std::string rangeName = channel + "_RANGE";
        int address = 0, type = 0;
        // The name is looked up before any write, so a channel without a range register gets an
        // invalid_argument rather than a device error.
        if (DQX_NameToAddress(rangeName.c_str(), &address, &type) != DQXE_SUCCESS)
            throw std::invalid_argument("--range: " + channel + " has no range register (" +
                                        rangeName +
                                        ") in the register map; ranges are set on analog "
                                        "inputs such as AIN0");
        Check(DQX_eWriteName(handle, rangeName.c_str(), value),
              "setting the range of " + channel + " to ±" + volts + " V (" + rangeName + ")",
              "The device takes only the ranges its register map lists for " + rangeName +
                  " (a K5: 10, 1, 0.1, 0.01).");
    }
}

}  // namespace dqxcli
