// The commands dqx scope's page sends: what parses, and that anything else
// (no JSON, the wrong shape, numbers out of range, oversized or deeply nested
// text) becomes an error that says what is accepted, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "ScopeMessage.h"

namespace dqxcli {
namespace {

using Kind = ScopeMessage::Kind;

// Each row pairs a text with the kind it must parse to. Invalid rows also give an error fragment
// to find, and view rows give the exact seconds and columns to expect, so accepted and rejected
// commands run through one loop.
TEST(ScopeMessage, CommandsParseAndBadInputIsExplained) {
    const struct {
        std::string text;
        Kind kind;
        const char* error;  // a part of the error; "" for a command that parses
        // Checked only on kView rows; other rows leave it 0.
        double seconds;
        // Checked only on kView rows. The 4096.0 row shows that a whole number written with a
        // fraction part still counts as a column count.
        int columns;
    } cases[] = {
        {R"({"cmd":"pause"})", Kind::kPause, "", 0, 0},
        {R"({"cmd":"resume"})", Kind::kResume, "", 0, 0},
        {R"( { "cmd" : "stop" } )", Kind::kStop, "", 0, 0},
        {R"({"cmd":"view","seconds":2.5,"columns":1200})", Kind::kView, "", 2.5, 1200},
        {R"({"columns":16,"seconds":0.1,"cmd":"view"})", Kind::kView, "", 0.1, 16},
        {R"({"cmd":"view","seconds":60,"columns":4096.0})", Kind::kView, "", 60, 4096},
        // Out of range, of the wrong type, or missing.
        {R"({"cmd":"view","seconds":0.09,"columns":100})", Kind::kInvalid, "0.09 s is out of range",
         0, 0},
        {R"({"cmd":"view","seconds":61,"columns":100})", Kind::kInvalid, "give 0.1 to 60 seconds",
         0, 0},
        {R"({"cmd":"view","seconds":1e308,"columns":100})", Kind::kInvalid, "out of range", 0, 0},
        {R"({"cmd":"view","seconds":-5,"columns":100})", Kind::kInvalid, "out of range", 0, 0},
        {R"({"cmd":"view","seconds":5,"columns":15})", Kind::kInvalid, "from 16 to 4096", 0, 0},
        {R"({"cmd":"view","seconds":5,"columns":100.5})", Kind::kInvalid, "whole number", 0, 0},
        {R"({"cmd":"view","seconds":5,"columns":1e12})", Kind::kInvalid, "out of range", 0, 0},
        {R"({"cmd":"view","seconds":"5","columns":100})", Kind::kInvalid, "as numbers", 0, 0},
        {R"({"cmd":"view","seconds":5})", Kind::kInvalid, "as numbers", 0, 0},
        {R"({"cmd":"view","seconds":NaN,"columns":100})", Kind::kInvalid, "not a JSON command", 0,
         0},
        {R"({"cmd":"view","seconds":Infinity,"columns":100})", Kind::kInvalid, "not a JSON", 0, 0},
        // Not a command.
        {R"({"cmd":"fly"})", Kind::kInvalid, "unknown command 'fly': the commands are view", 0, 0},
        {R"({"cmd":"pause","now":true})", Kind::kInvalid, "'pause' takes no field 'now'", 0, 0},
        {R"({"cmd":5})", Kind::kInvalid, "a \"cmd\" string", 0, 0},
        {R"({"command":"pause"})", Kind::kInvalid, "a \"cmd\" string", 0, 0},
        {R"(["pause"])", Kind::kInvalid, "a JSON object", 0, 0},
        {R"("pause")", Kind::kInvalid, "not a JSON command", 0, 0},
        {"", Kind::kInvalid, "not a JSON command", 0, 0},
        {"pause", Kind::kInvalid, "not a JSON command", 0, 0},
        {R"({"cmd":"pause"} {"cmd":"stop"})", Kind::kInvalid, "not a JSON command", 0, 0},
        {R"({"cmd":"pause","cmd":"stop"})", Kind::kInvalid, "not a JSON command", 0, 0},
        {R"({"cmd":"pause")", Kind::kInvalid, "not a JSON command", 0, 0},
        {std::string("{\"cmd\":\"pa\0use\"}", 16), Kind::kInvalid, "unknown command", 0, 0},
        {std::string(1000, '['), Kind::kInvalid, "not a JSON command (nested too deeply)", 0, 0},
        {"{\"cmd\":\"pause\",\"pad\":\"" + std::string(2000, 'x') + "\"}", Kind::kInvalid,
         "2024 bytes is too long: commands are at most 1024 bytes", 0, 0},
    };
    // Each text is parsed on its own, so no row depends on what an earlier one left behind.
    for (const auto& c : cases) {
        const ScopeMessage message = ScopeMessage::Parse(c.text);
        // Only the first 80 characters go into failure output, so the 1000-bracket and 2000-x rows
        // cannot flood it.
        const std::string shown = c.text.substr(0, 80);
        EXPECT_EQ(message.kind, c.kind) << shown << " -> " << message.error;
        if (c.kind == Kind::kInvalid) {
            // Matching a fragment lets the wording around it change. An empty fragment would match
            // anything, which is why valid rows are checked in the else branch instead.
            EXPECT_NE(message.error.find(c.error), std::string::npos)
                << shown << " -> " << message.error;
            // The bound holds even for the 2024-byte input, so an error can never carry the whole
            // text it was given.
            EXPECT_LT(message.error.size(), 300u) << "errors stay short whatever arrived";
        } else {
            // A command that parses carries no error text at all.
            EXPECT_EQ(message.error, "") << shown;
        }
        // Seconds and columns are compared exactly, and only for view commands, since the other
        // kinds have no fields.
        if (c.kind == Kind::kView) {
            EXPECT_EQ(message.seconds, c.seconds) << shown;
            EXPECT_EQ(message.columns, c.columns) << shown;
        }
    }
}

}  // namespace
}  // namespace dqxcli
