/*
 * Formats the stream commands' messages: numbers, a one-line device description, a hint for a
 * failed start, and a warning when the resolved rate differs from the requested one. The device
 * facts come from library queries on the open handle.
 */
#include "StreamTexts.h"

#include <cmath>
#include <cstdio>

#include "Names.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
// A resolved rate further than this fraction from the requested one is
// worth a warning (every rate is rounded a little by the clock division).
constexpr double kRateTolerance = 1e-3;
// The register the device reports its resolved scan rate in.
constexpr int kScanRateRegister = 4002;
}  // namespace

std::string Number(double value) {
    char text[40];
    // %g keeps six significant digits, so 1234567 gives "1.23457e+06".
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

std::string DeviceText(int handle) {
    int type = 0, link = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
    // If the handle info cannot be read, the text is just "device".
    if (DQX_GetHandleInfo(handle, &type, &link, &serial, &ip, &port, &maxBytes) != DQXE_SUCCESS)
        return "device";
    std::string text = std::string(DeviceTypeName(type)) + " serial " + std::to_string(serial);
    char name[DQX_STRING_MAX_SIZE + 1] = {0};
    if (DQX_eReadNameString(handle, "DEVICE_NAME", name) == DQXE_SUCCESS && name[0] != '\0')
        text += " \"" + std::string(name) + "\"";
    text += " over " + std::string(LinkName(link));
    // The address and port are added only when the handle reports a nonzero IP.
    if (ip != 0) text += " at " + IpText(ip) + ":" + std::to_string(port);
    return text;
}

std::string StartFailureHint(int handle, int code, double requested) {
    if (code == DQXE_COULD_NOT_START_STREAM) {
        double resolved = 0;
        // For a start the device refused, a hint is given only when the resolved rate reads back
        // as 0 or less, or as NaN; otherwise the hint is empty.
        if (DQX_eReadAddress(handle, kScanRateRegister, DQX_FLOAT32, &resolved) == DQXE_SUCCESS &&
            !(resolved > 0))
            return "The device resolved --rate " + Number(requested) +
                   " to 0 scans/s, a rate it cannot stream: ask for a higher rate.";
        return "";
    }
    // Any other failing code gets the stream-port hint; if the setting cannot be read, the port
    // shows as 0.
    double port = 0;
    DQX_ReadLibraryConfigS(DQX_STREAM_PORT, &port);
    return "The stream was to come from the device's port " + Number(port) +
           ": if it streams on another port, pass --stream-port.";
}

bool RateResolvedElsewhere(double requested, double resolved) {
    // The tolerance scales with the request: at 1000 scans/s, a resolved 1000.5 passes and 998 is
    // reported.
    return std::fabs(resolved - requested) > requested * kRateTolerance;
}

void WarnIfRateResolved(double requested, double resolved, const std::string& consequence) {
    if (!RateResolvedElsewhere(requested, resolved)) return;
    std::fprintf(stderr,
                 "dqx: warning: the device streams at %s scans/s, not the %s asked for "
                 "(--rate)%s%s\n",
                 Number(resolved).c_str(), Number(requested).c_str(),
                 consequence.empty() ? "" : "; ", consequence.c_str());
}

}  // namespace dqxcli
