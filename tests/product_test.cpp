// The product library as a host sees it: its information blocks, capabilities, the 25 parameters
// (the effect's ten, then the framework's fifteen) with their display names, and instances
// that draw frames without disturbing the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/gl_test.h"

namespace {

using qktest::keepsHostState;

// Gives the 64-bit form a pointer takes when it is passed through a host call.
template <typename T>
uint64_t bits(const T* p) {
    return ffgl::pointerBits(p);
}

// Loads the library anew for each test and makes no instance, so calls go to the plug-in as a
// whole.
class ProductLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_.load(QK_PLUGIN_QORKANDORVALE)) << plugin_.error(); }
    fxhost::Plugin plugin_;
};

TEST_F(ProductLibrary, InformationBlocks) {
    // The answer is a pointer carried in 64 bits; both 0 and FF_FAIL mean no block.
    const uint64_t answer = plugin_.call(ffgl::kGetInfo);
    ASSERT_NE(answer, 0u);
    ASSERT_NE(answer, ffgl::FF_FAIL);
    const auto* info = ffgl::bitsToPointer<const ffgl::PluginInfoBlock>(answer);
    EXPECT_EQ(info->apiMajorVersion, 2u);
    EXPECT_EQ(info->apiMinorVersion, 1u);
    // The unique id is four bytes with no terminator, so exactly four are compared.
    EXPECT_EQ(std::string(info->uniqueId, 4), "K7Q2");
    // The whole 16-byte field is compared, so everything after the name must be zero: the 14
    // characters fill bytes 0 to 13, and bytes 14 and 15 are zero.
    const char name[16] = "Qor Kandorvale";  // NUL-terminated, rest zero
    EXPECT_EQ(std::memcmp(info->name, name, 16), 0);
    EXPECT_EQ(info->type, static_cast<uint32_t>(ffgl::kPluginEffect));

    const uint64_t extendedAnswer = plugin_.call(ffgl::kGetExtendedInfo);
    ASSERT_NE(extendedAnswer, 0u);
    ASSERT_NE(extendedAnswer, ffgl::FF_FAIL);
    const auto* extended = ffgl::bitsToPointer<const ffgl::PluginExtendedInfoBlock>(extendedAnswer);
    EXPECT_EQ(extended->pluginMajorVersion, 1u);
    EXPECT_EQ(extended->pluginMinorVersion, 0u);
    ASSERT_NE(extended->description, nullptr);
    ASSERT_NE(extended->about, nullptr);
    // Both texts must be present as empty strings rather than null.
    EXPECT_STREQ(extended->description, "");
    EXPECT_STREQ(extended->about, "");
    EXPECT_EQ(extended->extendedDataSize, 0u);
    EXPECT_EQ(extended->extendedData, nullptr);
}

TEST_F(ProductLibrary, OneInputEffectWithHostTime) {
    struct Row {
        uint32_t capability;
        uint64_t answer;
    };
    // Each row pairs a capability code with the answer expected. Only 5, 10 and 11 answer 1, and
    // any other code, including 255 well past the known ones, must answer 0.
    const Row rows[] = {{5, 1}, {10, 1}, {11, 1}, {16, 0}, {0, 0}, {15, 0}, {17, 0}, {255, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(plugin_.call(ffgl::kGetPluginCaps, row.capability), row.answer) << "capability " << row.capability;
    // Enabling a capability the plug-in reports as unsupported must fail.
    EXPECT_EQ(plugin_.call(ffgl::kEnablePluginCap, 16), ffgl::FF_FAIL);
    EXPECT_EQ(plugin_.call(ffgl::kGetShortName), 0u);
}

// Type 11 marks an option parameter and 10 a standard one; only options carry labels.
struct ProductParam {
    const char* name;
    uint32_t type;
    float defaultValue;
    float min, max;
    std::vector<std::string> labels;  // options only
};

// The table's order is the host index order: the effect's ten come first, then the framework's
// fifteen. It is built once on first use.
const std::vector<ProductParam>& productParams() {
    static const std::vector<ProductParam> params = {
        // The effect's own.
        {"Mode", 11, 0.0f, 0.0f, 1.0f, {"Streak", "Sepia Poster"}},
        {"Desat", 10, 0.7f, 0.0f, 1.0f, {}},
        {"Amount", 10, 0.85f, 0.0f, 1.0f, {}},
        {"Center_X", 10, 0.5f, 0.0f, 1.0f, {}},
        {"Center_Y", 10, 0.5f, 0.0f, 1.0f, {}},
        {"Pulse", 10, 0.5f, 0.0f, 1.0f, {}},
        {"Threshold", 10, 0.45f, 0.0f, 1.0f, {}},
        {"Levels", 10, 5.0f, 2.0f, 10.0f, {}},
        {"Volume_3D", 10, 0.0f, 0.0f, 1.0f, {}},
        {"Mix", 10, 1.0f, 0.0f, 1.0f, {}},
        // The framework's, Scope defaulting to "Full Frame".
        {"Motion_Mode", 11, 0.0f, 0.0f, 1.0f, {"No Motion", "Motion"}},
        {"Motion", 10, 1.0f, 0.0f, 1.0f, {}},
        {"Motion_Sens", 10, 0.6f, 0.0f, 1.0f, {}},
        {"Motion_Decay", 10, 0.92f, 0.0f, 0.99f, {}},
        {"Studio_3D", 10, 0.0f, 0.0f, 1.0f, {}},
        {"Debris", 10, 0.35f, 0.0f, 1.0f, {}},
        {"Collide", 10, 1.0f, 0.0f, 1.0f, {}},
        {"Ground", 10, 1.0f, 0.0f, 1.0f, {}},
        {"Material", 11, 0.0f, 0.0f, 1.0f,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
          "Sand Dust", "Digital"}},
        {"Edge_Smooth", 10, 0.8f, 0.0f, 1.0f, {}},
        {"Inertia", 10, 1.0f, 0.0f, 2.0f, {}},
        {"Scope", 11, 0.0f, 0.0f, 1.0f, {"Full Frame", "Person"}},
        {"Mask_Source", 11, 0.0f, 0.0f, 1.0f, {"Alpha (QorAlpha)", "Luma Key"}},
        {"Luma_Key", 10, 0.12f, 0.0f, 1.0f, {}},
        {"Render_Scale", 11, 0.0f, 0.0f, 1.0f, {"Auto", "Full", "75%", "50%"}},
    };
    return params;
}

// Predicts a display name from a parameter name, so "Center_X" is expected as "Center X".
std::string spaced(std::string name) {
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

TEST_F(ProductLibrary, ParameterListIsTheEffectsThenTheFrameworks) {
    const auto& expected = productParams();
    // Code 4 before any code 34 makes the prototype.
    ASSERT_EQ(plugin_.call(ffgl::kGetNumParameters), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const ProductParam& p = expected[i];
        SCOPED_TRACE(p.name);
        fxhost::ParamInfo info;
        ASSERT_TRUE(plugin_.parameter(i, info)) << plugin_.error();
        EXPECT_EQ(info.name, p.name);
        EXPECT_EQ(info.type, p.type);
        // Floats are compared exactly, so published defaults and ranges must match the declared
        // values bit for bit.
        EXPECT_EQ(info.defaultValue, p.defaultValue);
        EXPECT_EQ(info.min, p.min);
        EXPECT_EQ(info.max, p.max);
        // An option publishes one element per label, valued 0, 1, 2 and so on; every other
        // parameter publishes one element with an empty name.
        if (p.type == 11) {
            ASSERT_EQ(info.elements.size(), p.labels.size());
            for (size_t e = 0; e < p.labels.size(); ++e) {
                EXPECT_EQ(info.elements[e].name, p.labels[e]);
                EXPECT_EQ(info.elements[e].value, static_cast<float>(e)) << p.labels[e];
            }
        } else {
            ASSERT_EQ(info.elements.size(), 1u);
            EXPECT_EQ(info.elements[0].name, "");
        }
        EXPECT_EQ(plugin_.call(ffgl::kGetParameterUsage, i), 0u);
        EXPECT_EQ(plugin_.call(ffgl::kGetParameterVisibility, i), 1u);

        // The 0x5A bytes act as a sentinel. The call must succeed and leave all eight untouched,
        // because no product parameter has a group to copy.
        char buffer[8];
        std::memset(buffer, 0x5A, sizeof buffer);
        ffgl::TextRequest group{i, buffer, sizeof buffer};
        EXPECT_EQ(plugin_.call(ffgl::kGetParameterGroup, &group), ffgl::FF_SUCCESS);
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 0x5A)) << "no group is copied";
    }
}

class ProductInstance : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        // Stops before loading when the base fixture failed, since the instances need its GL
        // context.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(plugin_.load(QK_PLUGIN_QORKANDORVALE)) << plugin_.error();
    }
    fxhost::Plugin plugin_;
};

TEST_F(ProductInstance, DisplayNamesShowSpacesAndNoEventsArePending) {
    fxhost::Instance instance;
    ASSERT_TRUE(keepsHostState("create", [&] { return instance.create(plugin_, 32, 18); })) << instance.error();
    const auto& expected = productParams();
    ASSERT_EQ(plugin_.call(ffgl::kGetNumParameters), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        char buffer[32];
        std::memset(buffer, 0, sizeof buffer);
        // The size given is one byte short of the buffer, so the zero byte left by memset keeps
        // the buffer terminated for EXPECT_STREQ even if the plug-in fills everything it is given.
        ffgl::TextRequest request{i, buffer, sizeof buffer - 1};
        EXPECT_EQ(keepsHostState("display name", [&] { return instance.call(ffgl::kGetParameterDisplayName, &request); }),
                  ffgl::FF_SUCCESS);
        EXPECT_STREQ(buffer, spaced(expected[i].name).c_str());
    }
    // Starts with a zero count and a null list; the instance fills them in during the call.
    ffgl::EventList events{0, nullptr};
    EXPECT_EQ(keepsHostState("events", [&] { return instance.call(ffgl::kGetParameterEvents, &events); }), ffgl::FF_SUCCESS);
    EXPECT_EQ(events.count, 0u) << "setting the display names raised events";
    EXPECT_EQ(keepsHostState("destroy", [&] { return instance.destroy(); }), ffgl::FF_SUCCESS);
}

TEST_F(ProductInstance, FramesLeaveTheHostAlone) {
    fxhost::Texture input;
    fxhost::Framebuffer out;
    ASSERT_TRUE(input.create(32, 18, 64, 32)) << input.error();
    ASSERT_TRUE(out.create(32, 18)) << out.error();
    // Two instances of one library draw in turn into the same output, so state left by one
    // instance would show up in the other's frames.
    std::vector<fxhost::Instance> instances(2);
    for (auto& instance : instances)
        ASSERT_TRUE(keepsHostState("create", [&] { return instance.create(plugin_, 32, 18); })) << instance.error();
    for (int f = 0; f < 3; ++f)
        for (auto& instance : instances) {
            // Frame times run 0, 1/30 and 2/30 seconds.
            EXPECT_EQ(keepsHostState("set time", [&] { return instance.setTime(f / 30.0); }), ffgl::FF_SUCCESS);
            std::string report;
            // The report is expected to stay empty after every frame.
            EXPECT_EQ(instance.drawFrame(input, out, fxhost::Color{}, &report), ffgl::FF_SUCCESS);
            EXPECT_EQ(report, "") << "host state after code 17";
        }
    for (auto& instance : instances)
        EXPECT_EQ(keepsHostState("destroy", [&] { return instance.destroy(); }), ffgl::FF_SUCCESS);
    // Both textures are released only after every instance is destroyed.
    input.release();
    out.release();
}

}  // namespace
