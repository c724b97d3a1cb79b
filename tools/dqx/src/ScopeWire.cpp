/*
 * Builds the scope's WebSocket messages as strings: three JSON text replies (status, ok, error)
 * and one binary frame. Status reads the feed's setup and current status. Frame lays a decimated
 * frame out as a tag, then a length-prefixed JSON header padded to eight bytes, then raw numbers.
 * The byte helpers append the lowest byte first, so the layout does not depend on the host's byte
 * order.
 */
#include "ScopeWire.h"

#include <cstdint>
#include <cstring>

#include "Json.h"

namespace dqxcli {

namespace {
// Maps a feed state to the word the page shows; a value outside the three named ones gives "?".
const char* StateName(ScopeFeed::State state) {
    switch (state) {
        case ScopeFeed::State::kStreaming:
            return "streaming";
        case ScopeFeed::State::kEnded:
            return "ended";
        case ScopeFeed::State::kStopped:
            return "stopped";
    }
    return "?";
}

// Appends value lowest byte first: 0x01020304 becomes the bytes 04 03 02 01.
void PutUint32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutUint64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The float's bits are copied into an integer of the same size and written like one, so the page
// reads the same four bytes back as a float32.
void PutFloat32(std::string& out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    PutUint32(out, bits);
}

void PutFloat64(std::string& out, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    PutUint64(out, bits);
}
}  // namespace

std::string ScopeWire::Status(const ScopeFeed& feed, bool paused) {
    const ScopeFeed::Setup& setup = feed.GetSetup();
    const ScopeFeed::Status status = feed.CurrentStatus();
    Json::Value message(Json::objectValue);
    message["type"] = "status";
    message["device"] = setup.device;
    Json::Value channels(Json::arrayValue);
    for (const std::string& name : setup.channels) channels.append(name);
    message["channels"] = channels;
    message["rate"] = setup.rate;
    message["requestedRate"] = setup.requestedRate;
    message["raw"] = setup.raw;
    message["history"] = feed.HistorySeconds();
    // The counters are cast so they go into the JSON as 64-bit integers.
    message["scans"] = static_cast<Json::Int64>(status.scans);
    message["deviceBacklog"] = status.deviceBacklog;
    message["libraryBacklog"] = status.libraryBacklog;
    message["skipped"] = static_cast<Json::Int64>(status.skipped);
    message["state"] = StateName(status.state);
    message["endCode"] = status.endCode;
    message["endName"] = status.endName;
    message["endText"] = status.endText;
    message["stopReason"] = status.stopReason;
    message["paused"] = paused;
    return JsonText(message);
}

std::string ScopeWire::Ok(const std::string& command) {
    Json::Value message(Json::objectValue);
    message["type"] = "ok";
    message["command"] = command;
    return JsonText(message);
}

std::string ScopeWire::Error(const std::string& command, const std::string& text) {
    Json::Value message(Json::objectValue);
    message["type"] = "error";
    message["command"] = command;
    message["message"] = text;
    return JsonText(message);
}

std::string ScopeWire::Frame(const ScopeDecimator::Frame& frame, long long seq, double rate) {
    Json::Value header(Json::objectValue);
    header["seq"] = static_cast<Json::Int64>(seq);
    header["rate"] = rate;
    header["windowScans"] = static_cast<Json::Int64>(frame.windowScans);
    header["first"] = static_cast<Json::Int64>(frame.first);
    header["end"] = static_cast<Json::Int64>(frame.end);
    header["columnScans"] = static_cast<Json::Int64>(frame.columnScans);
    header["columns"] = static_cast<Json::UInt64>(frame.Columns());
    header["channels"] = static_cast<Json::UInt64>(frame.min.size());
    // The padding below makes 8 plus the header length a multiple of 8, so the starts begin on an
    // eight-byte boundary: a 37-byte header grows to 40 (8 + 40 = 48).
    std::string headerText = JsonText(header);
    while ((8 + headerText.size()) % 8 != 0) headerText += ' ';

    std::string out;
    // Each column takes 8 bytes for its start, plus 4 for its min and 4 for its max per channel;
    // 1000 columns of 2 channels need 8 + H + 24000 bytes.
    out.reserve(8 + headerText.size() + frame.Columns() * (8 + 8 * frame.min.size()));
    out += "DQXF";
    PutUint32(out, static_cast<uint32_t>(headerText.size()));
    out += headerText;
    for (long long start : frame.starts) PutFloat64(out, static_cast<double>(start));
    // Channel by channel: all of one channel's minimums, then all its maximums, before the next
    // channel begins.
    for (size_t c = 0; c < frame.min.size(); ++c) {
        for (float value : frame.min[c]) PutFloat32(out, value);
        for (float value : frame.max[c]) PutFloat32(out, value);
    }
    return out;
}

}  // namespace dqxcli
