#ifndef DQX_LOG_PACKETINTERPRETER_H
#define DQX_LOG_PACKETINTERPRETER_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace dqx {

// Finds a register's name and data type by address; false when the address is
// not in the register map.
using RegisterLookup = bool (*)(int address, std::string* name, int* type);

// Turns a Modbus packet into the text of a debug-log packet dump. With
// interpretation on, sent feedback requests are broken into frames annotated
// with register names, and the read frames are remembered per transaction ID so
// that the reply's data can be decoded value by value. The bytes come from a
// device or a caller: every walk stays within the dumped length.
class PacketInterpreter {
public:
    static constexpr int kSend = 1;
    static constexpr int kReceive = 0;
    // Indentation of the interpreted lines.
    static const std::string& Indent();

    std::string Describe(int level, int direction, const uint8_t* bytes, int length,
                         const std::string& note, bool interpret, RegisterLookup lookup);

    // Values of one type as text, separated by ", ".
    static std::string Decode(int type, const uint8_t* bytes, int byteCount);

    // Transaction IDs with remembered read frames (for tests and diagnostics).
    size_t PendingTransactions() const;

private:
    struct Expectation {
        std::string name;
        int byteCount;  // -1: the address was not in the register map
        int type;
    };

    void DescribeFeedbackRequest(std::string& text, int level, const uint8_t* bytes, int length,
                                 RegisterLookup lookup);
    void DescribeOther(std::string& text, int level, int direction, const uint8_t* bytes,
                       int length);

    mutable std::mutex mutex_;
    std::map<uint16_t, std::deque<Expectation>> expectations_;
};

}  // namespace dqx

#endif
