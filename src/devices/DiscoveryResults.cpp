#include "devices/DiscoveryResults.h"

#include <cmath>
#include <cstdio>

#include "transport/Connection.h"

namespace dqx {

namespace {
// The device a record is about: its own device object, else its address hint.
bool SameDevice(const Json::Value& a, const Json::Value& b) {
    auto subject = [](const Json::Value& record) {
        if (record["device"].isObject()) return record["device"];
        if (record["initFailure"].isObject()) return record["initFailure"]["deviceHints"];
        return Json::Value();
    };
    const Json::Value x = subject(a), y = subject(b);
    if (!x.isObject() || !y.isObject()) return false;
    if (x.isMember("dqxConnectionType") && x.isMember("serialNumber") &&
        x["dqxConnectionType"] == y["dqxConnectionType"] && x["serialNumber"] == y["serialNumber"])
        return true;
    return x.isMember("ip") && x.isMember("port") && !x["ip"].isNull() && x["ip"] == y["ip"] &&
           x["port"] == y["port"];
}
}  // namespace

DiscoveryResults::DiscoveryResults() {
    report_["exceptions"] = Json::Value(Json::arrayValue);
    report_["specificIPs"] = Json::Value(Json::arrayValue);
    report_["networkInterfaces"] = Json::Value(Json::arrayValue);
}

void DiscoveryResults::Add(std::shared_ptr<Connection> connection) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    record["errorMessage"] = message.empty() ? Json::Value() : Json::Value(message.substr(0, 1039));
    record["initFailure"] = initFailure;
    record["device"] = device;
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value& exceptions = report_["exceptions"];
    for (Json::Value& existing : exceptions) {
        if (SameDevice(existing, record)) {
            existing = record;
            return;
        }
    }
    exceptions.append(record);
}

void DiscoveryResults::AddNetworkInterfaces(const Json::Value& interfaces) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_["networkInterfaces"].append(interfaces);
}

void DiscoveryResults::AddSpecialAddress(const Json::Value& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_["specificIPs"].append(record);
}

void DiscoveryResults::AddSpecialAddressOnce(const Json::Value& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Json::Value& existing : report_["specificIPs"]) {
        if (existing["ip"] == record["ip"] && existing["port"] == record["port"]) return;
    }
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

std::string DiscoveryResults::FirmwareText(float firmware) {
    double value = static_cast<double>(firmware);
    int whole = static_cast<int>(value);
    double fraction = (value - whole) * 100.0;
    int first = static_cast<int>(fraction);
    int next = static_cast<int>(std::lround((fraction - first) * 100.0));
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
