// A FreeFrame GL 2.x effect whose parameters are awkward for a host that maps them onto
// named, ranged properties: a NaN minimum, a range given backwards, a default outside its
// range, an integer with fractional bounds, names that clash with each other or with the
// element's own, an empty name, a name starting with a digit, an option with a repeated
// label and element values that are not indices, a spectrum buffer, a text. It draws
// nothing. The values the host sent are kept per parameter and read through the export
// oddParamsSent(index, &number, &text), answering how many values arrived; oddHost() answers
// "name version" of the host's identity (code 39).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "abi/ffgl.h"


namespace {

// One choice of an option parameter: the label answered by code 35 and the float answered by code
// 36; in the Choice row "Low" appears twice and the values 0, 0.5, 1 are not positions.
struct Element {
    const char* label;
    float value;
};

// One row of the table plugMain answers from: name (code 5), type (15), range (41), default (6),
// elements (31, 35, 36), and for text parameters the text that code 6 answers in place of the
// value.
struct Param {
    const char* name;
    ffgl::ParamType type;
    float min, max, value;
    std::vector<Element> elements;
    const char* text;
};

// Used as the minimum of the first "Gain" row, so a host reading the range gets NaN.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Built once on first call; a row's position is the parameter index the host sends, and code 4
// answers the row count, 13.
const std::vector<Param>& params() {
    static const std::vector<Param> table = {
        {"Gain", ffgl::kTypeStandard, kNaN, 2.0f, 0.5f, {}, nullptr},
        {"Backwards", ffgl::kTypeStandard, 1.0f, 0.0f, 0.25f, {}, nullptr},
        {"Outside", ffgl::kTypeStandard, 0.0f, 1.0f, 3.0f, {}, nullptr},
        {"Count", ffgl::kTypeInteger, 0.5f, 7.5f, 2.6f, {}, nullptr},
        {"BPM", ffgl::kTypeStandard, 0.0f, 1.0f, 0.0f, {}, nullptr},
        {"Gain", ffgl::kTypeStandard, 0.0f, 1.0f, 0.75f, {}, nullptr},
        {"", ffgl::kTypeStandard, 0.0f, 1.0f, 0.0f, {}, nullptr},
        {"3D_Depth", ffgl::kTypeStandard, 0.0f, 1.0f, 0.0f, {}, nullptr},
        {"Choice", ffgl::kTypeOption, 0.0f, 1.0f, 0.5f, {{"Low", 0.0f}, {"High", 0.5f}, {"Low", 1.0f}}, nullptr},
        {"Spectrum", ffgl::kTypeBuffer, 0.0f, 1.0f, 0.0f, {}, nullptr},
        {"Name", ffgl::kTypeBoolean, 0.0f, 1.0f, 1.0f, {}, nullptr},
        {"Notify", ffgl::kTypeEvent, 0.0f, 1.0f, 0.0f, {}, nullptr},
        {"Title", ffgl::kTypeText, 0.0f, 1.0f, 0.0f, {}, "odd"},
    };
    return table;
}

// What the host last set for one parameter; number stays NaN until a non-text set arrives, and
// count grows on every set, repeats included.
struct Sent {
    float number = std::numeric_limits<float>::quiet_NaN();
    std::string text;
    int count = 0;
};

// Sized from params() so every valid parameter index is valid here; one vector for the whole
// library, so sets through different instances land in the same slots.
std::vector<Sent>& sent() {
    static std::vector<Sent> values(params().size());
    return values;
}

bool isText(const Param& p) { return p.type == ffgl::kTypeText; }

// Null for an index past the table; each caller turns that into FF_FAIL, 0 or a fallback range.
const Param* param(uint64_t index) { return index < params().size() ? &params()[index] : nullptr; }

// Made by code 18 and freed by code 19; code 17 counts frames in it.
struct Instance {
    int frames = 0;
};

// Empty until a code 39 call with an instance stores the host's identity.
std::string& host() {
    static std::string text;
    return text;
}

}  // namespace

// The pointer stays valid only until the next code 39 call replaces the string.
extern "C" __attribute__((visibility("default"))) const char* oddHost() { return host().c_str(); }

// Answers -1 for an index past the table; either out-pointer may be null and is then left alone,
// and the text pointer lasts until the next text set for that index.
extern "C" __attribute__((visibility("default"))) int oddParamsSent(uint32_t index, float* number, const char** text) {
    if (index >= sent().size()) return -1;
    if (number) *number = sent()[index].number;
    if (text) *text = sent()[index].text.c_str();
    return sent()[index].count;
}

// input carries a parameter index for some codes and pointer bits for others; instance is checked
// only by the codes that need one.
extern "C" __attribute__((visibility("default"))) uint64_t plugMain(uint32_t code, uint64_t input, void* instance) {
    static ffgl::PluginInfoBlock info{2, 1, {'O', 'D', 'D', '1'}, "Odd Params", 0};
    static ffgl::PluginExtendedInfoBlock extended{1, 0, "awkward parameters", "the tests", 0, nullptr};
    switch (code) {
    case 0: return ffgl::pointerBits(&info);
    case 13: return ffgl::pointerBits(&extended);
    // Codes 2 and 34 always succeed.
    case 2:
    case 34: return ffgl::FF_SUCCESS;
    case 4: return params().size();
    // Answers 0, a null name, for an index past the table.
    case 5: return param(input) ? ffgl::pointerBits(param(input)->name) : 0;
    case 6: {
        const Param* p = param(input);
        if (!p) return ffgl::FF_FAIL;
        // A text parameter answers a pointer to its text; any other answers its value as float
        // bits, out of range or not, so "Outside" answers 3 for a 0..1 range.
        return isText(*p) ? ffgl::pointerBits(p->text) : ffgl::floatBits(p->value);
    }
    case 15: return param(input) ? static_cast<uint64_t>(param(input)->type) : ffgl::FF_FAIL;
    case 41: {
        // The host fills range->index and the plug-in writes the bounds back into the same struct.
        auto* range = ffgl::bitsToPointer<ffgl::RangeAnswer>(input);
        if (!range) return ffgl::FF_FAIL;
        const Param* p = param(range->index);
        // An unknown index still succeeds, with the range 0..1.
        range->minimum = p ? p->min : 0.0f;
        range->maximum = p ? p->max : 1.0f;
        return ffgl::FF_SUCCESS;
    }
    case 31: {
        const Param* p = param(input);
        if (!p) return ffgl::FF_FAIL;
        // Parameters without elements count as one element, so "Choice" answers 3 and every other
        // row answers 1.
        return p->elements.empty() ? 1 : p->elements.size();
    }
    case 35:
    case 36: {
        auto* request = ffgl::bitsToPointer<ffgl::ElementQuery>(input);
        const Param* p = request ? param(request->parameterIndex) : nullptr;
        // Failure answers 0 (a null label) for code 35 but FF_FAIL for code 36.
        if (!p) return code == 35 ? 0 : ffgl::FF_FAIL;
        // Without elements any element index answers an empty label or 0.0, matching the count of
        // one given by code 31.
        if (p->elements.empty()) return code == 35 ? ffgl::pointerBits("") : ffgl::floatBits(0.0f);
        if (request->elementIndex >= p->elements.size()) return code == 35 ? 0 : ffgl::FF_FAIL;
        const Element& e = p->elements[request->elementIndex];
        return code == 35 ? ffgl::pointerBits(e.label) : ffgl::floatBits(e.value);
    }
    // Answers 1 only for inputs 5, 10 and 11.
    case 10: return (input == 5 || input == 10 || input == 11) ? 1 : 0;
    // The returned pointer bits are the instance handle the host passes back in later calls until
    // code 19 deletes it.
    case 18: return ffgl::pointerBits(new Instance);
    case 19:
        delete static_cast<Instance*>(instance);
        return ffgl::FF_SUCCESS;
    case 8: {
        auto* request = ffgl::bitsToPointer<ffgl::SetValueRequest>(input);
        const Param* p = request ? param(request->index) : nullptr;
        // An instance is required even though the values are kept per library, not per instance.
        if (!instance || !p) return ffgl::FF_FAIL;
        Sent& s = sent()[request->index];
        if (isText(*p)) {
            // Text values arrive as pointer bits; a null pointer is stored as an empty string.
            const char* text = ffgl::bitsToPointer<const char>(request->value);
            s.text = text ? text : "";
        } else {
            s.number = ffgl::bitsFloat(request->value);
        }
        // Counted whether the value was text or a number.
        ++s.count;
        return ffgl::FF_SUCCESS;
    }
    case 17:
        if (!instance) return ffgl::FF_FAIL;
        ++static_cast<Instance*>(instance)->frames;
        return ffgl::FF_SUCCESS;
    case 39: {
        auto* identity = ffgl::bitsToPointer<ffgl::HostIdentity>(input);
        if (!instance || !identity) return ffgl::FF_FAIL;
        // Missing parts become empty, so a host giving neither name nor version is stored as a
        // single space.
        host() = std::string(identity->name ? identity->name : "") + " " + (identity->version ? identity->version : "");
        return ffgl::FF_SUCCESS;
    }
    case 20:
    case 21:
    case 22:
    case 23:
    // The remaining listed codes succeed only when called with an instance.
    case 38: return instance ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
    default: return ffgl::FF_FAIL;
    }
}
