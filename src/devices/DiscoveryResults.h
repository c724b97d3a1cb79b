#ifndef DQX_DEVICES_DISCOVERYRESULTS_H
#define DQX_DEVICES_DISCOVERYRESULTS_H

#include <json/value.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dqx {

class Connection;

// The connections a search found and the report of what happened on the way;
// the threads of one search add to both concurrently.
class DiscoveryResults {
public:
    DiscoveryResults();

    // Adds unless an equal connection is there already.
    void Add(std::shared_ptr<Connection> connection);
    std::vector<std::shared_ptr<Connection>> Connections() const;
    void SetConnections(std::vector<std::shared_ptr<Connection>> connections);
    size_t Count() const;

    // An error record; one about the same device replaces the earlier one.
    void Record(int code, const std::string& message,
                const Json::Value& initFailure = Json::Value(),
                const Json::Value& device = Json::Value());
    void AddNetworkInterfaces(const Json::Value& interfaces);
    void AddSpecialAddress(const Json::Value& record);
    // Adds unless a record with the same "ip" and "port" is there already.
    void AddSpecialAddressOnce(const Json::Value& record);
    std::vector<int> RecordedCodes() const;
    // {"exceptions": [...], "specificIPs": [...], "networkInterfaces": [...]}
    Json::Value Report() const;

    // The device object of the report for a connection.
    static Json::Value DeviceObject(const Connection& connection, bool withHandle);
    // Firmware as "%d.%02d%02d": 1.0148 prints as 1.0148.
    static std::string FirmwareText(float firmware);

private:
    // The keys by which records about the same device find each other.
    static std::vector<std::string> DeviceKeys(const Json::Value& record);
    static std::string SpecialAddressKey(const Json::Value& record);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;
    Json::Value report_;
    // Each device key of the error records, and the records that have it.
    std::unordered_map<std::string, std::set<Json::ArrayIndex>> recordIndex_;
    // The "ip" and "port" of every special-address record.
    std::unordered_set<std::string> specialAddressKeys_;
};

}  // namespace dqx

#endif
