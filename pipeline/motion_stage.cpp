/*
 * Computes the motion field: the motion pass reads the input texture and the ring's current member
 * (the previous frame) and draws into the ring's other member. That member is then published as
 * fields.motion. The ring is remade and cleared only when the field height changes.
 */
#include "pipeline/motion_stage.h"

#include "glsl/motion.h"

namespace fxpass {

std::vector<fxkit::PassSource> MotionStage::passes() { return {{&motion_, "motion", nullptr, {glsl::motion}}}; }

bool MotionStage::build() { return fxkit::buildPasses(passes()); }

bool MotionStage::prepare(Frame& frame) {
    // Without the motion parameters the stage reports false and does not run this frame.
    if (!frame.motionStage) return false;
    if (height_ == frame.fieldHeight) return true;
    frame.fieldsRemade = true;
    const bool ok = ring_.create(fxsizes::kFieldWidth, frame.fieldHeight, GL_RGBA16F);
    if (ok) ring_.clear();
    history_.restart();
    // A failed create leaves height_ at 0, so the next frame tries to make the ring again.
    height_ = ok ? frame.fieldHeight : 0;
    return ok || refuseWithoutFields(frame);
}

void MotionStage::run(Frame& frame) {
    EffectFields& fields = frame.fields;
    motion_.draw(*frame.quad, ring_.next(), {{"inputTexture", fields.input}, {"prevTex", ring_.current().texture()}},
                 {{"maxUV", fields.maxUV},
                  {"fieldTexel", fields.fieldTexel},
                  {"sens", frame.set.motionSens},
                  {"decay", fxkit::perFrame(fxkit::clampf(frame.set.motionDecay, 0.0f, 0.999f), frame.interval)},
                  {"warm", history_.flag()}});
    // Flipping after the draw makes current() the member just written, which fields.motion then
    // points at.
    ring_.flip();
    history_.ran();
    fields.motion = ring_.current().texture();
}

void MotionStage::release() {
    Stage::release();
    height_ = 0;
}

}  // namespace fxpass
