/*
 * Turns the device-type, link and IP numbers the library reports into the text the commands print;
 * an unknown type becomes "other" and an unknown link "TCP".
 */
#include "Names.h"

#include "TevorakM.h"

namespace dqxcli {

const char* DeviceTypeName(int type) {
    switch (type) {
        case DQX_dtK2:
            return "K2";
        case DQX_dtK5:
            return "K5";
        case DQX_dtKSERIES:
            return "KSERIES";
        case DQX_dtGAUGE:
            return "GAUGE";
        case DQX_dtPXR:
            return "PXR";
        case DQX_dtORBILUX_BRIDGE:
            return "ORBILUX_BRIDGE";
        default:
            return "other";
    }
}

const char* LinkName(int connectionType) {
    switch (connectionType) {
        case DQX_ctUSB:
            return "USB";
        case DQX_ctETHERNET:
            return "ETHERNET";
        case DQX_ctWIFI:
            return "WIFI";
        default:
            return "TCP";
    }
}

std::string IpText(int ip) {
    if (ip == 0) return "-";
    // Zero-filled, so the text is terminated even if nothing is written into it.
    char text[32] = {0};
    // The cast to unsigned keeps the int's bits, so addresses above 127.x.x.x pass through intact.
    DQX_NumberToIP(static_cast<unsigned>(ip), text);
    return text;
}

}  // namespace dqxcli
