/*
 * Text helpers for setting names and values: ASCII-only case folding for comparisons and map
 * ordering, recognising the word "default", and strict number parsing. Each parser accepts the
 * whole string or nothing, and writes its output only on success. TruncateToInt32 turns a double
 * into an int32 and returns a single sentinel for anything out of range.
 */
#include "config/TextRules.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dqx {

namespace {
// Only ASCII A to Z fold; bytes above 127 compare unchanged, so non-ASCII letters stay
// case-sensitive.
inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

std::string Upper(std::string text) {
    for (char& c : text) c = AsciiUpper(c);
    return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Compares folded bytes first, then length, so "ab" sorts before "ABC"; names that differ only in
// case become one key in the hook maps.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool IsDefaultWord(const std::string& text) {
    return EqualsIgnoreCase(text, "default");
}

bool ParseCanonicalInt32(const std::string& text, int32_t* value) {
    size_t start = 0;
    while (start + 1 < text.size() && text[start] == '0') ++start;
    std::string rest = text.substr(start);
    if (rest.empty()) return false;
    size_t digits = rest[0] == '-' ? 1 : 0;
    if (digits == rest.size()) return false;
    for (size_t i = digits; i < rest.size(); ++i) {
        if (!IsDigit(rest[i])) return false;
    }
    if (rest.size() > 12) return false;  // far beyond 32 bits
    long long parsed = std::strtoll(rest.c_str(), nullptr, 10);
    if (parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max())
        return false;
    // The round trip rejects "-0", "-007" and any other spelling that is not canonical.
    if (std::to_string(parsed) != rest) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseStrictDouble(const std::string& text, double* value) {
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t mantissaDigits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++mantissaDigits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i, ++mantissaDigits;
    }
    // A digit is needed on at least one side of the point: ".5" and "5." pass, while "." and "e3"
    // fail; "inf" and "nan" never match.
    if (mantissaDigits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < n && IsDigit(text[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (i != n) return false;
    errno = 0;
    double parsed = std::strtod(text.c_str(), nullptr);
    // Overflow to infinity fails; underflow toward zero is kept.
    if (errno == ERANGE && std::isinf(parsed)) return false;
    *value = parsed;
    return true;
}

int32_t TruncateToInt32(double value) {
    // The negated test also sends NaN to the sentinel; 3.9 gives 3 and -2.7 gives -2.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::trunc(value));
}

}  // namespace dqx
