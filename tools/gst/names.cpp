/*
 * Builds lower-case dashed names from free text, finds a free variant of a name against a set of
 * names already taken, and joins dashed names back into CamelCase; propertyName is built on
 * dashedName.
 */
#include "names.h"

#include <cctype>

namespace qkgst {
namespace {

// Only ASCII letters and digits count as word characters; any other byte, including the bytes of
// UTF-8 text, separates words.
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string dashedName(const std::string& text, bool splitCase) {
    std::string out;
    bool pendingDash = false;
    char previous = '\0';
    for (char c : text) {
        if (c == '%') {  // "75%" -> "75-percent"
            // A leading sign gives plain "percent". A dash is left pending after it, so "50%off"
            // becomes "50-percent-off".
            if (!out.empty()) out += '-';
            out += "percent";
            pendingDash = true;
            previous = c;
            continue;
        }
        if (!isLetter(c) && !isDigit(c) && !isUpper(c)) {
            pendingDash = true;
            previous = c;
            continue;
        }
        // Only a lower-case letter followed by an upper-case one splits a word: "ABC" stays "abc"
        // and "3D" gives "3d".
        if (splitCase && isUpper(c) && isLetter(previous)) pendingDash = true;
        if (pendingDash && !out.empty()) out += '-';
        pendingDash = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        previous = c;
    }
    return out;
}

std::string propertyName(const std::string& text, const std::string& fallback) {
    const std::string name = dashedName(text);
    if (name.empty()) return fallback;
    // A name that starts with a digit, such as "3d", becomes "p-3d".
    if (name[0] >= 'a' && name[0] <= 'z') return name;
    return "p-" + name;
}

std::string uniqueName(const std::string& name, std::set<std::string>& taken) {
    std::string candidate = name;
    for (int n = 2; taken.count(candidate) != 0; ++n) candidate = name + "-" + std::to_string(n);
    taken.insert(candidate);
    return candidate;
}

std::string camelName(const std::string& dashed) {
    std::string out;
    bool upper = true;
    for (char c : dashed) {
        if (c == '-') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

}  // namespace qkgst
