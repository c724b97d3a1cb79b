#ifndef DQX_TESTS_SUPPORT_SCRIPTEDCONNECTION_H
#define DQX_TESTS_SUPPORT_SCRIPTEDCONNECTION_H

#include <deque>
#include <functional>
#include <vector>

#include "api/TevorakM.h"
#include "transport/Connection.h"

namespace dqx::test {

// An in-memory connection: records every packet sent and answers each receive
// with the next scripted reply (or error), the way a stream socket would:
// a reply shorter than asked raises DQXE_INCORRECT_NUM_RESPONSE_BYTES with the
// bytes that came, no reply at all DQXE_NO_RESPONSE_BYTES.
class ScriptedConnection : public Connection {
public:
    struct Reply {
        std::vector<uint8_t> bytes;
        int error = 0;  // raised instead of answering, when not 0
    };

    explicit ScriptedConnection(int deviceType = DQX_dtK5, int medium = kMediumEthernet,
                                int maxBytes = 1040)
        : Connection(medium, kProtocolTcp, 502, kConnected, 0x0100007F, 7, 1) {
        GetAttributes().SetDeviceType(deviceType);
        SetMaxPacketBytes(maxBytes);
    }

    void Answer(std::vector<uint8_t> bytes) { replies.push_back(Reply{std::move(bytes), 0}); }
    void Fail(int error) { replies.push_back(Reply{{}, error}); }
    // Answers every request of a feedback with the reply a device would give:
    // the request's header with the right length and zero data.
    void AnswerWith(std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> responder) {
        this->responder = std::move(responder);
    }

    void CloseLowLevel() override { SetOpen(false); }
    void Close() override { CloseLowLevel(); }
    int WriteBytes(const uint8_t* data, int length, int) override {
        sent.emplace_back(data, data + length);
        if (responder) {
            std::vector<uint8_t> reply = responder(sent.back());
            if (!reply.empty()) replies.push_back(Reply{std::move(reply), 0});
        }
        return length;
    }
    void ReadBytes(uint8_t* buffer, int size, int* received, int) override {
        ++reads;
        *received = 0;
        if (replies.empty()) throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
        Reply reply = std::move(replies.front());
        replies.pop_front();
        if (reply.error != 0) throw reply.error;
        int n = static_cast<int>(reply.bytes.size()) < size ? static_cast<int>(reply.bytes.size())
                                                            : size;
        for (int i = 0; i < n; ++i) buffer[i] = reply.bytes[static_cast<size_t>(i)];
        *received = n;
        if (n == 0) throw static_cast<int>(DQXE_NO_RESPONSE_BYTES);
        if (n != size) throw static_cast<int>(DQXE_INCORRECT_NUM_RESPONSE_BYTES);
    }
    void PrepareForDevice(int) override {}
    bool ReadStaleBytes() override { return false; }
    bool Reconnect() override {
        ++reconnects;
        return reconnectSucceeds;
    }
    bool ShouldReconnect() override { return reconnectSucceeds; }
    // True sends the reconnect thread searching: only with a stand-in discovery.
    bool ReconnectAttemptsExhausted() override { return attemptsExhausted; }

    std::vector<std::vector<uint8_t>> sent;
    std::deque<Reply> replies;
    int reads = 0;
    int reconnects = 0;
    bool reconnectSucceeds = false;
    bool attemptsExhausted = false;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> responder;
};

}  // namespace dqx::test

#endif
