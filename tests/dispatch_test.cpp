// plugMain's code table, asked of the probe plug-in the way a host asks: parameter queries
// answered from the prototype, per-instance value operations, text copies, event polling and
// every failure answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/gl_test.h"
#include "support/probe_library.h"

namespace {

using namespace qkprobe;
using qktest::keepsHostState;

using ffgl::FF_FAIL;
// Drives the probe plug-in through plugMain's raw codes the way a host does, in two fixtures.
// ProbeQueries calls with a null instance, so every answer comes from the prototype's records,
// while ProbeInstance creates a 16x16 instance and sends each code with its handle, checking
// through keepsHostState that the call leaves the host's GL state as it found it. Structures
// travel as the 64-bit bits of their address, texts come back as pointer bits read through textAt,
// and numbers as float bits. Table rows pair raw code numbers with expected answers, where
// failures answer either FF_FAIL or 0, the null pointer of text answers. ProbeInstanceWithEvents
// changes the probe's flags before creation so that parameter events are already pending when its
// tests start.
constexpr uint32_t kMissing = kParamCount;  // the first index without a record

// Turns an address into the 64-bit input a host passes for codes that take a structure or a text;
// the pointee must outlive the call.
template <typename T>
uint64_t bits(const T* p) {
    return ffgl::pointerBits(p);
}

std::string textAt(uint64_t answer) {
    return answer == 0 || answer == FF_FAIL ? std::string("<none>") : std::string(ffgl::bitsToPointer<const char>(answer));
}

// Lets the enum overloads share the raw uint32_t path that the tables of code numbers use.
uint32_t code(ffgl::Code c) { return static_cast<uint32_t>(c); }

// ---- queries without an instance ------------------------------------------------------------

class ProbeQueries : public ::testing::Test {
protected:
    void SetUp() override {
        // load answers an error message, empty on success.
        const std::string error = probe_.load();
        ASSERT_EQ(error, "");
        // Flags 0, the same configuration the instance fixture uses by default.
        probe_.configure(0);
    }

    // A null instance sends the code to the prototype, as a host does before it has created
    // anything.
    uint64_t ask(uint32_t c, uint64_t input = 0, void* instance = nullptr) const {
        return probe_.plugin.call(c, input, instance);
    }
    uint64_t ask(ffgl::Code c, uint64_t input = 0, void* instance = nullptr) const { return ask(code(c), input, instance); }

    qktest::ProbeLibrary probe_;
};

// One expected published record; type is the raw type number a host receives, and only one of
// defaultValue and defaultText is checked for a row.
struct RecordRow {
    uint32_t index;
    const char* name;
    uint32_t type;
    float defaultValue;        // number types
    const char* defaultText;   // text and file types, else null
    float min, max;
    uint32_t elements;
    uint32_t usage;
    uint32_t extensions;
};

// What the probe's declarations publish, worked out from the declaration rules: ranged
// parameters keep their real default and range, options publish their index and one element
// per label, files have no element, a spectrum has usage 1.
const RecordRow kRecords[] = {
    {kWide, "Wide", 10, 1.5f, nullptr, 0.0f, 2.0f, 1, 0, 0},
    {kUnit, "Unit", 10, 0.6f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kPick, "Pick", 11, 1.0f, nullptr, 0.0f, 1.0f, 3, 0, 0},
    {kFlag, "Flag", 0, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kPulse, "Pulse", 1, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kKick, "Kick", 1, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kCaption, "Caption", 100, 0.0f, "hello", 0.0f, 1.0f, 1, 0, 0},
    {kClip, "Clip", 14, 0.0f, "clip.mov", 0.0f, 1.0f, 0, 0, 2},
    {kTint, "Tint", 2, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kTintG, "Tint_G", 3, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kTintB, "Tint_B", 4, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kShade, "Shade", 200, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kShadeS, "Shade_S", 201, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kShadeV, "Shade_V", 202, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kShadeA, "Shade_A", 203, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kSpectrum, "Spectrum", 12, 0.0f, nullptr, 0.0f, 1.0f, 1, 1, 0},
    {kLone, "Lone", 2, 0.0f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kAfter, "After", 10, 0.25f, nullptr, 0.0f, 1.0f, 1, 0, 0},
    {kShow, "Show", 10, 0.0f, nullptr, 0.0f, 8.0f, 1, 0, 0},
};

TEST_F(ProbeQueries, ParameterRecordsPublishTheDeclarations) {
    // Checking the count first makes an added or dropped declaration fail here rather than as a
    // misaligned row further down.
    ASSERT_EQ(ask(ffgl::kGetNumParameters), std::size(kRecords));
    for (const RecordRow& row : kRecords) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(textAt(ask(ffgl::kGetParameterName, row.index)), row.name);
        EXPECT_EQ(ask(ffgl::kGetParameterType, row.index), row.type);
        const uint64_t def = ask(ffgl::kGetParameterDefault, row.index);
        // Text and file defaults come back as pointer bits, so they are compared as strings;
        // number defaults are compared bit for bit.
        if (row.defaultText)
            EXPECT_EQ(textAt(def), row.defaultText);
        else
            EXPECT_EQ(def, ffgl::floatBits(row.defaultValue));
        // The -7 values are never a published minimum or maximum, so fields the plug-in leaves
        // unwritten fail the comparisons below.
        ffgl::RangeAnswer range{row.index, -7.0f, -7.0f};
        EXPECT_EQ(ask(ffgl::kGetRange, bits(&range)), ffgl::FF_SUCCESS);
        EXPECT_EQ(range.minimum, row.min);
        EXPECT_EQ(range.maximum, row.max);
        EXPECT_EQ(ask(ffgl::kGetNumElements, row.index), row.elements);
        EXPECT_EQ(ask(ffgl::kGetParameterUsage, row.index), row.usage);
        EXPECT_EQ(ask(ffgl::kGetNumFileExtensions, row.index), row.extensions);
        // Every record is visible and none has separators, whatever its type.
        EXPECT_EQ(ask(ffgl::kGetParameterVisibility, row.index), 1u);
        EXPECT_EQ(ask(ffgl::kGetNumElementSeparators, row.index), 0u);
    }
}

TEST_F(ProbeQueries, OptionElementsCarryTheirLabelsAndIndices) {
    // The probe gives every element the value 0.0; the host sees the indices.
    const char* labels[] = {"A", "B", "C"};
    // Element defaults are the element's index, so "C" at index 2 answers floatBits(2.0f) even
    // though the probe declares 0.0 for each.
    for (uint32_t e = 0; e < 3; ++e) {
        ffgl::ElementQuery request{kPick, e};
        EXPECT_EQ(textAt(ask(ffgl::kGetElementName, bits(&request))), labels[e]);
        EXPECT_EQ(ask(ffgl::kGetElementDefault, bits(&request)), ffgl::floatBits(static_cast<float>(e)));
    }
    // A ranged parameter has one unnamed element of value 0.
    ffgl::ElementQuery ranged{kWide, 0};
    EXPECT_EQ(textAt(ask(ffgl::kGetElementName, bits(&ranged))), "");
    EXPECT_EQ(ask(ffgl::kGetElementDefault, bits(&ranged)), ffgl::floatBits(0.0f));
}

TEST_F(ProbeQueries, FileExtensionsAreListedInOrder) {
    // Extensions come back in declaration order, one per element index.
    ffgl::ElementQuery first{kClip, 0}, second{kClip, 1};
    EXPECT_EQ(textAt(ask(ffgl::kGetFileExtension, bits(&first))), "mov");
    EXPECT_EQ(textAt(ask(ffgl::kGetFileExtension, bits(&second))), "mp4");
}

// input holds whatever the code expects, a plain index or number, passed straight through as the
// 64-bit argument.
struct AnswerRow {
    const char* what;
    uint32_t code;
    uint64_t input;  // an index or a number
    uint64_t expected;
};

// Text-valued and count codes whose empty answer is legal (name, file extension count, separator
// count) answer 0 for an unknown index; the others answer FF_FAIL.
TEST_F(ProbeQueries, UnknownIndicesAnswerTheTableFailures) {
    // The last two rows use the largest 32-bit index, far past kMissing, to show the lookup does
    // not wrap or overflow into a real record.
    const AnswerRow rows[] = {
        {"name", 5, kMissing, 0},
        {"default", 6, kMissing, FF_FAIL},
        {"type", 15, kMissing, FF_FAIL},
        {"element count", 31, kMissing, FF_FAIL},
        {"usage", 32, kMissing, FF_FAIL},
        {"file extension count", 43, kMissing, 0},
        {"visibility", 45, kMissing, FF_FAIL},
        {"separator count", 47, kMissing, 0},
        {"name of the largest index", 5, 0xFFFFFFFFull, 0},
        {"type of the largest index", 15, 0xFFFFFFFFull, FF_FAIL},
    };
    for (const auto& row : rows) EXPECT_EQ(ask(row.code, row.input), row.expected) << row.what;

    // The request sits inside each row, so bits(&row.request) points at storage that lives for the
    // whole loop.
    struct ElementRow {
        const char* what;
        uint32_t code;
        ffgl::ElementQuery request;
        uint64_t expected;
    };
    // Pick has three labels and Clip two extensions, so indices 3 and 2 are each one past the
    // last.
    const ElementRow elementRows[] = {
        {"element name past the last label", 35, {kPick, 3}, 0},
        {"element name of an unknown parameter", 35, {kMissing, 0}, 0},
        {"element value past the last label", 36, {kPick, 3}, FF_FAIL},
        {"element value of an unknown parameter", 36, {kMissing, 0}, FF_FAIL},
        {"file extension past the last", 44, {kClip, 2}, 0},
        {"file extension of an unknown parameter", 44, {kMissing, 0}, 0},
        {"separator of a parameter without separators", 48, {kPick, 0}, FF_FAIL},
        {"separator of an unknown parameter", 48, {kMissing, 0}, FF_FAIL},
    };
    for (const auto& row : elementRows) EXPECT_EQ(ask(row.code, bits(&row.request)), row.expected) << row.what;
}

// An unknown index still succeeds and overwrites both fields with 0 and 1, so a host reading the
// range always gets finite numbers.
TEST_F(ProbeQueries, RangeOfAnUnknownIndexIsTheUnitRange) {
    ffgl::RangeAnswer range{kMissing, -7.0f, 9.0f};
    EXPECT_EQ(ask(ffgl::kGetRange, bits(&range)), ffgl::FF_SUCCESS);
    EXPECT_EQ(range.minimum, 0.0f);
    EXPECT_EQ(range.maximum, 1.0f);
}

// Code 10 answers 1 only for capabilities 5, 10 and 11 among those asked; code 49 refuses to
// enable either capability, and the short name answers the null pointer.
TEST_F(ProbeQueries, CapabilitiesAndFixedAnswers) {
    const AnswerRow rows[] = {
        {"host time", 10, 5, 1},
        {"minimum inputs", 10, 10, 1},
        {"maximum inputs", 10, 11, 1},
        {"top-left orientation", 10, 16, 0},
        {"capability 0", 10, 0, 0},
        {"capability 1", 10, 1, 0},
        {"capability 12", 10, 12, 0},
        {"capability 17", 10, 17, 0},
        {"capability 1000", 10, 1000, 0},
        {"enable top-left orientation", 49, 16, FF_FAIL},
        {"enable host time", 49, 5, FF_FAIL},
        {"short name", 33, 0, 0},
        {"initialise", 34, 0, ffgl::FF_SUCCESS},
    };
    for (const auto& row : rows) EXPECT_EQ(ask(row.code, row.input), row.expected) << row.what;

    ffgl::Thumbnail thumbnail{64, 48, nullptr};
    // The query fails and also zeroes the 64x48 the caller filled in, so a host that reads the
    // size anyway sees nothing to draw.
    EXPECT_EQ(ask(ffgl::kGetThumbnail, bits(&thumbnail)), FF_FAIL);
    EXPECT_EQ(thumbnail.width, 0u);
    EXPECT_EQ(thumbnail.height, 0u);
}

TEST_F(ProbeQueries, UnlistedCodesFail) {
    // The list includes codes between listed ones and the largest 32-bit value, to catch a table
    // that answers by range instead of by exact code.
    const uint32_t unlisted[] = {1, 3, 11, 12, 14, 24, 25, 26, 27, 28, 29, 30, 52, 53, 64, 100, 0xFFFFFFFFu};
    for (uint32_t c : unlisted) EXPECT_EQ(ask(c), FF_FAIL) << "code " << c;
}

TEST_F(ProbeQueries, NullStructuresFailWithoutAnInstance) {
    // Each of these codes reads through its input pointer, and a null one must fail even without
    // an instance.
    const uint32_t codes[] = {18, 35, 36, 41, 42, 44, 48, 50};
    for (uint32_t c : codes) EXPECT_EQ(ask(c, 0), FF_FAIL) << "code " << c << " with a null structure";
}

// Every structure below is well formed, so each FF_FAIL is caused by the missing instance alone,
// not by bad input.
TEST_F(ProbeQueries, InstanceCodesFailWithoutAnInstance) {
    double seconds = 1.0;
    ffgl::Viewport viewport{0, 0, 16, 16};
    ffgl::SetValueRequest set{kUnit, ffgl::floatBits(0.5f)};
    ffgl::ElementRequest element{kPick, 0, 1.0f};
    ffgl::Beat beat{120.0f, 0.0f};
    ffgl::HostIdentity host{"host", "1"};
    ffgl::EventEntry entries[2] = {};
    ffgl::EventList events{2, entries};
    char buffer[16] = {};
    ffgl::TextRequest text{kUnit, buffer, sizeof buffer};
    ffgl::TextureDescription* inputs[1] = {nullptr};
    ffgl::FrameInput frame{0, inputs, 0};

    const AnswerRow rows[] = {
        {"display text", 7, kUnit, FF_FAIL},
        {"set parameter", 8, bits(&set), FF_FAIL},
        {"get parameter", 9, kUnit, FF_FAIL},
        {"input status", 16, 0, FF_FAIL},
        {"process frame", 17, bits(&frame), FF_FAIL},
        {"destroy", 19, 0, FF_FAIL},
        {"set time", 20, bits(&seconds), FF_FAIL},
        {"connect", 21, 0, FF_FAIL},
        {"disconnect", 22, 0, FF_FAIL},
        {"resize", 23, bits(&viewport), FF_FAIL},
        {"set element value", 37, bits(&element), FF_FAIL},
        {"beat", 38, bits(&beat), FF_FAIL},
        {"host identity", 39, bits(&host), FF_FAIL},
        {"sample rate", 40, 48000, FF_FAIL},
        {"events", 46, bits(&events), FF_FAIL},
        {"display name", 51, bits(&text), FF_FAIL},
    };
    for (const auto& row : rows) EXPECT_EQ(ask(row.code, row.input), row.expected) << row.what;
}

TEST_F(ProbeQueries, PrototypeIsMadeOnDemandAndRemadeAfterDeinitialise) {
    // Counts the probe's "construct" log lines, one per prototype it builds.
    auto constructions = [this] {
        int n = 0;
        for (const auto& line : probe_.log()) n += line == "construct";
        return n;
    };
    // Loading alone builds no prototype.
    ASSERT_EQ(constructions(), 0);
    // A query before initialise builds the prototype on demand.
    EXPECT_EQ(ask(ffgl::kGetNumParameters), kParamCount);  // before any code 34
    EXPECT_EQ(constructions(), 1);
    EXPECT_EQ(ask(ffgl::kInitialise), ffgl::FF_SUCCESS);
    EXPECT_EQ(ask(ffgl::kGetParameterType, kUnit), 10u);
    EXPECT_EQ(constructions(), 1) << "an existing prototype answers";

    // Deinitialise destroys the prototype, which must be the last thing logged.
    EXPECT_EQ(ask(ffgl::kDeinitialise), ffgl::FF_SUCCESS);
    EXPECT_EQ(probe_.log().back(), "destruct");
    EXPECT_EQ(ask(ffgl::kGetNumParameters), kParamCount);
    EXPECT_EQ(constructions(), 2) << "code 4 after code 2 makes a fresh prototype";
    EXPECT_EQ(ask(ffgl::kDeinitialise), ffgl::FF_SUCCESS);
    // Initialise after deinitialise builds the third prototype, the same as a query does.
    EXPECT_EQ(ask(ffgl::kInitialise), ffgl::FF_SUCCESS);
    EXPECT_EQ(constructions(), 3);
}

// ---- codes with an instance -------------------------------------------------------------------

class ProbeInstance : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        // A fatal failure in the base setup leaves no GL context to create an instance in.
        if (HasFatalFailure()) return;
        ASSERT_EQ(probe_.load(), "");
        // flags() is read before creation, so an override changes what the instance holds from the
        // start, such as the pending events of ProbeInstanceWithEvents.
        probe_.configure(flags());
        const bool made = keepsHostState("create", [&] { return instance_.create(probe_.plugin, 16, 16); });
        ASSERT_TRUE(made) << instance_.error();
    }

    void TearDown() override {
        if (instance_.valid()) keepsHostState("destroy", [&] { return instance_.destroy(); });
        HostFramebufferTest::TearDown();
    }

    virtual unsigned flags() const { return 0; }

    // One host call with this instance, checked for the host's GL state.
    uint64_t call(uint32_t c, uint64_t input = 0) {
        // The code number names the call in any state-change failure message.
        return keepsHostState("code " + std::to_string(c),
                              [&] { return probe_.plugin.call(c, input, instance_.handle()); });
    }
    uint64_t call(ffgl::Code c, uint64_t input = 0) { return call(code(c), input); }

    // The request lives on this frame only for the one call; the float travels as its bit pattern.
    uint64_t setNumber(uint32_t index, float value) {
        ffgl::SetValueRequest request{index, ffgl::floatBits(value)};
        return call(ffgl::kSetParameter, bits(&request));
    }
    // The text travels as its pointer bits inside the same request; a null text gives bits 0.
    uint64_t setText(uint32_t index, const char* text) {
        ffgl::SetValueRequest request{index, bits(text)};
        return call(ffgl::kSetParameter, bits(&request));
    }
    // The answer's low bits are read back as a float; an unknown index answers floatBits(0.0f),
    // not FF_FAIL.
    float getNumber(uint32_t index) { return ffgl::bitsFloat(call(ffgl::kGetParameter, index)); }

    qktest::ProbeLibrary probe_;
    fxhost::Instance instance_;
};

// No value is set here, so each read shows what creation pushed from the declared defaults.
TEST_F(ProbeInstance, DefaultsArePushedAtCreation) {
    EXPECT_EQ(getNumber(kWide), 1.5f);
    EXPECT_EQ(getNumber(kUnit), 0.6f);
    EXPECT_EQ(getNumber(kPick), 1.0f);
    EXPECT_EQ(getNumber(kAfter), 0.25f);
    EXPECT_EQ(textAt(call(ffgl::kGetParameter, kCaption)), "hello");
    EXPECT_EQ(textAt(call(ffgl::kGetParameter, kClip)), "clip.mov");
}

TEST_F(ProbeInstance, NumbersAreStoredAndReadBack) {
    struct Row {
        const char* what;
        uint32_t index;
        float set;
        float read;
    };
    // For the option Pick, a value whose truncation toward zero names an element is kept exactly
    // as given, so 1.5 and -0.5 read back unchanged, while 3.0, -1 and NaN name no element and
    // read back 0.
    const Row rows[] = {
        {"ranged inside its range", kWide, 0.3f, 0.3f},
        {"ranged beyond its range is not limited", kUnit, 7.0f, 7.0f},
        {"option index", kPick, 2.0f, 2.0f},
        {"option fraction keeps its value", kPick, 1.5f, 1.5f},
        {"option between -1 and 0 selects element 0 unchanged", kPick, -0.5f, -0.5f},
        {"option past the last element", kPick, 3.0f, 0.0f},
        {"option -1", kPick, -1.0f, 0.0f},
        {"option NaN", kPick, std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"boolean", kFlag, 0.5f, 0.5f},
        {"red", kTint, 0.75f, 0.75f},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(setNumber(row.index, row.set), ffgl::FF_SUCCESS) << row.what;
        EXPECT_EQ(getNumber(row.index), row.read) << row.what;
    }
    // Setting an unknown index fails, but reading one answers 0.0 as a number rather than FF_FAIL.
    EXPECT_EQ(setNumber(kMissing, 0.5f), FF_FAIL) << "index equal to the count";
    EXPECT_EQ(call(ffgl::kGetParameter, kMissing), ffgl::floatBits(0.0f)) << "index equal to the count";
}

TEST_F(ProbeInstance, TextsAreStoredAndReadBack) {
    EXPECT_EQ(setText(kCaption, "abc"), ffgl::FF_SUCCESS);
    EXPECT_EQ(textAt(call(ffgl::kGetParameter, kCaption)), "abc");
    EXPECT_EQ(setText(kClip, "b.mp4"), ffgl::FF_SUCCESS);
    EXPECT_EQ(textAt(call(ffgl::kGetParameter, kClip)), "b.mp4");
    EXPECT_EQ(setText(kCaption, nullptr), ffgl::FF_SUCCESS) << "an absent text counts as empty";
    EXPECT_EQ(textAt(call(ffgl::kGetParameter, kCaption)), "");
}

TEST_F(ProbeInstance, DisplayTextPrintsSixDecimals) {
    struct Row {
        uint32_t index;
        float value;
        const char* text;
    };
    // 123456789 is not a float: the nearest is 123456792, "%f" makes 16 characters of it and
    // the 16-byte buffer keeps the first 15 and the terminating NUL.
    const Row rows[] = {
        {kUnit, 0.5f, "0.500000"},
        {kWide, 1.5f, "1.500000"},
        {kPick, 2.0f, "2.000000"},
        {kAfter, -0.25f, "-0.250000"},
        {kUnit, 123456789.0f, "123456792.00000"},
        {kUnit, 0.0f, "0.000000"},
    };
    // The long row comes before "0.000000", so the trailing-zero loop proves the buffer is cleared
    // past the shorter text instead of keeping "92.00000" from before.
    for (const auto& row : rows) {
        ASSERT_EQ(setNumber(row.index, row.value), ffgl::FF_SUCCESS);
        const uint64_t answer = call(ffgl::kGetParameterDisplay, row.index);
        ASSERT_NE(answer, 0u);
        ASSERT_NE(answer, FF_FAIL);
        const char* shown = ffgl::bitsToPointer<const char>(answer);
        // strnlen stops at 16, so an unterminated buffer fails here instead of reading beyond it.
        ASSERT_LT(strnlen(shown, 16), 16u) << "no terminating NUL inside the 16-byte buffer";
        EXPECT_EQ(std::string(shown), row.text);
        for (size_t i = std::strlen(shown); i < 16; ++i) EXPECT_EQ(shown[i], '\0') << "byte " << i << " after " << row.text;
    }
    // Only number parameters have display text; text, file and unknown indices fail.
    EXPECT_EQ(call(ffgl::kGetParameterDisplay, kCaption), FF_FAIL) << "text parameter";
    EXPECT_EQ(call(ffgl::kGetParameterDisplay, kClip), FF_FAIL) << "file parameter";
    EXPECT_EQ(call(ffgl::kGetParameterDisplay, kMissing), FF_FAIL) << "unknown index";
}

TEST_F(ProbeInstance, InputStatusAndHostInformation) {
    // The probe has one input: index 0 answers 1 and index 1 fails.
    EXPECT_EQ(call(ffgl::kGetInputStatus, 0), 1u);
    EXPECT_EQ(call(ffgl::kGetInputStatus, 1), FF_FAIL);
    double seconds = 12.5;
    ffgl::Beat beat{90.0f, 0.5f};
    ffgl::HostIdentity host{"fxhost", "0.1"};
    ffgl::Viewport viewport{0, 0, 32, 8};
    // Each host-information code only needs a valid structure with an instance present; none of
    // these values is read back here.
    EXPECT_EQ(call(ffgl::kSetTime, bits(&seconds)), ffgl::FF_SUCCESS);
    EXPECT_EQ(call(ffgl::kSetBeatInfo, bits(&beat)), ffgl::FF_SUCCESS);
    EXPECT_EQ(call(ffgl::kSetHostInfo, bits(&host)), ffgl::FF_SUCCESS);
    EXPECT_EQ(call(ffgl::kSetSampleRate, 48000), ffgl::FF_SUCCESS);
    EXPECT_EQ(call(ffgl::kResize, bits(&viewport)), ffgl::FF_SUCCESS);
}

TEST_F(ProbeInstance, NullStructuresFail) {
    // The same null-structure rule holds with an instance, and covers more codes than the
    // instance-less list.
    const uint32_t codes[] = {8, 17, 20, 23, 35, 36, 37, 38, 39, 41, 44, 46, 48, 50, 51};
    for (uint32_t c : codes) EXPECT_EQ(call(c, 0), FF_FAIL) << "code " << c << " with a null structure";
}

TEST_F(ProbeInstance, UnlistedCodesFail) {
    const uint32_t unlisted[] = {1, 3, 11, 12, 14, 24, 30, 52, 99};
    for (uint32_t c : unlisted) EXPECT_EQ(call(c), FF_FAIL) << "code " << c;
}

TEST_F(ProbeInstance, ElementValuesAreSetOnTheInstanceOnly) {
    ffgl::ElementRequest set{kPick, 1, 7.5f};
    // The new value goes into the instance's copy of the record only.
    EXPECT_EQ(call(ffgl::kSetElementValue, bits(&set)), ffgl::FF_SUCCESS);
    ffgl::ElementQuery read{kPick, 1};
    EXPECT_EQ(call(ffgl::kGetElementDefault, bits(&read)), ffgl::floatBits(7.5f));
    // A null instance asks the prototype, whose element 1 still answers its index, 1.0.
    EXPECT_EQ(probe_.plugin.call(code(ffgl::kGetElementDefault), bits(&read), nullptr), ffgl::floatBits(1.0f))
        << "the prototype's record is unchanged";

    ffgl::ElementRequest pastLast{kPick, 3, 1.0f}, unknown{kMissing, 0, 1.0f};
    // Element 3 is past Pick's three labels and kMissing names no parameter; neither adds an
    // element, as the count of 3 afterwards shows.
    EXPECT_EQ(call(ffgl::kSetElementValue, bits(&pastLast)), FF_FAIL);
    EXPECT_EQ(call(ffgl::kSetElementValue, bits(&unknown)), FF_FAIL);
    EXPECT_EQ(call(ffgl::kGetNumElements, kPick), 3u);
}

// Codes 50 and 51 copy min(length, size) bytes, add no NUL and leave the rest of the buffer.
struct CopyRow {
    const char* what;
    uint32_t code;
    uint32_t index;
    uint32_t size;
    std::string copied;
};

TEST_F(ProbeInstance, TextCopiesWriteOnlyTheTextBytes) {
    // kTintGroup serves both as expected text and, cut with std::string(kTintGroup, 2), as its
    // first two bytes.
    const CopyRow rows[] = {
        {"display name", 51, kTintG, 16, "Tint G"},
        {"display name cut to the buffer", 51, kTintG, 3, "Tin"},
        {"display name exactly filling the buffer", 51, kWide, 4, "Wide"},
        {"display name of an unknown index", 51, kMissing, 16, ""},
        {"group", 50, kTint, 16, kTintGroup},
        {"group cut to the buffer", 50, kTint, 2, std::string(kTintGroup, 2)},
        {"empty group", 50, kWide, 16, ""},
        {"group of an unknown index", 50, kMissing, 16, ""},
    };
    for (const auto& row : rows) {
        char buffer[24];
        // Filling with 0x5A makes any byte written past the copied length visible; "Tin" from a
        // 3-byte size leaves byte 3 at 0x5A because no NUL is added.
        std::memset(buffer, 0x5A, sizeof buffer);
        ffgl::TextRequest request{row.index, buffer, row.size};
        EXPECT_EQ(call(row.code, bits(&request)), ffgl::FF_SUCCESS) << row.what;
        EXPECT_EQ(std::string(buffer, row.copied.size()), row.copied) << row.what;
        for (size_t i = row.copied.size(); i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x5A) << row.what << ": byte " << i << " was written";
    }
    char buffer[4] = {};
    // A zero-size buffer fails for both text copies even though the index is valid.
    ffgl::TextRequest empty{kWide, buffer, 0};
    EXPECT_EQ(call(ffgl::kGetParameterDisplayName, bits(&empty)), FF_FAIL) << "size 0";
    EXPECT_EQ(call(ffgl::kGetParameterGroup, bits(&empty)), FF_FAIL) << "size 0";
}

TEST_F(ProbeInstance, NoEventsArePendingWithoutChanges) {
    // A null entry array with capacity 0 asks for the count only.
    ffgl::EventList list{0, nullptr};
    EXPECT_EQ(call(ffgl::kGetParameterEvents, bits(&list)), ffgl::FF_SUCCESS);
    EXPECT_EQ(list.count, 0u);
}

class ProbeInstanceWithEvents : public ProbeInstance {
protected:
    // With kRaiseEvents the probe changes records during creation, so events are pending before
    // any test code runs.
    unsigned flags() const override { return kRaiseEvents; }

    uint32_t pendingCount() {
        // Capacity 99 with a null array still only counts, which is why calling it twice answers
        // the same number.
        ffgl::EventList list{99, nullptr};
        EXPECT_EQ(call(ffgl::kGetParameterEvents, bits(&list)), ffgl::FF_SUCCESS);
        return list.count;
    }
};

TEST_F(ProbeInstanceWithEvents, NullArrayCountsWithoutClearing) {
    // Pending: Unit (display name changed), Pick (visibility changed), Kick (both raised).
    // Renaming Wide to its own name and showing the visible Flag raise nothing.
    EXPECT_EQ(pendingCount(), 3u);
    EXPECT_EQ(pendingCount(), 3u);
    // The instance's record shows the visibility change, while Unit's is left visible.
    EXPECT_EQ(call(ffgl::kGetParameterVisibility, kPick), 0u) << "the instance's record";
    EXPECT_EQ(call(ffgl::kGetParameterVisibility, kUnit), 1u);
}

TEST_F(ProbeInstanceWithEvents, EntriesBeyondTheCapacityStayPending) {
    const ffgl::EventEntry untouched{0xDEAD, 0xBEEF};
    ffgl::EventEntry entries[4] = {untouched, untouched, untouched, untouched};

    // Capacity 0 with a real array answers a count of 0 and touches no entry.
    ffgl::EventList none{0, entries};
    EXPECT_EQ(call(ffgl::kGetParameterEvents, bits(&none)), ffgl::FF_SUCCESS);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(entries[0].index, untouched.index) << "capacity 0 writes nothing";

    // Capacity 1 takes the first pending event, Unit's, and leaves the other two pending.
    ffgl::EventList one{1, entries};
    EXPECT_EQ(call(ffgl::kGetParameterEvents, bits(&one)), ffgl::FF_SUCCESS);
    ASSERT_EQ(one.count, 1u);
    EXPECT_EQ(entries[0].index, kUnit);
    EXPECT_EQ(entries[0].bits, ffgl::kEventDisplayName);
    EXPECT_EQ(entries[1].index, untouched.index);
    EXPECT_EQ(pendingCount(), 2u);

    ffgl::EventList rest{4, entries};
    // Events come out in the order Unit, Pick, Kick, with Kick's two changes merged into one entry
    // holding both bits.
    EXPECT_EQ(call(ffgl::kGetParameterEvents, bits(&rest)), ffgl::FF_SUCCESS);
    ASSERT_EQ(rest.count, 2u);
    EXPECT_EQ(entries[0].index, kPick);
    EXPECT_EQ(entries[0].bits, ffgl::kEventVisibility);
    EXPECT_EQ(entries[1].index, kKick);
    EXPECT_EQ(entries[1].bits, ffgl::kEventVisibility | ffgl::kEventDisplayName);
    EXPECT_EQ(entries[2].index, untouched.index);
    EXPECT_EQ(pendingCount(), 0u);

    int polls = 0;
    // Five event calls were made (capacities 0, 1, a count, 4 and a count), and each one logs one
    // "poll".
    for (const auto& line : probe_.log()) polls += line == "poll";
    EXPECT_EQ(polls, 5) << "every poll asks the instance first";
}

}  // namespace
