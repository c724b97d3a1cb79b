/*
 * Splits list arguments on commas and trims each item of spaces and tabs.
 */
#include "TextLists.h"

namespace dqxcli {

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    // A blank or empty text gives "".
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> SplitList(const std::vector<std::string>& arguments) {
    std::vector<std::string> items;
    for (const std::string& argument : arguments) {
        size_t start = 0;
        // start may reach size() after a trailing comma; the empty item this gives is dropped, so
        // "A, ,B," gives A and B.
        while (start <= argument.size()) {
            const size_t comma = argument.find(',', start);
            const std::string item = Trimmed(argument.substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!item.empty()) items.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return items;
}

}  // namespace dqxcli
