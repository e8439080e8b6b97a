#include "pipeline/mask_stage.h"

#include "glsl/mask.h"
#include "glsl/mask_blur.h"
#include "glsl/mask_stab.h"

namespace fxpass {

bool MaskStage::build() {
    return mask_.build({glsl::mask}) && blurAcross_.build({"#define FX_BLUR_ACROSS 1\n", glsl::mask_blur}) &&
           blurUp_.build({"#define FX_BLUR_ACROSS 0\n", glsl::mask_blur}) && smooth_.build({glsl::mask_stab});
}

bool MaskStage::resize(int width, int height) {
    a_.release();
    b_.release();
    const bool ok = a_.create(width, height, GL_RGBA16F) && b_.create(width, height, GL_RGBA16F) &&
                    ring_.create(width, height, GL_RGBA16F);
    warm_.restart();
    return ok;
}

void MaskStage::run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], const float fieldTexel[2],
                    float maskMode, float lumaKey, float edgeSmooth, float interval) {
    mask_.draw(quad, a_, {{"inputTexture", input}},
               {{"maxUV", maxUV}, {"fieldTexel", fieldTexel}, {"maskMode", maskMode}, {"lumaKey", lumaKey}});
    // Separable blurs: across A -> B, up B -> A.
    blurAcross_.draw(quad, b_, {{"src", a_.texture()}}, {});
    blurUp_.draw(quad, a_, {{"src", b_.texture()}}, {});
    smooth_.draw(quad, ring_.next(), {{"curTex", a_.texture()}, {"prevTex", ring_.current().texture()}},
                 {{"amin", edgeSmooth > 0.001f ? 1.0f - fxkit::perFrame(0.9 * edgeSmooth, interval) : 1.0f},
                  {"warm", warm_.flag()}});
    ring_.flip();
    warm_.ran();
}

void MaskStage::release() {
    mask_.release();
    blurAcross_.release();
    blurUp_.release();
    smooth_.release();
    a_.release();
    b_.release();
    ring_.release();
}

}  // namespace fxpass
