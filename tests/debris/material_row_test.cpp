// A material added as one row of the table (material_row.inc, in a test build of the plug-in):
// the host finds it at the end of the "Material" list, and its pieces break off a subject that
// moves fast, as every product material's do (tests/effect/debris_host_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The render tests' support, on the test build instead of the product.
#define QK_PLUGIN_QORKANDORVALE QK_PLUGIN_QK_MATERIAL_ROW
#include "effect/render_support.h"

namespace {

constexpr int kW = 96, kH = 24;
constexpr double kStep = 1.0 / 30.0;

class MaterialRow : public qkeffect::RenderTest {
protected:
    // The last of 12 frames of a blob sweeping across the picture with "Material" at `entry`.
    qktest::Image sweep(float entry) {
        qkeffect::CheckedInstance session;
        EXPECT_TRUE(qkeffect::openInstance(session, plugin(), kW, kH,
                                           {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", entry}}));
        fxhost::Texture input;
        qktest::Image last;
        for (int f = 0; f < 12; ++f) {
            EXPECT_TRUE(qkeffect::upload(input, qkeffect::subjectPicture(kW, kH, 14.0 + 3.0 * f, 11.0 + 0.2 * f)));
            last = qkeffect::frameAt(session, input, f * kStep);
        }
        input.release();
        session.destroy();
        return last;
    }
};

TEST_F(MaterialRow, TheAddedRowIsListedLastAndDrawsItsPieces) {
    fxhost::ParamInfo material;
    ASSERT_TRUE(plugin().parameter(static_cast<uint32_t>(plugin().findParameter("Material")), material));
    // "None", "Auto", the product's materials, then the row
    ASSERT_GE(material.elements.size(), 3u);
    EXPECT_EQ(material.elements.back().name, "Test Amber");
    const float entry = static_cast<float>(material.elements.size() - 1);
    EXPECT_GT(qktest::worstDifference(sweep(entry), sweep(0.0f)), 0.1f);
}

}  // namespace
