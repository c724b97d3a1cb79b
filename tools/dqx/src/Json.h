// Named values a command prints: as aligned "name  value" lines, as
// "name = value" lines, or as one JSON object. The JSON object keeps its keys
// in the order they were added (the order the user asked for them); jsoncpp
// writes each key and value, so escaping and number forms are its own.
#pragma once

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace dqxcli {

// One JSON value as compact text, numbers with as many digits as a FLOAT32
// register holds.
inline std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["precision"] = 9;
    return Json::writeString(writer, value);
}

// A JSON file whose top is an object, into root; false when it cannot be
// read or parsed. May throw Json::Exception, as the reads of root after it.
inline bool ReadJsonObjectFile(const std::string& file, Json::Value& root) {
    std::ifstream in(file);
    Json::CharReaderBuilder reader;
    std::string problems;
    return in && Json::parseFromStream(reader, in, &root, &problems) && root.isObject();
}

class JsonObject {
public:
    void Add(const std::string& name, const std::string& text) { Set(name, text, text); }
    void Add(const std::string& name, const char* text) { Add(name, std::string(text)); }
    void Add(const std::string& name, int number) { Set(name, std::to_string(number), number); }
    void Add(const std::string& name, double number, const std::string& formatted) {
        Set(name, formatted, number);
    }
    // A number already formatted; JSON gets it as a number, whole when integer.
    void AddNumber(const std::string& name, const std::string& formatted, bool integer) {
        if (integer)
            Set(name, formatted, static_cast<Json::Int64>(std::stoll(formatted)));
        else
            Set(name, formatted, std::stod(formatted));
    }

    // One line of JSON; a name given twice keeps its first place and last value.
    std::string Text() const {
        std::string text = "{";
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (i > 0) text += ",";
            text += JsonText(Json::Value(rows_[i].name)) + ":" + JsonText(rows_[i].json);
        }
        return text + "}";
    }
    std::string Lines() const {
        std::string text;
        for (const Row& row : rows_) text += row.name + " = " + row.shown + "\n";
        return text;
    }
    std::string Table() const {
        size_t width = 0;
        for (const Row& row : rows_) width = std::max(width, row.name.size());
        std::string text;
        for (const Row& row : rows_)
            text += row.name + std::string(width + 2 - row.name.size(), ' ') + row.shown + "\n";
        return text;
    }

private:
    struct Row {
        std::string name;
        std::string shown;
        Json::Value json;
    };
    void Set(const std::string& name, const std::string& shown, const Json::Value& json) {
        for (Row& row : rows_) {
            if (row.name == name) {
                row.shown = shown;
                row.json = json;
                return;
            }
        }
        rows_.push_back(Row{name, shown, json});
    }

    std::vector<Row> rows_;
};

}  // namespace dqxcli
