// The parameter mapping the bridges into other hosts share: kinds, ranges, option texts,
// names, the values sent through a recording plug-in (in a GL context it never draws in), and
// the beat phase.
#include <fxhost/fxhost.h>
#include <hostparams/host_params.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using hostparams::HostParam;
using hostparams::HostValue;
using hostparams::Kind;
using hostparams::ParamMap;
using hostparams::ParamState;

// Builds the ParamInfo fxhost would read; the range defaults to 0..1 and the type is stored as its
// raw number.
fxhost::ParamInfo info(uint32_t index, const char* name, ffgl::ParamType type, float def, float lo = 0.0f,
                       float hi = 1.0f, std::vector<fxhost::ParamElement> elements = {}) {
    fxhost::ParamInfo p;
    p.index = index;
    p.name = name;
    p.type = static_cast<uint32_t>(type);
    p.defaultValue = def;
    p.min = lo;
    p.max = hi;
    p.elements = std::move(elements);
    return p;
}

// A plug-in's parameters of every kind, as fxhost reads them without an instance.
std::vector<fxhost::ParamInfo> mixedParams() {
    // One parameter of each type, plus Scale, whose element values 0, 4, 8 are not positions, and
    // Bad_Range, whose range is NaN to infinity.
    return {
        info(0, "Amount", ffgl::kTypeStandard, 0.85f),
        info(1, "Levels", ffgl::kTypeInteger, 5.0f, 2.0f, 10.0f),
        info(2, "Inertia", ffgl::kTypeStandard, 1.0f, 0.0f, 2.0f),
        info(3, "Mode", ffgl::kTypeOption, 1.0f, 0.0f, 1.0f, {{"Streak", 0.0f}, {"Sepia Poster", 1.0f}}),
        info(4, "Invert", ffgl::kTypeBoolean, 1.0f),
        info(5, "Spectrum", ffgl::kTypeBuffer, 0.0f),
        info(6, "Title", ffgl::kTypeText, 0.0f),
        info(7, "Kick", ffgl::kTypeEvent, 0.0f),
        info(8, "Scale", ffgl::kTypeOption, 4.0f, 0.0f, 1.0f, {{"Auto", 0.0f}, {"Half", 4.0f}, {"Full", 8.0f}}),
        info(9, "Bad_Range", ffgl::kTypeStandard, NAN, NAN, INFINITY),
    };
}

// The buffer parameter is dropped and two tempo rows are added, so ten plug-in parameters give 11
// rows; Bad_Range is shown as "Bad Range" with a 0..1 range and default 0.
TEST(HostParams, EveryParameterOnceWithItsKindRangeAndDefault) {
    std::vector<fxhost::ParamInfo> params = mixedParams();
    params[6].defaultText = "hello";
    const ParamMap map = ParamMap::build("TEST", params);

    struct Row {
        const char* displayName;
        Kind kind;
        double minimum, maximum, defaultValue;
    };
    // The buffer parameter is left out; the tempo rows come last.
    const Row rows[] = {
        {"Amount", Kind::Standard, 0, 1, 0.85},
        {"Levels", Kind::Integer, 2, 10, 5},
        {"Inertia", Kind::Standard, 0, 2, 1},
        {"Mode", Kind::Option, 0, 1, 1},
        {"Invert", Kind::Switch, 0, 1, 1},
        {"Title", Kind::Text, 0, 1, 0},
        {"Kick", Kind::Event, 0, 1, 0},
        {"Scale", Kind::Option, 0, 1, 1},  // default 4 is the second choice
        {"Bad Range", Kind::Standard, 0, 1, 0},
        {"BPM", Kind::Tempo, 1, 1000, 120},
        {"Beat Offset", Kind::Tempo, -64, 64, 0},
    };
    // Checked before the loop so rows[i] is never read past its end.
    ASSERT_EQ(map.size(), std::size(rows));
    for (size_t i = 0; i < map.size(); ++i) {
        SCOPED_TRACE(rows[i].displayName);
        const HostParam& p = map[i];
        EXPECT_EQ(p.displayName, rows[i].displayName);
        EXPECT_EQ(p.kind, rows[i].kind);
        EXPECT_FALSE(p.purpose.empty());
        // Ranges are compared only for the numeric kinds; the other kinds are checked on kind and
        // default alone.
        if (p.kind == Kind::Standard || p.kind == Kind::Integer || p.kind == Kind::Tempo) {
            EXPECT_DOUBLE_EQ(p.minimum, rows[i].minimum);
            EXPECT_DOUBLE_EQ(p.maximum, rows[i].maximum);
        }
        EXPECT_NEAR(p.defaultValue, rows[i].defaultValue, 1e-6);
    }
    // Position 5 holds Title, plug-in index 6, because Spectrum at index 5 has no row.
    EXPECT_EQ(map[5].defaultText, "hello");
    EXPECT_EQ(map[map.bpmPosition()].role, HostParam::Role::Bpm);
    EXPECT_EQ(map[map.beatOffsetPosition()].role, HostParam::Role::BeatOffset);
    // The plug-in's index travels with each parameter past the left-out one.
    EXPECT_EQ(map[5].index, 6u);
    EXPECT_EQ(map[3].choices[1].label, "Sepia Poster");
}

TEST(HostParams, NormalizedValuesMapOntoThePluginsRange) {
    const ParamMap map = ParamMap::build("TEST", mixedParams());
    struct Row {
        size_t position;
        double normalized;
        float expected;
    };
    const Row rows[] = {
        {0, 0.0, 0.0f},   {0, 0.3, 0.3f},  {0, 1.0, 1.0f},  {0, -2.0, 0.0f}, {0, 7.0, 1.0f},
        {1, 0.0, 2.0f},   {1, 0.5, 6.0f},  {1, 0.56, 6.0f}, {1, 0.57, 7.0f}, {1, 1.0, 10.0f},
        {2, 0.25, 0.5f},  {2, 0.5, 1.0f},  {2, NAN, 1.0f},  // NaN gives the default
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(map[r.position].displayName + " at " + std::to_string(r.normalized));
        EXPECT_NEAR(hostparams::fromNormalized(map[r.position], r.normalized), r.expected, 1e-6);
        // The way back is checked only for Standard values inside 0..1, since clamping and
        // rounding lose the input.
        if (std::isfinite(r.normalized) && r.normalized >= 0.0 && r.normalized <= 1.0 &&
            map[r.position].kind == Kind::Standard) {
            EXPECT_NEAR(hostparams::toNormalized(map[r.position], r.expected), r.normalized, 1e-6);
        }
    }
    // Levels default 5 in 2..10 is (5 - 2) / 8 = 3/8.
    EXPECT_NEAR(map[1].defaultNormalized(), 3.0 / 8.0, 1e-9);
    EXPECT_NEAR(map[2].defaultNormalized(), 0.5, 1e-9);
}

// Scale matches labels with case and surrounding spaces ignored, and digits as positions; "8" is
// past the three positions but matches Full's value 8, while "1.5", "-1" and "" match nothing.
TEST(HostParams, OptionsTakeLabelsPositionsAndValues) {
    const ParamMap map = ParamMap::build("TEST", mixedParams());
    const HostParam& scale = map[7];
    struct Row {
        const char* text;
        bool found;
        size_t choice;
    };
    const Row rows[] = {
        {"Half", true, 1}, {"half", true, 1}, {" FULL ", true, 2}, {"2", true, 2},
        {"0", true, 0},    {"8", true, 2},     // not a position: the value sent for "Full"
        {"1.5", false, 0}, {"Quarter", false, 0}, {"", false, 0}, {"-1", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        size_t choice = 99;
        EXPECT_EQ(hostparams::findChoice(scale, r.text, choice), r.found);
        if (r.found) {
            EXPECT_EQ(choice, r.choice);
        }
    }
    const HostParam& mode = map[3];
    size_t choice = 0;
    // An underscore matches the space in "Sepia Poster".
    EXPECT_TRUE(hostparams::findChoice(mode, "sepia_poster", choice));
    EXPECT_EQ(choice, 1u);
}

// Center_X gets the display name "Centre X" and is found by either name, loosely spelled; the
// second "Mix" is shown as "Mix 2".
TEST(HostParams, NamesAreFoundByDisplayNameNameAndLooseSpelling) {
    std::vector<fxhost::ParamInfo> params = {info(0, "Center_X", ffgl::kTypeStandard, 0.5f),
                                             info(1, "Mix", ffgl::kTypeStandard, 1.0f),
                                             info(2, "Mix", ffgl::kTypeStandard, 0.0f),
                                             info(3, "bpm", ffgl::kTypeStandard, 0.0f)};
    params[0].displayName = "Centre X";
    const ParamMap map = ParamMap::build("TEST", params);
    struct Row {
        const char* name;
        int position;
    };
    const Row rows[] = {
        {"Centre X", 0}, {"Center_X", 0}, {"centre_x", 0}, {"CENTER X", 0},
        {"Mix", 1},      {"Mix 2", 2},    // a display name taken gets a number
        {"BPM", 4},      {"bpm 2", 3},    {"Beat Offset", 5}, {"beat_offset", 5},
        {"Nothing", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(map.find(r.name), r.position);
    }
}

// Purposes, choice meanings and descriptions are keyed by plug-in id; another id or an unknown
// name gives an empty string.
TEST(HostParams, KnownPurposesAndChoicesOfOurOwnPlugin) {
    EXPECT_NE(hostparams::knownPurpose("K7Q2", "Mix").find("Blend of the effect"), std::string::npos);
    EXPECT_NE(hostparams::knownChoice("K7Q2", "Mode", "Sepia Poster").find("sepia"), std::string::npos);
    EXPECT_EQ(hostparams::knownPurpose("OTHR", "Mix"), "");
    EXPECT_NE(hostparams::knownDescription("K7Q2"), "");
    EXPECT_EQ(hostparams::knownDescription("OTHR"), "");
    EXPECT_EQ(hostparams::knownPurpose("K7Q2", "No_Such"), "");

    std::vector<fxhost::ParamInfo> params = {
        info(0, "Mode", ffgl::kTypeOption, 0.0f, 0.0f, 1.0f, {{"Streak", 0.0f}, {"Sepia Poster", 1.0f}})};
    const ParamMap map = ParamMap::build("K7Q2", params);
    // The explanation opens with the purpose, then lists each choice as position, quoted label,
    // "(default)" where it applies and meaning.
    const std::string text = map[0].explanation();
    EXPECT_EQ(text.rfind("The look of the effect.", 0), 0u) << text;
    EXPECT_NE(text.find("0 \"Streak\" (default), light streaks"), std::string::npos) << text;
    EXPECT_NE(text.find("1 \"Sepia Poster\", the picture in a few flat sepia tones"), std::string::npos) << text;
    EXPECT_NE(map[map.bpmPosition()].explanation().find("From 1 to 1000, default 120."), std::string::npos);
}

// Rows run in order on one state, so a refused text leaves the number from the row before: "lots"
// keeps Amount at 1.0 from the clamped "1.5", and "nan" keeps BPM at the 1.0 that "0" was clamped
// to.
TEST(HostParams, TextsSetEveryKind) {
    std::vector<fxhost::ParamInfo> params = mixedParams();
    const ParamMap map = ParamMap::build("TEST", params);
    ParamState state(map);
    struct Row {
        const char* name;
        const char* text;
        bool accepted;
        double number;  // the stored value afterwards
    };
    const Row rows[] = {
        {"Amount", "0.25", true, 0.25},   {"Amount", "1.5", true, 1.0},   {"Amount", "lots", false, 1.0},
        {"Invert", "off", true, 0.0},     {"Invert", "y", true, 1.0},     {"Invert", "0", true, 0.0},
        {"Invert", "maybe", false, 0.0},  {"Mode", "Streak", true, 0.0},  {"Mode", "1", true, 1.0},
        {"Mode", "Blur", false, 1.0},     {"BPM", "128", true, 128.0},    {"BPM", "0", true, 1.0},
        {"BPM", "nan", false, 1.0},       {"Beat Offset", "-1.5", true, -1.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " = " + r.text);
        const int position = map.find(r.name);
        ASSERT_GE(position, 0);
        EXPECT_EQ(state.setText(static_cast<size_t>(position), r.text), r.accepted);
        EXPECT_DOUBLE_EQ(state.value(static_cast<size_t>(position)).number, r.number);
    }
    // A text parameter keeps the text itself instead of a number.
    EXPECT_TRUE(state.setText(static_cast<size_t>(map.find("Title")), "a title"));
    EXPECT_EQ(state.value(static_cast<size_t>(map.find("Title"))).text, "a title");
}

// The phase in a four-beat bar is fract((seconds * bpm / 60 - offset) / 4): 0 s at 120 bpm with
// offset 1 gives fract(-0.25) = 0.75, and 1 s at 90 bpm gives 1.5 / 4 = 0.375.
TEST(HostParams, BarPhaseFollowsTempoAndOffset) {
    struct Row {
        double seconds, bpm, offset, phase;
    };
    const Row rows[] = {
        {0.0, 120, 0, 0.0},    {0.5, 120, 0, 0.25},  {1.0, 120, 0, 0.5},    {2.0, 120, 0, 0.0},
        {2.5, 120, 0, 0.25},   {1.0, 60, 0, 0.25},   {0.0, 120, 1, 0.75},   // the bar starts one beat in
        {0.5, 120, 1, 0.0},    {0.0, 120, -0.5, 0.125}, {1.0, 90, 0, 0.375},
        {1.0, 0, 0, 1.0 / 240}, // below the lowest tempo: 1 bpm
        {1.0, NAN, 0, 0.5},    // no tempo: the default
        {NAN, 120, 0, 0.0},    {1e300, 120, 0, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.seconds) + " s at " + std::to_string(r.bpm) + " bpm, offset " +
                     std::to_string(r.offset));
        const double phase = hostparams::barPhase(r.seconds, r.bpm, r.offset);
        EXPECT_GE(phase, 0.0);
        EXPECT_LT(phase, 1.0);
        // Every row must land in 0..1, but the exact phase is checked only for finite times below
        // 1e6, so the NaN and 1e300 rows need only stay in range.
        if (std::isfinite(r.seconds) && r.seconds < 1e6) {
            EXPECT_NEAR(phase, r.phase, 1e-9);
        }
    }
    // fxrender's fixed tempo: fract(t * bpm / 240) on every frame of a clip.
    for (int frame = 0; frame < 100; ++frame) {
        // At 128 bpm and 30 fps, frame 15 is t = 0.5 and 0.5 * 128 / 240 ≈ 0.267 bars.
        const double t = frame / 30.0, bars = t * 128.0 / 240.0;
        EXPECT_NEAR(hostparams::barPhase(t, 128.0, 0.0), bars - std::floor(bars), 1e-12);
    }
}

// ---- the values as a plug-in receives them -------------------------------------------------

struct Received {
    // Pairs of plug-in index and value, in the order the sets arrived.
    std::vector<std::pair<uint32_t, float>> values;
    std::vector<std::pair<uint32_t, std::string>> texts;
    std::vector<double> times;
    std::vector<std::pair<float, float>> beats;
};
// The entry point is a plain function with no user data, so the test points this at its own record
// before creating anything.
Received* g_received = nullptr;
// Only its address is used, as the instance handle returned by kInstantiateGL.
int g_instanceToken = 0;

uint64_t recordingPlugMain(uint32_t code, uint64_t input, void* instance) {
    (void)instance;
    switch (code) {
    case ffgl::kInstantiateGL: return ffgl::pointerBits(&g_instanceToken);
    case ffgl::kDeinstantiateGL: return ffgl::FF_SUCCESS;
    case ffgl::kSetParameter: {
        const auto* s = reinterpret_cast<const ffgl::SetValueRequest*>(static_cast<uintptr_t>(input));
        // Index 6 is Title in mixedParams, so its value bits are read as a text pointer.
        if (s->index == 6) {
            const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(s->value));
            g_received->texts.emplace_back(s->index, text ? text : "");
        } else {
            g_received->values.emplace_back(s->index, ffgl::bitsFloat(s->value));
        }
        // Refusing Inertia values above 1.5 lets the test make apply fail on purpose.
        return s->index == 2 && ffgl::bitsFloat(s->value) > 1.5f ? ffgl::FF_FAIL : ffgl::FF_SUCCESS;
    }
    case ffgl::kSetTime: g_received->times.push_back(*reinterpret_cast<const double*>(static_cast<uintptr_t>(input))); return ffgl::FF_SUCCESS;
    case ffgl::kSetBeatInfo: {
        const auto* b = reinterpret_cast<const ffgl::Beat*>(static_cast<uintptr_t>(input));
        g_received->beats.emplace_back(b->bpm, b->barPhase);
        return ffgl::FF_SUCCESS;
    }
    default: return ffgl::FF_FAIL;
    }
}

// Codes other than the ones handled answer FF_FAIL, so the instance sees only sets, time and beat.
TEST(HostParams, ApplySendsWhatChangedAndTheBeat) {
    Received received;
    g_received = &received;
    // Instances remember the GL context they were made in: the recorder draws nothing.
    fxhost::GLContext context;
    ASSERT_TRUE(context.create()) << context.error();
    fxhost::Plugin plugin;
    ASSERT_TRUE(plugin.link(recordingPlugMain, "recorder"));
    fxhost::Instance instance;
    ASSERT_TRUE(instance.create(plugin, 16, 16)) << instance.error();

    std::vector<fxhost::ParamInfo> params = mixedParams();
    params[6].defaultText = "hello";
    const ParamMap map = ParamMap::build("TEST", params);
    ParamState state(map);

    // The first apply sends every parameter (events only when fired), then time and beat.
    ASSERT_TRUE(state.apply(instance, 1.0));
    const std::vector<std::pair<uint32_t, float>> first = {{0, 0.85f}, {1, 5.0f}, {2, 1.0f}, {3, 1.0f},
                                                           {4, 1.0f},  {8, 4.0f}, {9, 0.0f}};
    ASSERT_EQ(received.values.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(received.values[i].first, first[i].first);
        EXPECT_NEAR(received.values[i].second, first[i].second, 1e-6);
    }
    ASSERT_EQ(received.texts.size(), 1u);
    EXPECT_EQ(received.texts[0].second, "hello");
    ASSERT_EQ(received.times.size(), 1u);
    EXPECT_DOUBLE_EQ(received.times[0], 1.0);
    ASSERT_EQ(received.beats.size(), 1u);
    EXPECT_FLOAT_EQ(received.beats[0].first, 120.0f);
    EXPECT_FLOAT_EQ(received.beats[0].second, 0.5f);

    // Then only what changed; an event fires once.
    received = Received{};
    state.setText(static_cast<size_t>(map.find("Scale")), "Full");
    state.setText(static_cast<size_t>(map.find("Kick")), "on");
    state.setText(static_cast<size_t>(map.find("BPM")), "60");
    state.setText(static_cast<size_t>(map.find("Amount")), "0.85");  // unchanged: not sent
    ASSERT_TRUE(state.apply(instance, 1.0));
    ASSERT_EQ(received.values.size(), 2u);
    EXPECT_EQ(received.values[0], (std::pair<uint32_t, float>{7, 1.0f}));
    EXPECT_EQ(received.values[1], (std::pair<uint32_t, float>{8, 8.0f}));
    EXPECT_FLOAT_EQ(received.beats.back().first, 60.0f);
    EXPECT_FLOAT_EQ(received.beats.back().second, 0.25f);
    received = Received{};
    // Nothing changed and the event already fired, so no values go out.
    ASSERT_TRUE(state.apply(instance, 2.0));
    EXPECT_TRUE(received.values.empty());

    // A refused value is reported by its display name; resend() sends everything again.
    HostValue twice;
    // Normalized 1.0 reaches the plug-in as 2.0, the top of Inertia's 0..2 range, above the
    // recorder's 1.5 limit.
    twice.number = 1.0;  // Inertia 2.0, which the recorder refuses
    state.set(static_cast<size_t>(map.find("Inertia")), twice);
    std::string error;
    EXPECT_FALSE(state.apply(instance, 2.0, &error));
    EXPECT_NE(error.find("\"Inertia\""), std::string::npos) << error;
    received = Received{};
    // Marks everything to be sent again, so the next apply repeats all seven numbers; its result
    // is not checked because Inertia is still refused.
    state.resend();
    state.apply(instance, 2.0);
    EXPECT_EQ(received.values.size(), first.size());

    instance.destroy();
    // Cleared so that no later call records into the finished local.
    g_received = nullptr;
}

}  // namespace

namespace {

// Every parameter and option of our own plug-in has its purpose and meaning written down.
TEST(HostParams, OurPluginIsDescribedWhole) {
    fxhost::Plugin plugin;
    // Loads the plug-in from disk, unlike the linked recorder above.
    ASSERT_TRUE(plugin.load(QK_PLUGIN_QORKANDORVALE)) << plugin.error();
    fxhost::PluginInfo pluginInfo;
    ASSERT_TRUE(plugin.info(pluginInfo));
    const std::vector<fxhost::ParamInfo> params = plugin.parameters();
    ASSERT_FALSE(params.empty());
    const ParamMap map = ParamMap::build(pluginInfo.id, params);
    // Exactly two more rows than parameters, so this plug-in has none that the map leaves out.
    ASSERT_EQ(map.size(), params.size() + 2);
    for (size_t i = 0; i < map.size(); ++i) {
        const HostParam& p = map[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.purpose.find("does not say"), std::string::npos);
        EXPECT_FALSE(p.group.empty());
        for (const hostparams::Choice& c : p.choices) EXPECT_FALSE(c.meaning.empty()) << c.label;
        // For plug-in rows the position equals the plug-in index and finding the row by its own
        // name returns that position.
        if (p.role == HostParam::Role::Plugin) {
            EXPECT_EQ(p.index, static_cast<uint32_t>(i));
            EXPECT_EQ(map.find(p.name), static_cast<int>(i));
        }
    }
}

}  // namespace
