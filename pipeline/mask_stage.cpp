/*
 * Builds the mask field each frame: the mask pass writes A, the blur goes A to B across and back
 * to A up, and the stabilising pass mixes A with the ring's previous member into its next one. The
 * ring's current member becomes the frame's mask field.
 */
#include "pipeline/mask_stage.h"

#include "glsl/mask.h"
#include "glsl/mask_blur.h"
#include "glsl/mask_stab.h"

namespace fxpass {

std::vector<fxkit::PassSource> MaskStage::passes() {
    // Both blur passes use one shader text, set apart by the prepended FX_BLUR_ACROSS define.
    return {{&mask_, "mask", nullptr, {glsl::mask}},
            {&blurAcross_, "mask_blur_across", nullptr, {"#define FX_BLUR_ACROSS 1\n", glsl::mask_blur}},
            {&blurUp_, "mask_blur_up", nullptr, {"#define FX_BLUR_ACROSS 0\n", glsl::mask_blur}},
            {&smooth_, "mask_stab", nullptr, {glsl::mask_stab}}};
}

bool MaskStage::build() { return fxkit::buildPasses(passes()); }

bool MaskStage::prepare(Frame& frame) {
    if (height_ == frame.fieldHeight) return true;
    frame.fieldsRemade = true;
    a_.release();
    b_.release();
    const int width = fxsizes::kFieldWidth, height = frame.fieldHeight;
    const bool ok = a_.create(width, height, GL_RGBA16F) && b_.create(width, height, GL_RGBA16F) &&
                    ring_.create(width, height, GL_RGBA16F);
    history_.restart();
    height_ = ok ? height : 0;
    // On failure height_ stays 0, so the next frame tries again.
    return ok || refuseWithoutFields(frame);
}

void MaskStage::run(Frame& frame) {
    const ffglex::ScreenQuad& quad = *frame.quad;
    const FrameSettings& set = frame.set;
    EffectFields& fields = frame.fields;
    mask_.draw(quad, a_, {{"inputTexture", fields.input}},
               {{"maxUV", fields.maxUV}, {"fieldTexel", fields.fieldTexel}, {"maskMode", set.maskMode()}, {"lumaKey", set.lumaKey}});
    // Separable blurs: across A -> B, up B -> A.
    blurAcross_.draw(quad, b_, {{"src", a_.texture()}}, {});
    blurUp_.draw(quad, a_, {{"src", b_.texture()}}, {});
    smooth_.draw(quad, ring_.next(), {{"curTex", a_.texture()}, {"prevTex", ring_.current().texture()}},
                 {{"amin", set.edgeSmooth > 0.001f ? 1.0f - fxkit::perFrame(0.9 * set.edgeSmooth, frame.interval) : 1.0f},
                  {"warm", history_.flag()}});
    // Flipping after the draw makes current() this frame's result, which is read as prevTex next
    // frame.
    ring_.flip();
    history_.ran();
    frame.maskField = &ring_.current();
    fields.mask = ring_.current().texture();
}

void MaskStage::release() {
    Stage::release();
    height_ = 0;
}

}  // namespace fxpass
