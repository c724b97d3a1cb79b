/*
 * Turns one text message from the page into a ScopeMessage. It checks the size first, then parses
 * strict JSON with a shallow nesting limit, then reads the command name, then checks each field
 * against a per-command whitelist, and for a view checks the range of seconds and columns. Every
 * refusal goes through Invalid, so kind stays kInvalid and error carries a sentence for the page.
 * command is filled in as soon as it is known, so a refusal can still name the command it belongs
 * to.
 */
#include "ScopeMessage.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

namespace dqxcli {

namespace {
// kind keeps its default kInvalid, so a refusal only needs the sentence and, once known, the
// command.
ScopeMessage Invalid(const std::string& error, const std::string& command = "") {
    ScopeMessage message;
    message.error = error;
    message.command = command;
    return message;
}

// %g keeps short numbers short: 0.1 prints as 0.1 and 60 as 60 rather than 0.100000, and 32 bytes
// hold any double printed this way.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// The first line of the parser's report, without its "* Line 1, Column 5"
// framing noise where it has it.
std::string FirstLine(const std::string& errors) {
    std::string line = errors.substr(0, errors.find('\n'));
    if (line.rfind("* ", 0) == 0) line.erase(0, 2);
    const size_t next = errors.find('\n');
    if (next != std::string::npos) {
        std::string detail = errors.substr(next + 1);
        detail = detail.substr(0, detail.find('\n'));
        const size_t first = detail.find_first_not_of(" \t");
        if (first != std::string::npos) line += ": " + detail.substr(first);
    }
    return line;
}
}  // namespace

ScopeMessage ScopeMessage::Parse(const std::string& text) {
    static const char* const kCommands = "view, pause, resume and stop";
    // The size is checked before any parsing, so an oversized message never reaches the reader;
    // exactly kMaxBytes is still accepted.
    if (text.size() > kMaxBytes)
        return Invalid("a message of " + std::to_string(text.size()) +
                       " bytes is too long: commands are at most " + std::to_string(kMaxBytes) +
                       " bytes");
    Json::CharReaderBuilder builder;
    // Strict mode makes the reader refuse input it would otherwise tolerate, such as comments or
    // text after the object, so the page gets an error instead of a guessed command.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Nesting has no use in a command; a shallow limit keeps the parser's
    // recursion short whatever arrives.
    builder.settings_["stackLimit"] = 8;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // The parser raises, rather than reports, nesting beyond its limit.
        errors = "nested too deeply";
    }
    // parsed stays false when the reader threw, so the nesting error and ordinary parse errors
    // both end here.
    if (!parsed)
        return Invalid("not a JSON command (" + FirstLine(errors) +
                       "); send an object such as {\"cmd\":\"pause\"}");
    // Valid JSON such as an array, or a cmd that is a number, passes the parse but stops here;
    // command stays empty because none was read.
    if (!root.isObject() || !root.isMember("cmd") || !root["cmd"].isString())
        return Invalid("a command is a JSON object with a \"cmd\" string, one of " +
                       std::string(kCommands));

    ScopeMessage message;
    message.command = root["cmd"].asString();
    // A command accepts only the fields added to this set; cmd itself is always allowed.
    std::set<std::string> allowed = {"cmd"};
    if (message.command == "view") {
        message.kind = Kind::kView;
        allowed.insert({"seconds", "columns"});
    } else if (message.command == "pause") {
        message.kind = Kind::kPause;
    } else if (message.command == "resume") {
        message.kind = Kind::kResume;
    } else if (message.command == "stop") {
        message.kind = Kind::kStop;
    } else {
        // The echoed name is cut to 40 characters, and no command is passed, so the reply names
        // none.
        return Invalid("unknown command '" + message.command.substr(0, 40) +
                       "': the commands are " + kCommands);
    }
    // This check runs for every command, so {"cmd":"pause","seconds":1} is refused even though
    // pause ignores seconds.
    for (const std::string& name : root.getMemberNames())
        if (allowed.count(name) == 0)
            return Invalid("'" + message.command + "' takes no field '" + name.substr(0, 40) + "'",
                           message.command);
    if (message.kind != Kind::kView) return message;

    const Json::Value& seconds = root["seconds"];
    const Json::Value& columns = root["columns"];
    // A missing member reads as null, which isNumeric rejects, so both fields are required.
    if (!seconds.isNumeric() || !columns.isNumeric())
        return Invalid(
            "'view' needs \"seconds\" (the window length) and \"columns\" (pixel columns) as "
            "numbers",
            message.command);
    message.seconds = seconds.asDouble();
    // isfinite refuses an infinite value before the range test; 0.05 and 61 are refused, while 0.1
    // and 60 pass.
    if (!std::isfinite(message.seconds) || message.seconds < kMinSeconds ||
        message.seconds > kMaxSeconds)
        return Invalid("a window of " + Number(message.seconds) + " s is out of range: give " +
                           Number(kMinSeconds) + " to " + Number(kMaxSeconds) + " seconds",
                       message.command);
    const double columnCount = columns.asDouble();
    // The test is written negated so that NaN, which fails every comparison, is refused. For
    // example, 1200 passes, 1200.5 fails the floor test and 8 fails the range.
    if (!(columnCount >= kMinColumns && columnCount <= kMaxColumns) ||
        columnCount != std::floor(columnCount))
        return Invalid(Number(columnCount) + " columns is out of range: give a whole number from " +
                           std::to_string(kMinColumns) + " to " + std::to_string(kMaxColumns),
                       message.command);
    // The checks above leave a whole number from 16 to 4096, so the cast is exact.
    message.columns = static_cast<int>(columnCount);
    return message;
}

}  // namespace dqxcli
