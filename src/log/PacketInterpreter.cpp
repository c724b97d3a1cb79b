/*
 * Turns a packet into dump text and, with interpretation on, links a sent feedback request to its
 * reply through the transaction ID. Describe writes the header line and then hands off to one of
 * two walkers. DescribeFeedbackRequest splits the request into frames and stores its read frames
 * in expectations_ under mutex_. A later packet with the same ID, handled by DescribeOther,
 * removes those entries and decodes the returned bytes in order. Decode turns big-endian bytes
 * into values.
 */
#include "log/PacketInterpreter.h"

#include <cstdio>
#include <cstring>

#include "api/TevorakM.h"

namespace dqx {

namespace {
constexpr int kHeaderBytes = 8;  // MBAP header and function code
// Function code at byte 7 that marks a sent packet as a feedback request.
constexpr uint8_t kFeedbackFunction = 76;
// A read entry with this name gets no returned annotation in a reply.
const char* const kStreamDataName = "STREAM_DATA_CR";

// Appends " %02X" for each byte in [from, to). For example, 0x01, 0xAB gives " 01 AB". hex has
// room for the three characters and the terminator.
void AppendHex(std::string& text, const uint8_t* bytes, int from, int to) {
    char hex[8];
    for (int i = from; i < to; ++i) {
        std::snprintf(hex, sizeof(hex), " %02X", bytes[i]);
        text += hex;
    }
}

// Bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// A line break, the indent and " (name - what)", then another line break.
std::string Annotation(const std::string& name, const std::string& what) {
    return "\n" + PacketInterpreter::Indent() + " (" + name + " - " + what + ")\n";
}
}  // namespace

const std::string& PacketInterpreter::Indent() {
    // Built on first use and never destroyed: dumps may be described while the
    // library is being unloaded.
    static const std::string* indent =
        new std::string(std::string(56, ' ') + "\t" + std::string(26, ' '));
    return *indent;
}

// Odd counts for 16-bit types, or counts that are not multiples of 4 for 32-bit types, give
// "uninterpretable data" instead of partial values.
std::string PacketInterpreter::Decode(int type, const uint8_t* bytes, int byteCount) {
    std::string text;
    char value[64];
    switch (type) {
        case DQX_UINT16:
            if (byteCount % 2 != 0) return "uninterpretable data";
            for (int i = 0; i < byteCount; i += 2) {
                if (i) text += ", ";
                // Big-endian pairs: 01 02 03 04 gives "258, 772".
                text += std::to_string((bytes[i] << 8) | bytes[i + 1]);
            }
            return text;
        case DQX_UINT32:
        case DQX_INT32:
        case DQX_FLOAT32:
            if (byteCount % 4 != 0) return "uninterpretable data";
            for (int i = 0; i < byteCount; i += 4) {
                if (i) text += ", ";
                uint32_t raw = BigEndian32(bytes + i);
                if (type == DQX_UINT32) {
                    text += std::to_string(raw);
                } else if (type == DQX_INT32) {
                    // FF FF FF FE gives -2.
                    text += std::to_string(static_cast<int32_t>(raw));
                } else {
                    float f;
                    // Takes the float from its bit pattern without converting the value.
                    std::memcpy(&f, &raw, sizeof(f));
                    std::snprintf(value, sizeof(value), "%g", static_cast<double>(f));
                    text += value;
                }
            }
            return text;
        case DQX_STRING:
            // Stops at the first zero byte or at byteCount, whichever comes first.
            for (int i = 0; i < byteCount && bytes[i] != 0; ++i)
                text += static_cast<char>(bytes[i]);
            return text;
        case DQX_BYTE:
            return "DQX_BYTE type";
        default:
            return "unrecognized data type";
    }
}

std::string PacketInterpreter::Describe(int level, int direction, const uint8_t* bytes, int length,
                                        const std::string& note, bool interpret,
                                        RegisterLookup lookup) {
    // Negative lengths or null bytes give only the head, since every later step is bounded by
    // length.
    if (length < 0 || bytes == nullptr) length = 0;
    std::string text;
    if (!note.empty()) text += note + " - ";
    char head[32];
    // "% 3d" pads to three columns, so a length of 12 gives " 12 byte send".
    std::snprintf(head, sizeof(head), "% 3d byte %s", length, direction == kSend ? "send" : "recv");
    text += head;

    if (!interpret) {
        text += " 0x";
        AppendHex(text, bytes, 0, length);
        return text;
    }

    // Only the first eight bytes go on the head line. The rest appear on indented lines.
    text += "\t0x";
    AppendHex(text, bytes, 0, length < kHeaderBytes ? length : kHeaderBytes);
    // The rest is described only when the header, as far as it was dumped, says
    // there is more than a unit and function code.
    if (length < 6) return text;
    // Needs bytes 4 and 5, which the check above ensures. For example, 00 06 gives 6.
    int lengthField = (bytes[4] << 8) | bytes[5];
    if (lengthField <= 2) return text;
    text += "\n";

    // Every other packet, sent or received, goes to DescribeOther, which uses up any expectations
    // stored under its transaction ID.
    if (direction == kSend && length >= kHeaderBytes && bytes[7] == kFeedbackFunction)
        DescribeFeedbackRequest(text, level, bytes, length, lookup);
    else
        DescribeOther(text, level, direction, bytes, length);
    return text;
}

void PacketInterpreter::DescribeFeedbackRequest(std::string& text, int level, const uint8_t* bytes,
                                                int length, RegisterLookup lookup) {
    // Stream packets get 8 extra spaces, the same as in DescribeOther.
    const std::string prefix =
        (level == DQX_STREAM_PACKET ? std::string(8, ' ') : std::string()) + Indent();
    std::deque<Expectation> expected;
    int pos = kHeaderBytes;
    while (pos < length) {
        int remaining = length - pos;
        // Fewer than four bytes cannot hold a frame head (direction, 16-bit address, register
        // count). They are dumped raw, and the walk ends.
        if (remaining < 4) {
            text += prefix;
            AppendHex(text, bytes, pos, length);
            text += Annotation("frame", "uninterpretable data");
            break;
        }
        int direction = bytes[pos];
        int address = (bytes[pos + 1] << 8) | bytes[pos + 2];
        int registers = bytes[pos + 3];
        int byteCount = 2 * registers;
        // A write frame carries two data bytes per register. For example, 3 registers take 4 + 6 =
        // 10 bytes, while a read frame takes 4.
        int frameBytes = 4 + (direction == DQX_WRITE ? byteCount : 0);
        if (frameBytes > remaining) {
            text += prefix;
            AppendHex(text, bytes, pos, length);
            text += Annotation("frame", "uninterpretable data");
            break;
        }
        text += prefix;
        AppendHex(text, bytes, pos, pos + frameBytes);
        // Register names, decoding and expectations are used only above DQX_INFO.
        if (level > DQX_INFO) {
            std::string name;
            int type = 0;
            bool known = lookup != nullptr && lookup(address, &name, &type);
            if (direction != DQX_WRITE) {
                // Read frames are queued in packet order. An unknown address is stored with -1,
                // which stops the reply's decoding at that point.
                expected.push_back(Expectation{name, known ? byteCount : -1, type});
                if (known)
                    text += Annotation(name, "Reading " + std::to_string(byteCount) + " bytes");
            } else if (known) {
                text += Annotation(name, "wrote: " + Decode(type, bytes + pos + 4, byteCount));
            }
        }
        pos += frameBytes;
        // A line break follows only when at least a frame head's four bytes remain.
        if (length - pos > 3) text += "\n";
    }

    if (level > DQX_INFO) {
        uint16_t transaction = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        std::lock_guard<std::mutex> lock(mutex_);
        // A transaction ID in use again starts afresh.
        if (expected.empty())
            expectations_.erase(transaction);
        else
            expectations_[transaction] = std::move(expected);
    }
}

// Dumps the bytes after the header, then decodes reply data from byte 8 against the stored
// expectations. For example, A (4 bytes, DQX_UINT32) then B (2 bytes, DQX_UINT16) with data 00 00
// 00 07 00 09 gives "A - returned: 7" and "B - returned: 9".
void PacketInterpreter::DescribeOther(std::string& text, int level, int direction,
                                      const uint8_t* bytes, int length) {
    (void)direction;
    if (level == DQX_STREAM_PACKET) text += std::string(8, ' ');
    text += Indent();
    AppendHex(text, bytes, kHeaderBytes < length ? kHeaderBytes : length, length);
    // Returns before the map is touched, so expectations survive replies logged at low levels.
    if (level <= DQX_INFO) return;

    std::deque<Expectation> expected;
    {
        // Describe calls this only when length is at least 6, so bytes 0 and 1 are present.
        uint16_t transaction = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = expectations_.find(transaction);
        if (it == expectations_.end()) return;
        // The reply settles its request: its entries are not used again.
        expected = std::move(it->second);
        expectations_.erase(it);
    }

    int pos = kHeaderBytes;
    for (const Expectation& e : expected) {
        // Without a size, the positions of later values are unknown.
        if (e.byteCount < 0) break;
        if (e.name == kStreamDataName) continue;
        // A value that would run past the packet is marked, and decoding stops.
        if (e.byteCount > length - pos) {
            text += Annotation(e.name, "uninterpretable data");
            break;
        }
        text += Annotation(e.name, "returned: " + Decode(e.type, bytes + pos, e.byteCount));
        pos += e.byteCount;
    }
}

size_t PacketInterpreter::PendingTransactions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return expectations_.size();
}

}  // namespace dqx
