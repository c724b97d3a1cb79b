#ifndef DQX_CONFIG_TEXTRULES_H
#define DQX_CONFIG_TEXTRULES_H

#include <cstdint>
#include <string>

namespace dqx {

// Setting names, item names and the word "default" are matched ignoring ASCII
// letter case; nothing else about them is folded.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
// The text with ASCII letters in upper case; other bytes stay as they are,
// whatever locale the calling program has set.
std::string Upper(std::string text);

inline char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Orders texts byte by byte after ASCII lower-casing; a prefix sorts first.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// True for "default" in any letter case.
bool IsDefaultWord(const std::string& text);

// A text holding exactly a decimal integer in its plain rendering, after leading
// zeros are dropped: "0012" and "-5" count, "+5", " 5", "5.0" and "-05" do not,
// nor anything outside the signed 32-bit range.
bool ParseCanonicalInt32(const std::string& text, int32_t* value);

// A whole text that is a decimal number: optional sign, digits with an optional
// fraction, an optional exponent; no spaces, no trailing characters, no
// infinities or NaNs.
bool ParseStrictDouble(const std::string& text, double* value);

// Truncates toward zero into int32; NaN and values out of range give INT32_MIN.
int32_t TruncateToInt32(double value);

}  // namespace dqx

#endif
