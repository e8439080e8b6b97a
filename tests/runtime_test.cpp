// The runtime without GL: composing fragment sources, declaring parameters into host records,
// option selection, lookups by name, the value operations and the HSV conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plugins/every_kind.h"
#include "abi/ffgl.h"
#include "runtime/plugin.h"

namespace {

using namespace ffglqs;

// This is the exact text the composer writes before the declarations, including its newline and
// tab indentation. Tests compare whole strings, so any change in this whitespace breaks every
// composition test.
const std::string kPluginHeader =
    "\n"
    "\t\t#version 410 core\n"
    "\t\tout vec4 fragColor;\n"
    "\t\tuniform vec2 resolution;\n"
    "\t\tuniform float time;\n"
    "\t\tuniform float deltaTime;\n"
    "\t\tuniform int frame;\n"
    "\t\tuniform float bpm;\n"
    "\t\tuniform float phase;\n"
    "\t";

// An effect adds the texture-coordinate input and the input sampler after the plug-in header.
const std::string kEffectHeader = kPluginHeader +
                                  "\n"
                                  "\t\tin vec2 i_uv;\n"
                                  "\t\tuniform sampler2D inputTexture;\n"
                                  "\t";

// An effect with a parameter of every kind, in the order of the probe plug-in.
class KindsEffect : public Effect {
public:
    KindsEffect() {
        qkprobe::declareEveryKind(*this);
    }
};

// ---- composition ----------------------------------------------------------------------------

TEST(Composition, EveryKindOfParameterInOrder) {
    KindsEffect effect;
    // Ranged and option parameters compose as float, while boolean, event and trigger compose as
    // bool. Text and file also compose as float. The colour groups merge into one uniform each,
    // and Spectrum, a buffer, declares nothing.
    const std::string expected = kEffectHeader +
                                 "uniform float Wide;\n"
                                 "uniform float Unit;\n"
                                 "uniform float Pick;\n"
                                 "uniform bool Flag;\n"
                                 "uniform bool Pulse;\n"
                                 "uniform bool Kick;\n"
                                 "uniform float Caption;\n"
                                 "uniform float Clip;\n"
                                 "uniform vec3 Tint;\n"
                                 "uniform vec4 Shade;\n"
                                 "uniform float Lone;\n"
                                 "uniform float After;\n"
                                 "void main() {}\n";
    EXPECT_EQ(composeFragmentSource(effect, "void main() {}\n"), expected);
}

struct GroupRow {
    const char* what;
    // Type codes used below: 2, 3 and 4 are red, green and blue; 200 to 203 are hue, saturation,
    // brightness and alpha; 10 is standard; 0 and 1 are boolean and event; 12 is buffer; 11, 13,
    // 100 and 14 are option, integer, text and file.
    std::vector<uint32_t> types;  // parameter i is named "p<i>"
    std::string declarations;
};

TEST(Composition, ColourGroupsAndSingleDeclarations) {
    // A colour group forms only from consecutive members in exact order and is named after its
    // first member, so the orphan row yields p0 and then vec3 p1. Reversed or cut-short runs fall
    // back to one float each. A hue group without alpha also stays four floats. A buffer still
    // uses up an index, which is why only p1 appears.
    const GroupRow rows[] = {
        {"no parameters", {}, ""},
        {"red green blue", {2, 3, 4}, "uniform vec3 p0;\n"},
        {"red green then standard", {2, 3, 10}, "uniform float p0;\nuniform float p1;\nuniform float p2;\n"},
        {"blue green red", {4, 3, 2}, "uniform float p0;\nuniform float p1;\nuniform float p2;\n"},
        {"orphan red before a group", {2, 2, 3, 4}, "uniform float p0;\nuniform vec3 p1;\n"},
        {"two groups", {2, 3, 4, 2, 3, 4}, "uniform vec3 p0;\nuniform vec3 p3;\n"},
        {"red green blue at the end cut short", {10, 2, 3}, "uniform float p0;\nuniform float p1;\nuniform float p2;\n"},
        {"hue saturation brightness alpha", {200, 201, 202, 203}, "uniform vec4 p0;\n"},
        {"hue group without alpha", {200, 201, 202, 10},
         "uniform float p0;\nuniform float p1;\nuniform float p2;\nuniform float p3;\n"},
        {"rgb then hsba", {2, 3, 4, 200, 201, 202, 203}, "uniform vec3 p0;\nuniform vec4 p3;\n"},
        {"boolean and event", {0, 1}, "uniform bool p0;\nuniform bool p1;\n"},
        {"buffer declares nothing", {12, 10, 12}, "uniform float p1;\n"},
        {"option, integer, text, file", {11, 13, 100, 14},
         "uniform float p0;\nuniform float p1;\nuniform float p2;\nuniform float p3;\n"},
    };
    for (const auto& row : rows) {
        // A new plug-in for each row keeps earlier rows' declarations out of the result.
        Plugin plugin;
        for (size_t i = 0; i < row.types.size(); ++i)
            plugin.declareParam(std::make_shared<Param>("p" + std::to_string(i), row.types[i]));
        EXPECT_EQ(composeFragmentSource(plugin, "BODY"), kPluginHeader + row.declarations + "BODY") << row.what;
    }
}

// Snippets requested as 2, 0, 2 come out sorted by key with duplicates dropped, as 0 then 2. They
// sit after the declarations and just before the body.
TEST(Composition, SnippetsComeInKeyOrderOnceEach) {
    Plugin plugin;
    plugin.declareParam(std::make_shared<Param>("p0"));
    plugin.includeSnippet(2);
    plugin.includeSnippet(0);
    plugin.includeSnippet(2);
    ASSERT_NE(snippetText(0), nullptr);
    ASSERT_NE(snippetText(2), nullptr);
    EXPECT_EQ(composeFragmentSource(plugin, "BODY"),
              kPluginHeader + "uniform float p0;\n" + snippetText(0) + snippetText(2) + "BODY");
}

// ---- declaration ----------------------------------------------------------------------------

struct RecordRow {
    const char* what;
    ParamHandle param;
    uint32_t type;
    float defaultValue;
    float min, max;
    size_t elements;
};

// ParamRange keeps a default outside 0..1 together with its own range. A plain standard Param
// instead limits its default into 0..1, so 1.5 becomes 1.0 and -0.25 becomes 0.0. An option
// publishes its selected index (2) rather than that element's value (7). A file publishes no
// elements.
TEST(Declaration, RecordsPublishDefaultsAndRanges) {
    const RecordRow rows[] = {
        {"ranged above 1 keeps its default", std::make_shared<ParamRange>("a", 1.5f, Range{0.0f, 2.0f}), 10, 1.5f,
         0.0f, 2.0f, 1},
        {"ranged inside 0..1", std::make_shared<ParamRange>("b", 0.6f, Range{0.0f, 1.0f}), 10, 0.6f, 0.0f, 1.0f, 1},
        {"ranged below 0 keeps its default", std::make_shared<ParamRange>("c", -0.5f, Range{-1.0f, 1.0f}), 10, -0.5f,
         -1.0f, 1.0f, 1},
        {"integer ranged", std::make_shared<ParamRange>("d", 4.0f, Range{0.0f, 10.0f}, true), 13, 4.0f, 0.0f, 10.0f,
         1},
        {"plain standard above 1 is limited", std::make_shared<Param>("e", ffgl::kTypeStandard, 1.5f), 10, 1.0f, 0.0f,
         1.0f, 1},
        {"plain standard below 0 is limited", std::make_shared<Param>("f", ffgl::kTypeStandard, -0.25f), 10, 0.0f,
         0.0f, 1.0f, 1},
        {"boolean", std::make_shared<ParamBool>("g", true), 0, 1.0f, 0.0f, 1.0f, 1},
        {"option publishes its index", std::make_shared<ParamOption>(
             "h", std::vector<ParamOption::Element>{{"A", 5.0f}, {"B", 6.0f}, {"C", 7.0f}}, 2),
         11, 2.0f, 0.0f, 1.0f, 3},
        {"text", std::make_shared<ParamText>("i", "hi"), 100, 0.0f, 0.0f, 1.0f, 1},
        {"file", std::make_shared<ParamFile>("j", std::vector<std::string>{"png"}, "x.png"), 14, 0.0f, 0.0f, 1.0f, 0},
    };
    Plugin plugin;
    for (const auto& row : rows) plugin.declareParam(row.param);
    // There is one record per declaration, and each record's id equals its position.
    ASSERT_EQ(plugin.records().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const RecordRow& row = rows[i];
        const ParamRecord& r = plugin.records()[i];
        SCOPED_TRACE(row.what);
        EXPECT_EQ(r.id, i);
        EXPECT_EQ(r.name, row.param->name());
        EXPECT_EQ(r.displayName, "");
        EXPECT_EQ(r.type, row.type);
        EXPECT_EQ(r.defaultValue, row.defaultValue);
        EXPECT_EQ(r.rangeMin, row.min);
        EXPECT_EQ(r.rangeMax, row.max);
        EXPECT_EQ(r.elements.size(), row.elements);
        EXPECT_EQ(r.usage, 0u);
        EXPECT_EQ(r.visible, 1);
        EXPECT_EQ(r.pendingEvents, 0u);
        EXPECT_EQ(r.group, "");
        // params() holds the declared shared object itself, compared by pointer.
        EXPECT_EQ(plugin.params()[i], row.param) << "the list holds the declared object";
    }
    const ParamRecord& option = plugin.records()[7];
    // The option's elements are republished valued 0, 1, 2 even though they were declared as 5, 6,
    // 7; their names are kept.
    for (size_t e = 0; e < option.elements.size(); ++e) EXPECT_EQ(option.elements[e].value, static_cast<float>(e));
    EXPECT_EQ(option.elements[1].name, "B");
    EXPECT_EQ(plugin.records()[8].defaultText, "hi");
    EXPECT_EQ(plugin.records()[9].defaultText, "x.png");
    EXPECT_EQ(plugin.records()[9].fileExtensions, std::vector<std::string>{"png"});
}

// ---- option selection -----------------------------------------------------------------------

struct OptionRow {
    const char* what;
    float value;
    float stored;
    const char* label;
    float elementValue;
};

// Values inside 0 up to the element count are stored as given and truncated toward zero to pick an
// element, so 1.75 picks B and -0.5 picks A. A value naming no element (3, -1, NaN, either
// infinity, 1e10) stores 0 and selects the first element.
TEST(OptionSelection, ValuesNamingNoElementSelectTheFirst) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const OptionRow rows[] = {
        {"first", 0.0f, 0.0f, "A", 10.0f},
        {"last", 2.0f, 2.0f, "C", 30.0f},
        {"fraction truncates", 1.75f, 1.75f, "B", 20.0f},
        {"between -1 and 0", -0.5f, -0.5f, "A", 10.0f},
        {"element count", 3.0f, 0.0f, "A", 10.0f},
        {"-1", -1.0f, 0.0f, "A", 10.0f},
        {"NaN", nan, 0.0f, "A", 10.0f},
        {"infinity", inf, 0.0f, "A", 10.0f},
        {"minus infinity", -inf, 0.0f, "A", 10.0f},
        {"huge", 1e10f, 0.0f, "A", 10.0f},
    };
    ParamOption option("o", {{"A", 10.0f}, {"B", 20.0f}, {"C", 30.0f}}, 2);
    for (const auto& row : rows) {
        // Setting 1 first means a value that failed to overwrite the previous one would read 1,
        // never the expected result.
        option.set(1.0f);  // something else first
        option.set(row.value);
        EXPECT_EQ(option.get(), row.stored) << row.what;
        EXPECT_EQ(option.currentLabel(), row.label) << row.what;
        EXPECT_EQ(option.currentElementValue(), row.elementValue) << row.what;
    }
}

TEST(OptionSelection, ConstructorSelectsTheSameWay) {
    ParamOption inside("o", {{"A", 10.0f}, {"B", 20.0f}}, 1);
    EXPECT_EQ(inside.get(), 1.0f);
    EXPECT_EQ(inside.currentLabel(), "B");
    // The constructor's index 5 lies outside two elements, so it falls back to the first, just as
    // set does.
    ParamOption outside("o", {{"A", 10.0f}, {"B", 20.0f}}, 5);
    EXPECT_EQ(outside.get(), 0.0f);
    EXPECT_EQ(outside.currentLabel(), "A");
}

// ---- lookups and value operations -----------------------------------------------------------

TEST(Lookup, ExactNameFirstInIndexOrder) {
    Plugin plugin;
    auto first = std::make_shared<ParamRange>("Amount", 0.1f, Range{});
    auto second = std::make_shared<ParamRange>("Amount", 0.2f, Range{});
    auto option = std::make_shared<ParamOption>("Mode", std::vector<ParamOption::Element>{{"A", 0.0f}}, 0);
    auto text = std::make_shared<ParamText>("Caption", "x");
    auto file = std::make_shared<ParamFile>("Clip", std::vector<std::string>{});
    for (const ParamHandle& p : std::vector<ParamHandle>{first, second, option, text, file}) plugin.declareParam(p);

    EXPECT_EQ(plugin.paramByName("Amount"), first);
    EXPECT_EQ(plugin.paramByName("amount"), nullptr);
    EXPECT_EQ(plugin.paramByName("Amount "), nullptr);
    EXPECT_EQ(plugin.paramByName(""), nullptr);
    EXPECT_EQ(plugin.optionParamByName("Mode"), option);
    EXPECT_EQ(plugin.optionParamByName("Amount"), nullptr);
    EXPECT_EQ(plugin.textParamByName("Caption"), text);
    EXPECT_EQ(plugin.textParamByName("Clip"), file);
    EXPECT_EQ(plugin.textParamByName("Mode"), nullptr);
}

TEST(ValueOperations, IndicesAndKindsAreChecked) {
    KindsEffect fx;
    const uint32_t count = static_cast<uint32_t>(fx.params().size());
    const uint32_t wide = 0, caption = 6, clip = 7;

    // Index count is one past the last valid index. Out-of-range number reads answer 0.0, while
    // the other operations answer FF_FAIL.
    EXPECT_EQ(fx.storeNumber(count, 1.0f), ffgl::FF_FAIL);
    EXPECT_EQ(fx.readNumber(count), 0.0f);
    EXPECT_EQ(fx.storeText(count, "x"), ffgl::FF_FAIL);
    EXPECT_EQ(fx.readText(count), ffgl::FF_FAIL);
    EXPECT_EQ(fx.valueDisplayText(count), ffgl::FF_FAIL);

    EXPECT_EQ(fx.storeText(wide, "x"), ffgl::FF_FAIL) << "text into a ranged parameter";
    EXPECT_EQ(fx.readText(wide), ffgl::FF_FAIL) << "text of a ranged parameter";
    // Display text is refused for text and file parameters.
    EXPECT_EQ(fx.valueDisplayText(caption), ffgl::FF_FAIL);
    EXPECT_EQ(fx.valueDisplayText(clip), ffgl::FF_FAIL);

    // Stores are not limited to the range: 9 goes into a parameter ranged 0..2 and reads back
    // unchanged.
    EXPECT_EQ(fx.storeNumber(wide, 9.0f), ffgl::FF_SUCCESS);
    EXPECT_EQ(fx.readNumber(wide), 9.0f) << "no range check";

    // A 300-character text must come back whole, both through the pointer carried in readText's
    // answer and through the parameter object.
    std::string longText(300, 'q');
    EXPECT_EQ(fx.storeText(clip, longText.c_str()), ffgl::FF_SUCCESS);
    const uint64_t answer = fx.readText(clip);
    ASSERT_NE(answer, ffgl::FF_FAIL);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(answer))), longText);
    EXPECT_EQ(fx.textParamByName("Clip")->text(), longText);
}

// ---- HSV ------------------------------------------------------------------------------------

TEST(HsvToRgb, SectorsOfTheHueCircle) {
    // Worked example for h 0.25, s 0.5, v 0.8. Here 6h = 1.5, which is sector 1 with f 0.5. That
    // gives p = 0.4 and q = 0.8(1 - 0.25) = 0.6, and sector 1 returns (q, v, p) = (0.6, 0.8, 0.4).
    struct Row {
        float h, s, v;
        float r, g, b;
    };
    // p = v(1 - s), q = v(1 - s f), t = v(1 - s(1 - f)) with f the fraction of 6h. Hue 1.0 itself
    // lands in sector 6, which takes the last branch (v, p, q); the uniform upload maps it to 0.
    const Row rows[] = {
        {0.3f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f},   {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
        {0.25f, 0.5f, 0.8f, 0.6f, 0.8f, 0.4f},  {0.4f, 0.5f, 1.0f, 0.5f, 1.0f, 0.7f},
        {0.5f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f},   {0.7f, 1.0f, 1.0f, 0.2f, 0.0f, 1.0f},
        {0.9f, 1.0f, 0.5f, 0.5f, 0.0f, 0.3f},   {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f},
        {1.0f / 6.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const auto& row : rows) {
        // The outputs start at -1 so that a branch which writes nothing fails the comparison.
        float r = -1, g = -1, b = -1;
        hsvToRgb(row.h, row.s, row.v, r, g, b);
        EXPECT_NEAR(r, row.r, 1e-5f) << "h " << row.h << " s " << row.s << " v " << row.v;
        EXPECT_NEAR(g, row.g, 1e-5f) << "h " << row.h << " s " << row.s << " v " << row.v;
        EXPECT_NEAR(b, row.b, 1e-5f) << "h " << row.h << " s " << row.s << " v " << row.v;
    }
}

}  // namespace
