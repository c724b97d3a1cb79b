/*
 * Registers the list subcommand. Its callback asks the library for the devices of the chosen type
 * and link, treats an unreadable remembered-addresses file as a warning when nothing was found,
 * and prints the results as a one-line JSON array or as an aligned table.
 */
#include "ListCommand.h"

#include <json/json.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CliErrors.h"
#include "Names.h"
#include "TevorakM.h"

namespace dqxcli {

namespace {
constexpr int kMaxListed = 128;

struct ListOptions {
    std::string type = "ANY";
    std::string link = "ANY";
    bool json = false;
};

}  // namespace

void AddListCommand(CLI::App& app) {
    // Held by a shared_ptr because CLI11 writes the parsed values into these fields and the
    // callback runs after AddListCommand has returned; a local struct would be gone by then.
    auto options = std::make_shared<ListOptions>();
    CLI::App* command =
        app.add_subcommand("list", "List the devices that answer (USB and network)");
    command->add_option("--type", options->type, "device type to look for")->capture_default_str();
    command->add_option("--link", options->link, "link to look on: ANY, USB, ETHERNET, WIFI, ...")
        ->capture_default_str();
    command->add_flag("--json", options->json, "print a JSON array");
    command->callback([options] {
        // Each array has room for kMaxListed devices, and the loops below read only the first
        // found entries of each.
        int found = 0, types[kMaxListed], links[kMaxListed], serials[kMaxListed], ips[kMaxListed];
        const int code = DQX_ListAllS(options->type.c_str(), options->link.c_str(), &found, types,
                                      links, serials, ips);
        // A list that found nothing reports what went wrong on its way; a
        // remembered-addresses file that could not be read or written (its
        // absence on a first run is no failure) is worth a warning, not a
        // failure of the list.
        if (found == 0 &&
            (code == DQXE_ADDRESS_FILE_OPEN_FAILED || code == DQXE_ADDRESS_FILE_PARSE_FAILED))
            std::fprintf(stderr,
                         "dqx: warning: the file of remembered device addresses "
                         "(DQX_AUTO_IPS_FILE) could not be %s, so devices found before were "
                         "not tried again: %s\n",
                         code == DQXE_ADDRESS_FILE_OPEN_FAILED ? "read or written" : "parsed",
                         ErrorText(code).c_str());
        else
            Check(code, "listing devices");
        // In JSON mode an empty result is still printed, as [], so a script always gets valid
        // JSON; the serial stays a number rather than text.
        if (options->json) {
            Json::Value devices(Json::arrayValue);
            for (int i = 0; i < found; ++i) {
                Json::Value device;
                device["type"] = DeviceTypeName(types[i]);
                device["link"] = LinkName(links[i]);
                device["serial"] = serials[i];
                device["address"] = IpText(ips[i]);
                devices.append(device);
            }
            // Empty indentation puts the whole array on one line.
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            std::printf("%s\n", Json::writeString(writer, devices).c_str());
            return;
        }
        if (found == 0) {
            std::printf("no devices found\n");
            return;
        }
        // The columns are padded to 15, 9 and 11 characters; a longer value pushes the rest of its
        // row right instead of being cut.
        std::printf("%-15s %-9s %-11s %s\n", "TYPE", "LINK", "SERIAL", "ADDRESS");
        for (int i = 0; i < found; ++i)
            std::printf("%-15s %-9s %-11d %s\n", DeviceTypeName(types[i]), LinkName(links[i]),
                        serials[i], IpText(ips[i]).c_str());
    });
}

}  // namespace dqxcli
