/*
 * Collects what one device search produces: a list of found connections and a JSON report with
 * arrays of failure records ("exceptions"), specific addresses ("specificIPs") and network
 * interfaces. A single mutex guards the connections, the report and both key indexes, so searches
 * on several threads can add to one result. Failure records about the same device replace each
 * other instead of piling up; recordIndex_ maps each device key to the positions of the records
 * carrying it. DeviceObject and FirmwareText build the device JSON that records and reports hold.
 */
#include "devices/DiscoveryResults.h"

#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "transport/Connection.h"

namespace dqx {

namespace {
// The device a record is about: its own device object, else its address hint.
Json::Value Subject(const Json::Value& record) {
    // A record with neither object has a null subject, so DeviceKeys gives it no keys and it is
    // always appended.
    if (record["device"].isObject()) return record["device"];
    if (record["initFailure"].isObject()) return record["initFailure"]["deviceHints"];
    return Json::Value();
}

std::string Compact(const Json::Value& value) {
    // Keys are built from this one-line text, so a string and a number with the same digits give
    // different keys.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}
}  // namespace

// Two records are about the same device when their subjects have the same
// connection type and serial number, or the same IP address and port; each
// of the two is a key of its own, so that a record finds its earlier one
// without going through them all.
std::vector<std::string> DiscoveryResults::DeviceKeys(const Json::Value& record) {
    std::vector<std::string> keys;
    const Json::Value subject = Subject(record);
    if (!subject.isObject()) return keys;
    if (subject.isMember("dqxConnectionType") && subject.isMember("serialNumber"))
        keys.push_back("serial " + Compact(subject["dqxConnectionType"]) + " " +
                       Compact(subject["serialNumber"]));
    // USB devices carry a null ip (see DeviceObject), so they are matched by serial number only.
    if (subject.isMember("ip") && subject.isMember("port") && !subject["ip"].isNull())
        keys.push_back("address " + Compact(subject["ip"]) + " " + Compact(subject["port"]));
    return keys;
}

DiscoveryResults::DiscoveryResults() {
    report_["exceptions"] = Json::Value(Json::arrayValue);
    report_["specificIPs"] = Json::Value(Json::arrayValue);
    report_["networkInterfaces"] = Json::Value(Json::arrayValue);
}

void DiscoveryResults::Add(std::shared_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Linear scan using Connection's equality; the first connection added is kept and later equal
    // ones are dropped.
    for (const auto& existing : connections_) {
        if (*existing == *connection) return;
    }
    connections_.push_back(std::move(connection));
}

std::vector<std::shared_ptr<Connection>> DiscoveryResults::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void DiscoveryResults::SetConnections(std::vector<std::shared_ptr<Connection>> connections) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_ = std::move(connections);
}

size_t DiscoveryResults::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

void DiscoveryResults::Record(int code, const std::string& message, const Json::Value& initFailure,
                              const Json::Value& device) {
    Json::Value record;
    record["errorCode"] = code;
    // An empty message is stored as null; longer messages are cut to 1039 characters.
    record["errorMessage"] = message.empty() ? Json::Value() : Json::Value(message.substr(0, 1039));
    record["initFailure"] = initFailure;
    record["device"] = device;
    const std::vector<std::string> keys = DeviceKeys(record);
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value& exceptions = report_["exceptions"];
    // The earliest record about the same device is replaced.
    Json::ArrayIndex at = exceptions.size();
    for (const std::string& key : keys) {
        auto found = recordIndex_.find(key);
        if (found != recordIndex_.end() && !found->second.empty())
            at = std::min(at, *found->second.begin());
    }
    if (at < exceptions.size()) {
        // The replaced record's keys must forget this index first, or a key it had that the new
        // record lacks would still point here.
        for (const std::string& key : DeviceKeys(exceptions[at])) recordIndex_[key].erase(at);
        exceptions[at] = record;
    } else {
        exceptions.append(record);
    }
    // When appending, at equals the old size, which is the new record's index.
    for (const std::string& key : keys) recordIndex_[key].insert(at);
}

void DiscoveryResults::AddNetworkInterfaces(const Json::Value& interfaces) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_["networkInterfaces"].append(interfaces);
}

std::string DiscoveryResults::SpecialAddressKey(const Json::Value& record) {
    return Compact(record["ip"]) + " " + Compact(record["port"]);
}

// Always appends, but remembers the key so a later AddSpecialAddressOnce for the same ip and port
// is skipped.
void DiscoveryResults::AddSpecialAddress(const Json::Value& record) {
    const std::string key = SpecialAddressKey(record);
    std::lock_guard<std::mutex> lock(mutex_);
    specialAddressKeys_.insert(key);
    report_["specificIPs"].append(record);
}

void DiscoveryResults::AddSpecialAddressOnce(const Json::Value& record) {
    const std::string key = SpecialAddressKey(record);
    std::lock_guard<std::mutex> lock(mutex_);
    // insert reports false when the key was already seen, from either method.
    if (!specialAddressKeys_.insert(key).second) return;
    report_["specificIPs"].append(record);
}

std::vector<int> DiscoveryResults::RecordedCodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> codes;
    for (const Json::Value& record : report_["exceptions"])
        codes.push_back(record["errorCode"].asInt());
    return codes;
}

Json::Value DiscoveryResults::Report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
}

// Prints two decimal digit pairs after the point. Example: 1.2f is about 1.2000000477 as a double,
// so whole 1, first 20, next rounds to 0, giving "1.2000".
std::string DiscoveryResults::FirmwareText(float firmware) {
    double value = static_cast<double>(firmware);
    int whole = static_cast<int>(value);
    double fraction = (value - whole) * 100.0;
    int first = static_cast<int>(fraction);
    int next = static_cast<int>(std::lround((fraction - first) * 100.0));
    // Rounding can reach 100 and must carry: 0.99999 gives first 99, next 100, which becomes next
    // 0, first 0, whole 1, giving "1.0000".
    if (next >= 100) {
        next -= 100;
        if (++first >= 100) {
            first -= 100;
            ++whole;
        }
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%d.%02d%02d", whole, first, next);
    return text;
}

Json::Value DiscoveryResults::DeviceObject(const Connection& connection, bool withHandle) {
    const DevAttributes& a = connection.GetAttributes();
    Json::Value device;
    device["deviceType"] = a.GetDeviceType();
    device["dqxConnectionType"] = connection.GetPublicConnectionType();
    // Stored as a 64-bit integer so that a serial number above the int range stays positive.
    device["serialNumber"] = static_cast<Json::Int64>(a.GetSerialNumber());
    device["name"] = a.GetName();
    device["firmware"] = FirmwareText(a.GetFirmwareVersion());
    device["usableMaxPacketBytes"] = a.GetUsableMaxPacketBytes();
    if (withHandle) device["userHandle"] = connection.GetUserHandle();
    if (connection.GetMedium() == kMediumUsb) {
        device["ip"] = Json::Value();
        device["port"] = Json::Value();
    } else {
        device["ip"] = connection.GetIdentifierString();
        device["port"] = connection.GetPort();
    }
    return device;
}

}  // namespace dqx
