#include "pipeline/mask_stage.h"

#include "framework/shader_assembly.h"
#include "glsl/mask.h"
#include "glsl/mask_blur.h"
#include "glsl/mask_stab.h"

namespace fxpass {

bool MaskStage::build() {
    return fxassembly::buildPassProgram(maskProgram_, glsl::mask) &&
           fxassembly::buildPassProgram(blurAcross_, {"#define FX_BLUR_ACROSS 1\n", glsl::mask_blur}) &&
           fxassembly::buildPassProgram(blurUp_, {"#define FX_BLUR_ACROSS 0\n", glsl::mask_blur}) &&
           fxassembly::buildPassProgram(stabProgram_, glsl::mask_stab);
}

bool MaskStage::hasSize(int width, int height) const {
    return size_[0] == width && size_[1] == height && a_.valid() && b_.valid();
}

bool MaskStage::resize(int width, int height) {
    a_.release();
    b_.release();
    const bool ok = a_.create(width, height, GL_RGBA16F) && b_.create(width, height, GL_RGBA16F) &&
                    ring_.create(width, height, GL_RGBA16F);
    size_[0] = width;
    size_[1] = height;
    warm_.restart();
    return ok;
}

void MaskStage::invalidate() {
    a_.release();
    b_.release();
    size_[0] = size_[1] = 0;
}

void MaskStage::run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], const float fieldTexel[2],
                    float maskMode, float lumaKey, float edgeSmooth, float interval) {
    {
        ffglex::ScopedShaderBinding program(maskProgram_.program());
        TextureUnits units;
        units.bind(maskProgram_, "inputTexture", input);
        maskProgram_.setVec2("maxUV", maxUV[0], maxUV[1]);
        maskProgram_.setVec2("fieldTexel", fieldTexel[0], fieldTexel[1]);
        maskProgram_.setFloat("maskMode", maskMode);
        maskProgram_.setFloat("lumaKey", lumaKey);
        drawInto(a_, quad);
    }
    // Separable blurs: across A -> B, up B -> A.
    {
        ffglex::ScopedShaderBinding program(blurAcross_.program());
        TextureUnits units;
        units.bind(blurAcross_, "src", a_.texture());
        drawInto(b_, quad);
    }
    {
        ffglex::ScopedShaderBinding program(blurUp_.program());
        TextureUnits units;
        units.bind(blurUp_, "src", b_.texture());
        drawInto(a_, quad);
    }
    {
        ffglex::ScopedShaderBinding program(stabProgram_.program());
        TextureUnits units;
        units.bind(stabProgram_, "curTex", a_.texture());
        units.bind(stabProgram_, "prevTex", ring_.current().texture());
        stabProgram_.setFloat("amin", edgeSmooth > 0.001f ? 1.0f - perFrame(0.9 * edgeSmooth, interval) : 1.0f);
        stabProgram_.setFloat("warm", warm_.flag());
        drawInto(ring_.next(), quad);
    }
    ring_.flip();
    warm_.ran();
}

void MaskStage::release() {
    maskProgram_.release();
    blurAcross_.release();
    blurUp_.release();
    stabProgram_.release();
    a_.release();
    b_.release();
    ring_.release();
    size_[0] = size_[1] = 0;
}

}  // namespace fxpass
