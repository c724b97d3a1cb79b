// What the stream commands (stream, scope) tell the user about a stream and
// its device: numbers as the user typed them, the device in one line, why a
// start failed, a rate the device resolved to another.
#pragma once

#include <string>

namespace dqxcli {

// A number in its shortest form: 100000, 0.5, 1e-09.
std::string Number(double value);

// "K5 serial 470010000 "name" over ETHERNET at 127.0.0.1:502".
std::string DeviceText(int handle);

// What the tool can tell about a stream that did not start with code.
std::string StartFailureHint(int handle, int code, double requested);

// Warns on standard error when the device streams at another rate than the
// one asked for (beyond the clock division's rounding); consequence says
// what follows from it for the output.
void WarnIfRateResolved(double requested, double resolved, const std::string& consequence);

// True when resolved is further from requested than the clock division's rounding.
bool RateResolvedElsewhere(double requested, double resolved);

}  // namespace dqxcli
