// Named values a command prints: as aligned "name  value" lines, as
// "name = value" lines, or as one JSON object (jsoncpp writes it).
#pragma once

#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

namespace dqxcli {

class JsonObject {
public:
    void Add(const std::string& name, const std::string& text) {
        rows_.emplace_back(name, text);
        json_[name] = text;
    }
    void Add(const std::string& name, const char* text) { Add(name, std::string(text)); }
    void Add(const std::string& name, int number) {
        rows_.emplace_back(name, std::to_string(number));
        json_[name] = number;
    }
    // A number already formatted; JSON gets it as a number, whole when integer.
    void AddNumber(const std::string& name, const std::string& formatted, bool integer) {
        rows_.emplace_back(name, formatted);
        if (integer)
            json_[name] = static_cast<Json::Int64>(std::stoll(formatted));
        else
            json_[name] = std::stod(formatted);
    }

    std::string Text() const {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["precision"] = 9;  // as many digits as a FLOAT32 register holds
        return Json::writeString(writer, json_);
    }
    std::string Lines() const {
        std::string text;
        for (const auto& row : rows_) text += row.first + " = " + row.second + "\n";
        return text;
    }
    std::string Table() const {
        size_t width = 0;
        for (const auto& row : rows_) width = std::max(width, row.first.size());
        std::string text;
        for (const auto& row : rows_)
            text += row.first + std::string(width + 2 - row.first.size(), ' ') + row.second + "\n";
        return text;
    }

private:
    std::vector<std::pair<std::string, std::string>> rows_;
    Json::Value json_{Json::objectValue};
};

}  // namespace dqxcli
