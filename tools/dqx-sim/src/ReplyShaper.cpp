#include "ReplyShaper.h"

#include "WireFormat.h"

namespace dqxsim {

std::vector<std::vector<uint8_t>> ReplyShaper::Shape(const std::vector<uint8_t>& reply,
                                                     const ReplyAction& action) {
    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint8_t> answer = reply;
    if (action.tid != ReplyAction::Tid::Keep && answer.size() >= 2) {
        std::vector<uint8_t> stale = answer;
        Put16(stale.data(), static_cast<uint16_t>(Get16(stale.data()) - 1));
        if (action.tid == ReplyAction::Tid::WrongOnly) {
            answer = stale;
        } else {
            writes.push_back(stale);
        }
    }
    if (action.trimBytes > 0) {
        size_t trim = static_cast<size_t>(action.trimBytes);
        answer.resize(trim >= answer.size() ? 0 : answer.size() - trim);
    }
    if (action.extraBytes > 0)
        answer.insert(answer.end(), static_cast<size_t>(action.extraBytes), 0);
    if (!answer.empty()) writes.push_back(std::move(answer));
    return writes;
}

}  // namespace dqxsim
