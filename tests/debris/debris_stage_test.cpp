// The debris stage on its own, in a GL context: single pieces stepped by the simulation and
// checked against the motion formulas worked out here, spawning statistics on a field where
// every site passes, the binned drawing against a plain loop over all 96 pieces (a program of
// its own, debris_plain_loop.glsl, that shares with the product only each piece's values and
// shapes, not the piece table, the binning or the order of the visits), premultiplied validity
// of the output, and the compile-failure latch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "debris/debris_stage.h"
#include "debris/presets.h"
#include "passkit/pass_program.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "glsl/debris_constants.h"
#include "glsl/debris_draw.h"
#include "glsl/debris_plain_loop.h"
#include "support/gl_test.h"

namespace {

using fxdebris::DebrisFrame;
using fxdebris::DebrisStage;
using fxdebris::kMaterials;

constexpr int kPieces = DebrisStage::kPieces;
constexpr int kSolid = 1;
constexpr int kLight = 6;
constexpr int kSandDust = 8;

// One piece: the sixteen values of its four state texels.
struct Piece {
    float posX = 0, posY = 0, velX = 0, velY = 0;
    float life = 0, grav = 0, angle = 0, spin = 0;
    float size = 0, phase = 0, spawned = 0, lifeScale = 1;
    float z = 0, vz = 0, tilt = 0, tiltSpeed = 0;
};

class DebrisStageTest : public qktest::HostFramebufferTest {
protected:
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 54;

    void SetUp() override {
        HostFramebufferTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(quad_.create());
        ASSERT_TRUE(mask_.create(32, 32, GL_RGBA16F));
        ASSERT_TRUE(phys_.create(32, 32, GL_RGBA16F));
        ASSERT_TRUE(motion_.create(32, 32, GL_RGBA16F));
        ASSERT_TRUE(output_.create(kWidth, kHeight, fxhost::PixelFormat::RGBA32F)) << output_.error();
        // A still body that is nowhere: no collisions, no spawning unless a test sets fields.
        mask_.clear(0, 0, 0, 1);
        phys_.clear(0, 0, 0, 0);
        motion_.clear(0, 0, 0, 1);
        ASSERT_TRUE(stage_.prepareSizes(kWidth, kHeight, kWidth, kHeight, kSolid));
        stage_.inputTarget().clear(0.2f, 0.3f, 0.4f, 1.0f);
    }

    void TearDown() override {
        stage_.release();
        for (ffglex::RenderTarget* t : {&mask_, &phys_, &motion_}) t->release();
        quad_.release();
        output_.release();
        HostFramebufferTest::TearDown();
    }

    DebrisFrame frame(int preset, float interval, float amount = 0.0f) const {
        DebrisFrame f;
        f.phys = phys_.texture();
        f.mask = mask_.texture();
        f.motion = motion_.texture();
        f.useMotion = true;
        f.interval = interval;
        f.amount = amount;
        f.preset = preset;
        return f;
    }

    void writePieces(const std::vector<Piece>& pieces) {
        std::array<std::vector<float>, 4> rows;
        for (auto& r : rows) r.assign(kPieces * 4, 0.0f);
        for (size_t i = 0; i < pieces.size() && i < static_cast<size_t>(kPieces); ++i) {
            const float* v = &pieces[i].posX;
            for (int s = 0; s < 4; ++s)
                for (int c = 0; c < 4; ++c) rows[s][i * 4 + c] = v[s * 4 + c];
        }
        for (int s = 0; s < 4; ++s) {
            glBindTexture(GL_TEXTURE_2D, stage_.state(s).texture());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kPieces, 1, GL_RGBA, GL_FLOAT, rows[s].data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    std::vector<Piece> readPieces() {
        std::vector<Piece> pieces(kPieces);
        std::vector<float> row(kPieces * 4);
        GLint read = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        for (int s = 0; s < 4; ++s) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, stage_.state(s).framebuffer());
            glReadPixels(0, 0, kPieces, 1, GL_RGBA, GL_FLOAT, row.data());
            for (int i = 0; i < kPieces; ++i)
                for (int c = 0; c < 4; ++c) (&pieces[static_cast<size_t>(i)].posX)[s * 4 + c] = row[i * 4 + c];
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
        return pieces;
    }

    void step(const DebrisFrame& f, int times = 1) {
        for (int k = 0; k < times; ++k) stage_.simulate(quad_, f);
    }

    ffglex::ScreenQuad quad_;
    ffglex::RenderTarget mask_, phys_, motion_;
    fxhost::Framebuffer output_;
    DebrisStage stage_;
};

// ---- flight of one piece ----------------------------------------------------------------------

// A living piece in free flight over time t, by the exact solution of the drag equation.
struct Flight {
    double x, y, vx, vy;
};
Flight freeFlight(const Piece& p, double tau, double t) {
    const double k = std::exp(-t / tau);
    const double gy = -p.grav * tau;
    return {p.posX + p.velX * tau * (1 - k), p.posY + gy * t + (p.velY - gy) * tau * (1 - k), p.velX * k,
            gy + (p.velY - gy) * k};
}

TEST_F(DebrisStageTest, DragIsSolvedExactlySoTheFrameRateDoesNotChangeThePath) {
    // "Solid": no turbulence; the size is the middle of its range, so tau is mTau itself.
    const auto& solid = kMaterials[kSolid];
    Piece p;
    p.posX = 0.3f, p.posY = 0.8f, p.velX = 0.3f, p.velY = 0.5f;
    p.life = 1, p.grav = 4.9f, p.size = 0.5f * (solid.mSizeMin + solid.mSizeMax), p.lifeScale = 1;
    const Flight expected = freeFlight(p, solid.mTau, 0.1);

    for (const int steps : {6, 3}) {
        SCOPED_TRACE(std::to_string(steps) + " steps over 0.1 s");
        writePieces({p});
        step(frame(kSolid, static_cast<float>(0.1 / steps)), steps);
        const Piece q = readPieces()[0];
        EXPECT_NEAR(q.posX, expected.x, 2e-5);
        EXPECT_NEAR(q.posY, expected.y, 2e-5);
        EXPECT_NEAR(q.velX, expected.vx, 2e-5);
        EXPECT_NEAR(q.velY, expected.vy, 2e-5);
        EXPECT_NEAR(q.life, 1.0 - 0.1 / solid.mLife, 1e-5);
    }
}

struct ContactCase {
    const char* name;
    int preset;
    Piece piece;
    // expected after one step of 1/60 s, from the formulas
    double posX, posY, velX, velY;
    double velTolerance;  // wider where the material's turbulence kicks the velocity
};

std::ostream& operator<<(std::ostream& out, const ContactCase& c) { return out << c.name; }

Piece piece(float x, float y, float vx, float vy, float grav, float size) {
    Piece p;
    p.posX = x, p.posY = y, p.velX = vx, p.velY = vy, p.life = 1, p.grav = grav, p.size = size;
    return p;
}

ContactCase contactCase(const char* name, int preset, const Piece& p) {
    // Free flight over the step, then the floor and the walls as the material has them.
    const auto& m = kMaterials[preset];
    const double dt = 1.0 / 60.0;
    const double mid = 0.5 * (m.mSizeMin + m.mSizeMax);
    const double tau = m.mTau * std::min(std::max(p.size / mid, 0.35), 2.8);
    Flight f = freeFlight(p, tau, dt);
    const bool collides = m.mCollide > 0;
    const double fy = 0.03 + p.size * 0.5;
    if (collides && p.grav > 0.05 && f.y < fy) {
        f.y = fy;
        if (f.vy < 0) {
            f.vy = -f.vy * m.mRest;
            if (f.vy < 0.06) f.vy = 0;
            f.vx *= 1 - m.mFric * 0.7;
        }
        f.vx *= std::exp(-dt * 6 * m.mFric);
    }
    if (collides && f.x < 0 && f.vx < 0) f.x = 0, f.vx = -f.vx * m.mRest;
    if (collides && f.x > 1 && f.vx > 0) f.x = 1, f.vx = -f.vx * m.mRest;
    return {name, preset, p, f.x, f.y, f.vx, f.vy, m.mTurb > 0 ? 0.02 : 2e-5};
}

class Contact : public DebrisStageTest, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(Contact, FollowsTheFormulas) {
    const ContactCase& c = GetParam();
    writePieces({c.piece});
    step(frame(c.preset, 1.0f / 60.0f));
    const Piece q = readPieces()[0];
    EXPECT_NEAR(q.posX, c.posX, 2e-5);
    EXPECT_NEAR(q.posY, c.posY, 2e-5);
    EXPECT_NEAR(q.velX, c.velX, c.velTolerance);
    EXPECT_NEAR(q.velY, c.velY, c.velTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, Contact,
    ::testing::Values(
        // bounces off the floor at its own height above it
        contactCase("SolidBouncesOffTheFloor", kSolid, piece(0.5f, 0.02f, 0.2f, -1.0f, 4.9f, 0.021f)),
        // would rebound slower than 0.06: comes to rest and slides
        contactCase("SolidComesToRest", kSolid, piece(0.5f, 0.035f, 0.3f, -0.02f, 4.9f, 0.021f)),
        contactCase("LeftWall", kSolid, piece(0.001f, 0.5f, -0.9f, 0.0f, 4.9f, 0.021f)),
        contactCase("RightWall", kSolid, piece(0.999f, 0.5f, 0.9f, 0.0f, 4.9f, 0.021f)),
        // a light piece (own gravity 0.05 or less) never touches the floor, and "Light" never
        // collides at all: it leaves through the floor and the side
        contactCase("LightGravityPassesTheFloor", kSolid, piece(0.5f, 0.02f, 0.0f, -0.3f, 0.04f, 0.021f)),
        contactCase("LightPassesTheFloor", kLight, piece(0.5f, 0.02f, 0.0f, -0.3f, 4.9f, 0.011f)),
        contactCase("LightPassesTheSide", kLight, piece(0.001f, 0.5f, -0.5f, 0.0f, 0.04f, 0.011f))),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebrisStageTest, GasGainsHeightAndPiecesLeavingTheRegionDie) {
    Piece gas = piece(0.5f, 0.5f, 0.0f, 0.0f, -0.9f, 0.0325f);
    Piece out = piece(1.19f, 0.5f, 2.0f, 0.0f, 4.9f, 0.021f);
    writePieces({gas, out});
    step(frame(kLight, 1.0f / 30.0f), 3);  // "Light" neither collides nor has walls
    const auto pieces = readPieces();
    EXPECT_GT(pieces[0].posY, 0.5f);
    EXPECT_GT(pieces[0].velY, 0.0f);
    EXPECT_EQ(pieces[1].life, 0.0f) << "a piece beyond x = 1.2 dies";
}

// ---- spawning ---------------------------------------------------------------------------------

// Fields on which every site passes: the wide blur crosses one half everywhere (the
// silhouette), the body moves fast, the picture is opaque and moving.
void everySitePasses(ffglex::RenderTarget& mask, ffglex::RenderTarget& phys, ffglex::RenderTarget& motion) {
    mask.clear(0.0f, 0.5f, 0.5f, 1.0f);
    phys.clear(1.0f, 0.0f, 0.0f, 0.0f);
    motion.clear(1.0f, 0.0f, 0.0f, 1.0f);
}

struct SpawnCase {
    const char* name;
    int preset;
    float amount;
    double chance;  // min(amount x 0.6 x mSpawn, 0.95)
};
std::ostream& operator<<(std::ostream& out, const SpawnCase& c) { return out << c.name; }

class Spawning : public DebrisStageTest, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(Spawning, ADeadPieceSpawnsWithTheAmountsChance) {
    const SpawnCase& c = GetParam();
    everySitePasses(mask_, phys_, motion_);
    int spawned = 0;
    constexpr int kFrames = 16;
    for (int k = 0; k < kFrames; ++k) {
        writePieces({});  // all dead
        step(frame(c.preset, 1.0f / 60.0f, c.amount));
        for (const Piece& p : readPieces()) {
            if (p.spawned == 1.0f) {
                ++spawned;
                EXPECT_EQ(p.life, 1.0f);
                EXPECT_EQ(p.z, 0.0f);
            }
        }
    }
    // binomial: four standard deviations
    const double n = kFrames * kPieces;
    const double sd = std::sqrt(c.chance * (1 - c.chance) / n);
    EXPECT_NEAR(spawned / n, c.chance, 4 * sd) << spawned << " of " << n;
}

INSTANTIATE_TEST_SUITE_P(Chance, Spawning,
                         ::testing::Values(SpawnCase{"LightAtTheDefaultAmount", kLight, 0.35f, 0.35 * 0.6 * 1.6},
                                           SpawnCase{"SandDustCapped", kSandDust, 1.0f, 0.95}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebrisStageTest, AStillBodyFlingsNothing) {
    everySitePasses(mask_, phys_, motion_);
    phys_.clear(0.05f, 0.0f, 0.0f, 0.0f);  // 0.05 x 1.6 x aspect is below 0.15
    writePieces({});
    step(frame(kSolid, 1.0f / 60.0f, 1.0f), 5);
    for (const Piece& p : readPieces()) EXPECT_EQ(p.life, 0.0f);
}

// ---- drawing ----------------------------------------------------------------------------------

// Many living pieces: overlapping in the middle, at the frame's edges, in the floor band, in
// front of and behind the effect, young and near their end, moving fast and still.
std::vector<Piece> crowd() {
    std::vector<Piece> pieces(kPieces);
    for (int i = 0; i < kPieces; ++i) {
        Piece& p = pieces[static_cast<size_t>(i)];
        const float t = static_cast<float>(i) / kPieces;
        switch (i % 4) {
        case 0:  // a cluster in the middle
            p.posX = 0.45f + 0.1f * std::sin(7.0f * t), p.posY = 0.5f + 0.1f * std::cos(5.0f * t);
            break;
        case 1:  // along the sides and corners
            p.posX = (i % 8 == 1) ? -0.02f + 0.03f * t : 1.0f - 0.03f * t, p.posY = t * 1.2f;
            break;
        case 2:  // on and near the floor
            p.posX = t, p.posY = 0.03f + 0.1f * (i % 3);
            break;
        default:  // anywhere
            p.posX = std::fmod(t * 7.3f, 1.0f), p.posY = std::fmod(t * 3.1f, 1.0f);
        }
        p.velX = 1.5f * std::sin(11.0f * t), p.velY = 1.2f * std::cos(13.0f * t);
        p.life = 0.05f + 0.95f * std::fmod(t * 5.7f, 1.0f);
        p.grav = 4.9f;
        p.angle = 6.0f * t, p.spin = 2.0f;
        p.size = 0.03f + 0.2f * std::fmod(t * 3.3f, 1.0f);
        p.phase = 97.0f * t;
        p.lifeScale = 1.0f;
        p.z = -1.1f + 4.0f * std::fmod(t * 2.9f, 1.0f);
        p.tilt = 4.0f * t;
    }
    pieces[5].life = 0.0f;  // dead pieces draw nothing
    return pieces;
}

// An effect picture with varying colour and coverage, and an atlas of coloured tiles.
void paint(const ffglex::RenderTarget& target, bool atlas) {
    const int w = target.width(), h = target.height();
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const int a = atlas ? 255 - (x % 32) * 4 : (x * 255 / w + y * 3) % 256;
            p[0] = static_cast<unsigned char>(((x * 5 + y) % 256) * a / 255);
            p[1] = static_cast<unsigned char>(((y * 7) % 256) * a / 255);
            p[2] = static_cast<unsigned char>(((x + y * 2) % 256) * a / 255);
            p[3] = static_cast<unsigned char>(a);
        }
    }
    glBindTexture(GL_TEXTURE_2D, target.texture());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

class Drawing : public DebrisStageTest, public ::testing::WithParamInterface<int> {
protected:
    std::vector<float> drawWith(ffglex::ShaderProgram* program, int preset) {
        output_.clear();
        stage_.draw(quad_, frame(preset, 1.0f / 30.0f), program);
        bindHostTarget();
        return output_.readFloat();
    }
};

TEST_P(Drawing, BinnedPassMatchesThePlainLoopAndIsValidPremultiplied) {
    const int preset = GetParam();
    ASSERT_TRUE(stage_.prepareSizes(kWidth, kHeight, kWidth, kHeight, preset));
    const std::string material = fxdebris::presetConstants(kMaterials[preset]);
    ffglex::ShaderProgram plain;
    ASSERT_TRUE(fxkit::buildPassProgram(
        plain, {glsl::debris_constants, material.c_str(), glsl::debris_draw, glsl::debris_plain_loop}));
    writePieces(crowd());
    paint(stage_.inputTarget(), false);
    paint(stage_.atlas(), true);

    const std::vector<float> binned = drawWith(nullptr, preset);
    const std::vector<float> reference = drawWith(&plain, preset);
    plain.release();

    float worst = 0.0f, changed = 0.0f;
    size_t invalid = 0;
    std::vector<float> effect(binned.size());
    for (size_t i = 0; i < binned.size(); i += 4) {
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(binned[i + c] - reference[i + c]));
        const float a = binned[i + 3];
        bool ok = std::isfinite(a) && a >= 0.0f && a <= 1.0f;
        for (int c = 0; c < 3; ++c) ok = ok && std::isfinite(binned[i + c]) && binned[i + c] >= 0.0f && binned[i + c] <= a;
        if (!ok) ++invalid;
    }
    // the pieces really are there: the output is not the effect picture alone
    writePieces({});
    const std::vector<float> alone = drawWith(nullptr, preset);
    for (size_t i = 0; i < binned.size(); ++i) changed = std::max(changed, std::fabs(binned[i] - alone[i]));

    EXPECT_LE(worst, 1.0f / 255.0f) << kMaterials[preset].name;
    EXPECT_EQ(invalid, 0u) << kMaterials[preset].name;
    EXPECT_GT(changed, 0.1f) << kMaterials[preset].name << ": no piece drawn";
}

INSTANTIATE_TEST_SUITE_P(EveryMaterial, Drawing, ::testing::Range(0, fxdebris::kMaterialCount),
                         [](const auto& info) {
                             std::string n = kMaterials[info.param].name;
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n;
                         });

TEST_F(DebrisStageTest, WithNoLivingPieceTheOutputIsTheEffect) {
    writePieces({});
    paint(stage_.inputTarget(), false);
    output_.clear();
    stage_.draw(quad_, frame(kSolid, 1.0f / 60.0f));
    bindHostTarget();
    const std::vector<float> out = output_.readFloat();
    // the 8-bit picture, read at pixel centres of a target of the same size
    std::vector<unsigned char> px(static_cast<size_t>(kWidth) * kHeight * 4);
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, stage_.inputTarget().framebuffer());
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    float worst = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - px[i] / 255.0f));
    EXPECT_LE(worst, 1e-4f);
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(DebrisStageTest, ACompileFailureTurnsDebrisOffUntilRelease) {
    DebrisStage::Sources broken = DebrisStage::defaultSources();
    broken.simulation = "void main() { fragColor = undeclared; }\n";
    DebrisStage stage(broken);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stage.prepareSizes(kWidth, kHeight, kWidth, kHeight, kSolid));
    EXPECT_TRUE(stage.compileFailed());
    EXPECT_FALSE(stage.prepareSizes(kWidth, kHeight, kWidth, kHeight, kSolid));
    const std::string once = testing::internal::GetCapturedStdout();
    EXPECT_EQ(once.find("Fragment Shader error: "), once.rfind("Fragment Shader error: "))
        << "the compilation was tried again:\n" << once;
    stage.release();
    EXPECT_FALSE(stage.compileFailed());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stage.prepareSizes(kWidth, kHeight, kWidth, kHeight, kSolid));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Fragment Shader error: "), std::string::npos)
        << "after a release the compilation is tried again";
    stage.release();
    context_.clearErrorMessages();  // the driver's own report of the two expected failures
}

TEST_F(DebrisStageTest, StateSurvivesASizeChangeAndGoesWithRelease) {
    writePieces({piece(0.5f, 0.5f, 0.0f, 0.0f, 4.9f, 0.02f)});
    ASSERT_TRUE(stage_.prepareSizes(64, 36, 64, 36, kSolid));
    EXPECT_EQ(readPieces()[0].life, 1.0f);
    stage_.release();
    ASSERT_TRUE(stage_.prepareSizes(kWidth, kHeight, kWidth, kHeight, kSolid));
    for (const Piece& p : readPieces()) EXPECT_EQ(p.life, 0.0f);
}

}  // namespace
