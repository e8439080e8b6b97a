// The text rules of the effect assembly written down a second time, independently of the
// framework's own scanner, to spell out expected texts built from the long fixed texts (the
// common library, Studio 3D, the wrapper main, the product's effect). Short texts are written
// out literally in the tests instead.
#pragma once

#include <regex>
#include <string>

namespace assemblyrules {

// Every call of the seven guarded builtins renamed to its guarded version: a name not glued to
// a preceding letter, digit, dot or underscore, followed by spaces or tabs and a parenthesis.
inline std::string guardedCalls(const std::string& text) {
    static const std::regex call("(^|[^A-Za-z0-9._])(smoothstep|normalize|sqrt|pow|atan|log2|log)(?=[ \t]*\\()");
    std::string out;
    auto from = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.append(from, m[2].first);
        std::string name = m[2].str();
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        out += "fx" + name;
        from = m[2].second;
    }
    out.append(from, text.cend());
    return out;
}

// The effect text as the main program has it: its first exact "void main()" renamed to
// "void fxMainQor()", then every "i_uv" turned into "fxUV".
inline std::string mainEdited(std::string text) {
    const size_t main = text.find("void main()");
    if (main != std::string::npos) text.replace(main, 11, "void fxMainQor()");
    for (size_t at = text.find("i_uv"); at != std::string::npos; at = text.find("i_uv", at + 4))
        text.replace(at, 4, "fxUV");
    return text;
}

}  // namespace assemblyrules
