// The physics pass against the flow window written out directly: every window point reads the
// signal five times (four neighbours for the gradient, the previous frame for the change), as
// the formulas say. The product reads the differences, worked out once per texel on a padded
// grid; both must give the same field, at the frame's edges too. The step after the window
// (physics_step.glsl) is the product's in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "glsl/inertia_rest_check.h"
#include "glsl/physics_step.h"
#include "passkit/draw_state.h"
#include "passkit/pass_program.h"
#include "pipeline/physics_stage.h"
#include "support/gl_test.h"

namespace {

const char kDirectWindow[] = R"GLSL(
// The flow window summed from the signal directly; the step after it is the product's
// (physics_step.glsl, placed ahead of this text).
in vec2 uv;
layout(location = 0) out vec4 springOut;
layout(location = 1) out vec4 physOut;

uniform sampler2D physVTex;   // previous (spring velocity, soft mask, luma)
uniform vec2 fieldTexel;
uniform float dt;

// soft mask plus a little luma: the tracked signal
float sig(vec2 q)
{
    vec4 f = texture(fieldTex, q);
    return 0.75 * f.g + 0.25 * f.a;
}

float sigPrev(vec2 q)
{
    vec4 v = texture(physVTex, q);
    return 0.75 * v.b + 0.25 * v.a;
}

void main()
{
    // the time step arrives as [1/240, 1/15]; never divide by zero
    float h = (dt > 1e-5) ? dt : (1.0 / 60.0);
    vec2 e = fieldTexel;
    vec2 e2 = max(2.0 * e, vec2(1e-12));

    vec4 F = texture(fieldTex, uv);
    vec4 P = texture(physTex, uv);
    vec4 V = texture(physVTex, uv);

    // Lucas-Kanade over a 5x5 window, 1.5 texel spacing
    FlowWindow S = FlowWindow(0.0, 0.0, 0.0, 0.0, 0.0);
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            float gx = (sig(q + vec2(e.x, 0.0)) - sig(q - vec2(e.x, 0.0))) / e2.x;
            float gy = (sig(q + vec2(0.0, e.y)) - sig(q - vec2(0.0, e.y))) / e2.y;
            addWindowPoint(S, i, j, gx, gy, (sig(q) - sigPrev(q)) / h);
        }
    }
    physicsStep(uv, e, h, F, P, V, S, springOut, physOut);
}
)GLSL";

// Per output pixel: whether the rest map lets the main program skip its inertia disc (r), a
// skip where the disc's mean is long enough to survive the cut-off (g: a wrong picture), and
// the mean's length (b).
const char kRestCheckMain[] = R"GLSL(
uniform sampler2D physField;
uniform vec2 resolution;
in vec2 uv;
out vec4 fragColor;
void main()
{
    float aspYX = resolution.y / max(resolution.x, 1.0);
    vec2 sum = vec2(0.0);
    for (int k = 0; k < 9; ++k) {
        vec3 t = fxDiscTap(k, aspYX);
        sum += t.z * texture(physField, clamp(uv + t.xy, 0.0, 1.0)).ba;
    }
    float dl = length(sum / 10.0);
    bool rest = fxInertiaAtRest(uv);
    fragColor = vec4(rest ? 1.0 : 0.0, (rest && dl > 0.0015) ? 1.0 : 0.0, dl, 1.0);
}
)GLSL";

constexpr int kW = 120, kH = 40;

std::vector<float> readTarget(const ffglex::RenderTarget& t) {
    std::vector<float> px(static_cast<size_t>(t.width()) * t.height() * 4);
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer());
    glReadPixels(0, 0, t.width(), t.height(), GL_RGBA, GL_FLOAT, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    return px;
}

class PhysicsWindowTest : public qktest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad_.create());
        ASSERT_TRUE(mask_.create(kW, kH, GL_RGBA16F));
        ASSERT_TRUE(refSpring_.create(kW, kH, GL_RGBA16F));
        ASSERT_TRUE(refPhys_.create(kW, kH, GL_RGBA16F));
        ASSERT_TRUE(fxkit::buildPassProgram(direct_, {glsl::physics_step, kDirectWindow}));
        ASSERT_TRUE(stage_.build(true));
        ASSERT_TRUE(stage_.resize(kW, kH, true));
        glGenFramebuffers(1, &fbo_);
    }
    void TearDown() override {
        glDeleteFramebuffers(1, &fbo_);
        stage_.release();
        direct_.release();
        for (ffglex::RenderTarget* t : {&mask_, &refSpring_, &refPhys_}) t->release();
        quad_.release();
        GLTest::TearDown();
    }

    // The mask field at time t: a soft blob moving right and up, a band that slides along the
    // bottom edge, and a bright strip touching the left and top edges (g soft mask, a luma).
    void paint(double t, bool edges = true) {
        std::vector<float> px(static_cast<size_t>(kW) * kH * 4, 0.0f);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
                const double blob = std::exp(-(std::pow((u - 0.3 - 0.8 * t) * 3.0, 2) + std::pow((v - 0.4 - 0.5 * t) * 1.0, 2)) * 30.0);
                const double band = edges && y < 3 ? 0.5 + 0.5 * std::sin(x * 0.4 - t * 40.0) : 0.0;
                const double strip = edges && (x < 2 || y >= kH - 2) ? 0.6 + 0.3 * std::cos(t * 25.0 + y * 0.3) : 0.0;
                float* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = static_cast<float>(std::min(1.0, blob + band + strip));
                p[1] = static_cast<float>(std::min(1.0, blob + 0.8 * band + strip));
                p[2] = static_cast<float>(0.5 * blob);
                p[3] = static_cast<float>(std::min(1.0, 0.3 + 0.7 * blob * (0.5 + 0.5 * std::sin(x * 0.7)) + 0.2 * strip));
            }
        glBindTexture(GL_TEXTURE_2D, mask_.texture());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    // The direct window on the stage's current members, into the reference targets.
    void drawDirect(float dt, float warm, float inertia) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, refSpring_.texture(), 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, refPhys_.texture(), 0);
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kW, kH);
        glUseProgram(direct_.program());
        fxkit::TextureUnits units;
        units.bind(direct_, "fieldTex", mask_.texture());
        units.bind(direct_, "physTex", stage_.field().texture());
        units.bind(direct_, "physVTex", stage_.springField().texture());
        direct_.setVec2("fieldTexel", 1.0f / kW, 1.0f / kH);
        direct_.setFloat("dt", dt);
        direct_.setFloat("warm", warm);
        direct_.setFloat("inertia", inertia);
        quad_.draw();
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    ffglex::ScreenQuad quad_;
    ffglex::RenderTarget mask_, refSpring_, refPhys_;
    ffglex::ShaderProgram direct_;
    fxpass::PhysicsStage stage_;
    GLuint fbo_ = 0;
};

TEST_F(PhysicsWindowTest, DifferencesOnThePaddedGridGiveTheFieldOfTheDirectWindow) {
    const float fieldTexel[2] = {1.0f / kW, 1.0f / kH};
    const float dts[] = {1.0f / 60.0f, 1.0f / 60.0f, 1.0f / 60.0f, 1.0f / 30.0f, 1.0f / 240.0f, 1.0f / 15.0f,
                         1.0f / 60.0f, 1.0f / 50.0f};
    double t = 0.0;
    double worstVel = 0.0, worstDisp = 0.0, worstSpring = 0.0, largest = 0.0;
    int frame = 0;
    for (float dt : dts) {
        t += dt;
        paint(t);
        // The two cold runs after a resize write zeros; compare from the first warm one.
        const float warm = frame >= 2 ? 1.0f : 0.0f;
        drawDirect(dt, warm, 1.0f);
        stage_.solve(quad_, mask_, fieldTexel, dt, 1.0f);
        const std::vector<float> want = readTarget(refPhys_), got = readTarget(stage_.field());
        const std::vector<float> wantS = readTarget(refSpring_), gotS = readTarget(stage_.springField());
        for (size_t i = 0; i < want.size(); i += 4) {
            largest = std::max({largest, std::fabs(double(want[i])), std::fabs(double(want[i + 1]))});
            worstVel = std::max({worstVel, std::fabs(double(want[i]) - got[i]), std::fabs(double(want[i + 1]) - got[i + 1])});
            worstDisp = std::max({worstDisp, std::fabs(double(want[i + 2]) - got[i + 2]),
                                  std::fabs(double(want[i + 3]) - got[i + 3])});
            for (int c = 0; c < 4; ++c) worstSpring = std::max(worstSpring, std::fabs(double(wantS[i + c]) - gotS[i + c]));
        }
        // The next frame's direct window must read what the stage wrote, as the stage does.
        ++frame;
    }
    // The scene really moves: velocities well above the field's rounding.
    EXPECT_GT(largest, 0.05);
    // Velocities in uv per second, displacements and the spring in uv: below one 8-bit level.
    EXPECT_LT(worstVel, 1.0 / 255.0) << "largest velocity " << largest;
    EXPECT_LT(worstDisp, 1.0 / 255.0);
    EXPECT_LT(worstSpring, 1.0 / 255.0);
    std::printf("worst differences: velocity %.3g (largest %.3g), displacement %.3g, spring %.3g\n", worstVel,
                largest, worstDisp, worstSpring);
}

// The main program skips its 9-tap inertia disc where the rest map bounds the displacement
// around the pixel's tile: that must never happen where the disc's mean would survive the
// cut-off, whatever the output's aspect; and it must happen away from the moving blob.
TEST_F(PhysicsWindowTest, RestMapSkipsTheInertiaDiscOnlyWhereItsMeanIsCutToZero) {
    const float fieldTexel[2] = {1.0f / kW, 1.0f / kH};
    double t = 0.0;
    for (int f = 0; f < 14; ++f) {
        t += 1.0 / 60.0;
        paint(t, false);
        stage_.solve(quad_, mask_, fieldTexel, 1.0f / 60.0f, 1.0f);
    }
    ffglex::ShaderProgram check;
    ASSERT_TRUE(fxkit::buildPassProgram(check, {"#define FX_GENERIC_INERTIA 1\n", glsl::inertia_rest_check,
                                                     kRestCheckMain}));
    struct Output {
        int w, h;
    };
    for (const Output o : {Output{360, 120}, Output{120, 120}, Output{40, 160}}) {
        SCOPED_TRACE(std::to_string(o.w) + "x" + std::to_string(o.h));
        ASSERT_TRUE(stage_.restMap(quad_, static_cast<float>(o.h) / o.w));
        ffglex::RenderTarget out;
        ASSERT_TRUE(out.create(o.w, o.h, GL_RGBA32F));
        glUseProgram(check.program());
        fxkit::TextureUnits units;
        units.bind(check, "physField", stage_.field().texture());
        units.bind(check, "fxInertiaRest", stage_.restField().texture());
        check.setVec2("fxInertiaRestScale", static_cast<float>(kW) / fxpass::PhysicsStage::kRestTile,
                      static_cast<float>(kH) / fxpass::PhysicsStage::kRestTile);
        check.setFloat("fxInertiaRestOn", 1.0f);
        check.setVec2("resolution", static_cast<float>(o.w), static_cast<float>(o.h));
        fxkit::drawInto(out, quad_);
        glUseProgram(0);
        const std::vector<float> px = readTarget(out);
        out.release();
        int skipped = 0, wrong = 0, still = 0, pixels = o.w * o.h;
        double longest = 0.0;
        for (size_t i = 0; i < px.size(); i += 4) {
            skipped += px[i] > 0.5f;
            wrong += px[i + 1] > 0.5f;
            still += px[i + 2] <= 0.0015f;
            longest = std::max(longest, static_cast<double>(px[i + 2]));
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(longest, 0.005) << "the spring must be displaced somewhere";
        // The map is conservative (a tile, each tap's reads rounded out to tiles), more so for
        // tall outputs, whose disc reaches further across; still, most pixels whose mean is cut
        // to zero skip the disc.
        EXPECT_GT(skipped, still / 2) << "the rest map must spare the still parts (" << still << " of " << pixels
                                      << " pixels have a mean cut to zero)";
        EXPECT_LT(skipped, pixels) << "and not the moving blob";
    }
    check.release();
}

}  // namespace
