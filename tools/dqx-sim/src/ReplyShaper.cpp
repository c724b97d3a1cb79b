/*
 * Turns one correct reply into the writes a faulty device sends instead, as chosen by a
 * ReplyAction. Transaction ID changes come first, then trimming, then zero padding, then an
 * optional split in two. The result lists writes or datagrams in send order, and an answer left
 * empty adds no write.
 */
#include "ReplyShaper.h"

#include "WireFormat.h"

namespace dqxsim {

std::vector<std::vector<uint8_t>> ReplyShaper::Shape(const std::vector<uint8_t>& reply,
                                                     const ReplyAction& action) {
    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint8_t> answer = reply;
    // A reply shorter than two bytes has no ID and skips this step. The stale copy carries the ID
    // minus one, and the cast wraps an ID of 0 to 65535.
    if (action.tid != ReplyAction::Tid::Keep && answer.size() >= 2) {
        std::vector<uint8_t> stale = answer;
        Put16(stale.data(), static_cast<uint16_t>(Get16(stale.data()) - 1));
        if (action.tid == ReplyAction::Tid::WrongOnly) {
            answer = stale;
        } else if (action.tid == ReplyAction::Tid::StaleWithRight) {
            stale.insert(stale.end(), answer.begin(), answer.end());
            answer = stale;
        } else {
            // The stale copy becomes a write of its own, placed ahead of the answer.
            writes.push_back(stale);
        }
    }
    if (action.trimBytes > 0) {
        size_t trim = static_cast<size_t>(action.trimBytes);
        answer.resize(trim >= answer.size() ? 0 : answer.size() - trim);
    }
    if (action.extraBytes > 0)
        answer.insert(answer.end(), static_cast<size_t>(action.extraBytes), 0);
    // For example, splitAt 3 on a 10-byte answer gives writes of 3 and 7 bytes, after any stale
    // write. A split point of 0, or at or past the end, sends the answer whole.
    if (action.splitAt > 0 && static_cast<size_t>(action.splitAt) < answer.size()) {
        const auto at = answer.begin() + action.splitAt;
        writes.emplace_back(answer.begin(), at);
        writes.emplace_back(at, answer.end());
        return writes;
    }
    if (!answer.empty()) writes.push_back(std::move(answer));
    return writes;
}

}  // namespace dqxsim
