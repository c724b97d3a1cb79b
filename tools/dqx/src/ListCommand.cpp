#include "ListCommand.h"

#include <json/json.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CliErrors.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
constexpr int kMaxListed = 128;

struct ListOptions {
    std::string type = "ANY";
    std::string link = "ANY";
    bool json = false;
};

const char* TypeText(int type) {
    switch (type) {
        case DQX_dtK2:
            return "K2";
        case DQX_dtK5:
            return "K5";
        case DQX_dtGAUGE:
            return "GAUGE";
        case DQX_dtPXR:
            return "PXR";
        case DQX_dtORBILUX_BRIDGE:
            return "ORBILUX_BRIDGE";
        default:
            return "KSERIES";
    }
}

const char* LinkText(int link) {
    switch (link) {
        case DQX_ctUSB:
            return "USB";
        case DQX_ctETHERNET:
            return "ETHERNET";
        case DQX_ctWIFI:
            return "WIFI";
        default:
            return "NETWORK";
    }
}

std::string IpText(int ip) {
    if (ip == 0) return "-";
    char text[32] = {0};
    DQX_NumberToIP(static_cast<unsigned>(ip), text);
    return text;
}
}  // namespace

void AddListCommand(CLI::App& app) {
    auto options = std::make_shared<ListOptions>();
    CLI::App* command =
        app.add_subcommand("list", "List the devices that answer (USB and network)");
    command->add_option("--type", options->type, "device type to look for")->capture_default_str();
    command->add_option("--link", options->link, "link to look on: ANY, USB, ETHERNET, WIFI, ...")
        ->capture_default_str();
    command->add_flag("--json", options->json, "print a JSON array");
    command->callback([options] {
        int found = 0, types[kMaxListed], links[kMaxListed], serials[kMaxListed], ips[kMaxListed];
        Check(DQX_ListAllS(options->type.c_str(), options->link.c_str(), &found, types, links,
                           serials, ips),
              "listing devices");
        if (options->json) {
            Json::Value devices(Json::arrayValue);
            for (int i = 0; i < found; ++i) {
                Json::Value device;
                device["type"] = TypeText(types[i]);
                device["link"] = LinkText(links[i]);
                device["serial"] = serials[i];
                device["address"] = IpText(ips[i]);
                devices.append(device);
            }
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            std::printf("%s\n", Json::writeString(writer, devices).c_str());
            return;
        }
        if (found == 0) {
            std::printf("no devices found\n");
            return;
        }
        std::printf("%-15s %-9s %-11s %s\n", "TYPE", "LINK", "SERIAL", "ADDRESS");
        for (int i = 0; i < found; ++i)
            std::printf("%-15s %-9s %-11d %s\n", TypeText(types[i]), LinkText(links[i]), serials[i],
                        IpText(ips[i]).c_str());
    });
}

}  // namespace dqxcli
