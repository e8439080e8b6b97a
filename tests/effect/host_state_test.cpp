// A host that leaves its own GL state on when it calls the plug-in: every frame must render the
// same pixels as a frame called in clean state, and the host must find its state exactly as it
// left it. Each look runs two instances side by side on the same moving subject, one called
// clean and one called after the hostile host has turned everything against it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect/render_support.h"
#include "support/host_gl_state.h"

namespace {

using qkeffect::RenderTest;
using qkeffect::Setting;
using qkeffect::subjectPicture;
using qkeffect::upload;

constexpr int kW = 64, kH = 36;
constexpr int kFrames = 5;

struct Look {
    const char* name;
    std::vector<Setting> settings;
};

const Look kLooks[] = {
    {"streak", {{"Pulse", 1.0f}}},
    {"fields, relief and debris",
     {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}, {"Motion", 1.0f}, {"Studio_3D", 1.0f}, {"Debris", 1.0f},
      {"Material", 2.0f}, {"Inertia", 1.0f}}},
    {"half render scale", {{"Render_Scale", 3.0f}, {"Volume_3D", 1.0f}}},
};

class HostStateTest : public RenderTest {};

TEST_F(HostStateTest, HostileStateChangesNoPixelAndIsGivenBack) {
    qktest::HostileState hostile;
    ASSERT_TRUE(hostile.create()) << hostile.error();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        fxhost::Instance clean, exposed;
        ASSERT_TRUE(clean.create(plugin(), kW, kH)) << clean.error();
        ASSERT_TRUE(exposed.create(plugin(), kW, kH)) << exposed.error();
        for (const Setting& s : look.settings) {
            ASSERT_EQ(clean.setParam(s.name, s.value), ffgl::FF_SUCCESS) << s.name;
            ASSERT_EQ(exposed.setParam(s.name, s.value), ffgl::FF_SUCCESS) << s.name;
        }
        fxhost::Texture input;
        fxhost::Framebuffer cleanOut, exposedOut;
        ASSERT_TRUE(cleanOut.create(kW, kH, fxhost::PixelFormat::RGBA32F)) << cleanOut.error();
        ASSERT_TRUE(exposedOut.create(kW, kH, fxhost::PixelFormat::RGBA32F)) << exposedOut.error();

        for (int f = 0; f < kFrames; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            ASSERT_TRUE(upload(input, subjectPicture(kW, kH, 18.0 + 5.0 * f, 16.0)));
            for (const fxhost::Instance* i : {&clean, &exposed}) {
                i->setTime(f / 30.0);
                i->setBeat(120.0f, 0.1f * static_cast<float>(f));
            }
            ASSERT_EQ(clean.drawFrame(input, cleanOut), ffgl::FF_SUCCESS);

            exposedOut.clear();
            ffgl::TextureDescription info = input.info();
            ffgl::TextureDescription* inputs[1] = {&info};
            const ffgl::FrameInput frame{1, inputs, exposedOut.fbo()};
            hostile.apply();
            ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the hostile state itself";
            const qktest::GLStateRecord before = qktest::GLStateRecord::capture();
            EXPECT_EQ(exposed.processFrame(&frame), ffgl::FF_SUCCESS);
            const qktest::GLStateRecord after = qktest::GLStateRecord::capture();
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "after code 17";
            EXPECT_EQ(before.differences(after), "") << "the host's state after code 17";
            hostile.reset();

            const qktest::Image expected(cleanOut), got(exposedOut);
            float worst = 0.0f;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    worst = std::max(worst, qktest::worstDifference(expected.at(x, y), got.at(x, y)));
            EXPECT_EQ(worst, 0.0f) << "largest difference from the frame drawn in clean state";
        }

        hostile.apply();
        const qktest::GLStateRecord beforeDestroy = qktest::GLStateRecord::capture();
        EXPECT_EQ(exposed.destroy(), ffgl::FF_SUCCESS);
        EXPECT_EQ(beforeDestroy.differences(qktest::GLStateRecord::capture()), "") << "after code 19";
        hostile.reset();
        EXPECT_EQ(clean.destroy(), ffgl::FF_SUCCESS);
        input.release();
        cleanOut.release();
        exposedOut.release();
    }

    // Creation in hostile state: the instance draws like one made in clean state.
    hostile.apply();
    const qktest::GLStateRecord beforeCreate = qktest::GLStateRecord::capture();
    fxhost::Instance late;
    const bool made = late.create(plugin(), kW, kH);
    EXPECT_EQ(beforeCreate.differences(qktest::GLStateRecord::capture()), "") << "after code 18";
    hostile.reset();
    EXPECT_TRUE(made) << late.error();
    late.destroy();
    hostile.release();
}

}  // namespace
