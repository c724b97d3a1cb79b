#include "constants/RegisterNameIndex.h"

#include <string_view>

namespace dqx {

namespace {
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether digits [begin, end) of key are a form the expansion of a range
// lists: up to four digits, padded or not, or more without a leading zero
// (an index above 9999 has only its plain form).
bool ListedDigits(const std::string& key, size_t begin, size_t end) {
    const size_t count = end - begin;
    if (count == 0 || count > 9) return false;
    return count <= 4 || key[begin] != '0';
}
}  // namespace

uint64_t RegisterNameIndex::PartsKey(const char* prefix, size_t prefixSize, const char* suffix,
                                     size_t suffixSize) {
    const std::hash<std::string_view> hash;
    const uint64_t head = hash(std::string_view(prefix, prefixSize));
    const uint64_t tail = hash(std::string_view(suffix, suffixSize));
    // Order matters: ("A1", "B") and ("B", "A1") must differ.
    return head * 0x9E3779B97F4A7C15ull ^ (tail + 0x632BE59BD9B4E019ull + (head >> 7));
}

void RegisterNameIndex::AddPlain(const std::string& upperName, size_t index) {
    Target& target = plain_[upperName];
    target.index = index;
    target.address = -1;
}

void RegisterNameIndex::AddRanged(const RangedName& pattern, size_t index, int base, int stride) {
    const uint64_t key = PartsKey(pattern.prefix.data(), pattern.prefix.size(),
                                  pattern.suffix.data(), pattern.suffix.size());
    ranged_[key].push_back(Ranged{pattern, index, base, stride});
    if (!pattern.prefix.empty() && IsDigit(pattern.prefix.back())) prefixEndsInDigit_ = true;
    if (!pattern.suffix.empty() && IsDigit(pattern.suffix.front())) suffixStartsWithDigit_ = true;
}

void RegisterNameIndex::Finish(const AddressOf& addressOf) {
    for (auto& entry : plain_) {
        Target later;
        if (FindRanged(entry.first, &later) && later.index > entry.second.index)
            entry.second.index = later.index;
        entry.second.address = addressOf(entry.second.index, entry.first);
    }
}

bool RegisterNameIndex::Find(const std::string& key, Target* target) const {
    auto it = plain_.find(key);
    if (it != plain_.end()) {
        *target = it->second;
        return true;
    }
    return !ranged_.empty() && FindRanged(key, target);
}

bool RegisterNameIndex::FindRanged(const std::string& key, Target* target) const {
    bool found = false;
    const char* text = key.data();
    const size_t size = key.size();
    auto tryParts = [&](size_t begin, size_t end) {
        if (!ListedDigits(key, begin, end)) return;
        auto it = ranged_.find(PartsKey(text, begin, text + end, size - end));
        if (it == ranged_.end()) return;
        for (const Ranged& candidate : it->second) {
            if ((found && candidate.index <= target->index) ||
                candidate.pattern.prefix.size() != begin ||
                candidate.pattern.suffix.size() != size - end)
                continue;
            const int n = candidate.pattern.Match(key);
            if (n < 0) continue;
            target->index = candidate.index;
            target->address = candidate.stride > 0 ? candidate.base + n * candidate.stride : -1;
            found = true;
        }
    };
    // Each run of digits in the key may be the index. Where no prefix ends and
    // no suffix starts with a digit, the whole run is.
    for (size_t start = 0; start < size;) {
        if (!IsDigit(text[start])) {
            ++start;
            continue;
        }
        size_t stop = start;
        while (stop < size && IsDigit(text[stop])) ++stop;
        const size_t lastBegin = prefixEndsInDigit_ ? stop - 1 : start;
        for (size_t begin = start; begin <= lastBegin; ++begin) {
            const size_t firstEnd = suffixStartsWithDigit_ ? begin + 1 : stop;
            for (size_t end = firstEnd; end <= stop; ++end) tryParts(begin, end);
        }
        start = stop;
    }
    return found;
}

}  // namespace dqx
