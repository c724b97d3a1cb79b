// How the tool names what the library reports as numbers.
#pragma once

#include <string>

namespace dqxcli {

const char* DeviceTypeName(int type);      // K2, K5, ...
const char* LinkName(int connectionType);  // USB, ETHERNET, WIFI, or TCP
std::string IpText(int ip);                // dotted quad; "-" for none (USB)

}  // namespace dqxcli
