#include "pipeline/motion_stage.h"

#include "framework/shader_assembly.h"
#include "glsl/motion.h"

namespace fxpass {

bool MotionStage::build() { return fxassembly::buildPassProgram(program_, glsl::motion); }

bool MotionStage::resize(int width, int height) {
    const bool ok = ring_.create(width, height, GL_RGBA16F);
    if (ok) ring_.clear();
    warm_.restart();
    return ok;
}

void MotionStage::run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], const float fieldTexel[2],
                      float sens, float decay, float interval) {
    {
        ffglex::ScopedShaderBinding bound(program_.program());
        TextureUnits units;
        units.bind(program_, "inputTexture", input);
        units.bind(program_, "prevTex", ring_.current().texture());
        program_.setVec2("maxUV", maxUV[0], maxUV[1]);
        program_.setVec2("fieldTexel", fieldTexel[0], fieldTexel[1]);
        program_.setFloat("sens", sens);
        program_.setFloat("decay", perFrame(clampf(decay, 0.0f, 0.999f), interval));
        program_.setFloat("warm", warm_.flag());
        drawInto(ring_.next(), quad);
    }
    ring_.flip();
    warm_.ran();
}

void MotionStage::release() {
    program_.release();
    ring_.release();
}

}  // namespace fxpass
