/*
 * Checks a JSON register description against the registers whose meaning the simulator builds in.
 * CheckFile reads the whole file and hands its text to CheckText, adding the path to any error.
 * CheckText gathers address-to-type pairs from the "registers" array, then requires each entry of
 * kFixed to be present with the same type, stopping at the first mismatch. On success it writes a
 * one-line summary and leaves error untouched.
 */
#include "ConstantsCheck.h"

#include <json/json.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "SimDevice.h"

namespace dqxsim {

namespace {

// One built-in register: its address, the upper-case type name the file must give it, and a label
// used only in error messages.
struct Fixed {
    uint32_t address;
    const char* type;
    const char* what;
};

// Registers whose meaning the simulator builds in.
const Fixed kFixed[] = {
    {reg::kScanRate, "FLOAT32", "stream scan rate"},
    {reg::kNumAddresses, "UINT32", "stream scan-list count"},
    {reg::kSamplesPerPacket, "UINT32", "stream samples per packet"},
    {reg::kSettling, "FLOAT32", "stream settling time"},
    {reg::kStreamTarget, "UINT32", "stream target"},
    {reg::kDataType, "UINT32", "stream sample type"},
    {reg::kBurstScans, "UINT32", "stream burst scans"},
    {reg::kScanList, "UINT32", "stream scan list"},
    {reg::kStreamEnable, "UINT32", "stream enable"},
    {reg::kActiveInterface, "UINT32", "active interface"},
    {reg::kMaxPacketUsb, "UINT16", "USB packet size"},
    {reg::kMaxPacketEthernet, "UINT16", "Ethernet packet size"},
    {reg::kMaxPacketWifi, "UINT16", "WiFi packet size"},
    {reg::kFirmware, "FLOAT32", "firmware version"},
    {reg::kSerial, "UINT32", "serial number"},
    {reg::kName, "STRING", "device name"},
    {reg::kFlashPointer, "UINT32", "flash read pointer"},
    {reg::kFlashData, "FLOAT32", "flash read data"},
    {reg::kProductId, "UINT16", "product id"},
    // Stream-out plays volts to these (one ranged entry, DAC0 and DAC1).
    {StreamOutBank::kDacBase, "FLOAT32", "analog outputs"},
};

// Upper-cases so type names compare regardless of case, e.g. "float32" matches FLOAT32; the
// unsigned char cast keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool ConstantsCheck::CheckFile(const std::string& path, std::string& summary, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "constants file '" + path + "' cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!CheckText(text.str(), summary, error)) {
        error = "constants file '" + path + "': " + error;
        return false;
    }
    return true;
}

bool ConstantsCheck::CheckText(const std::string& text, std::string& summary, std::string& error) {
    Json::CharReaderBuilder builder;
    // Caps JSON nesting depth at 64 while parsing.
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string problems;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &problems)) {
        error = "not valid JSON: " + problems;
        return false;
    }
    // A root that is not an object yields null, which then fails the array check.
    const Json::Value& registers = root.isObject() ? root["registers"] : Json::Value::null;
    if (!registers.isArray()) {
        error = "no \"registers\" array";
        return false;
    }
    std::map<uint32_t, std::string> types;
    for (const Json::Value& entry : registers) {
        // Entries without an unsigned address or a string type are skipped, not reported.
        if (!entry.isObject() || !entry["address"].isUInt() || !entry["type"].isString()) continue;
        // emplace keeps the first entry for an address; later duplicates are ignored even if their
        // type differs.
        types.emplace(entry["address"].asUInt(), Upper(entry["type"].asString()));
    }
    // kFixed order decides which error is reported when several entries fail.
    for (const Fixed& f : kFixed) {
        auto found = types.find(f.address);
        if (found == types.end()) {
            error = "no register at " + std::to_string(f.address) + " (" + f.what + ")";
            return false;
        }
        if (found->second != f.type) {
            error = "register " + std::to_string(f.address) + " (" + f.what + ") is " +
                    found->second + ", the simulator serves " + f.type;
            return false;
        }
    }
    // The count is the array's size, skipped entries included; the kFixed count is 20.
    summary = std::to_string(registers.size()) + " register entries, the " +
              std::to_string(sizeof kFixed / sizeof kFixed[0]) +
              " the simulator builds in all present";
    return true;
}

}  // namespace dqxsim
