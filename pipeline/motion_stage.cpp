#include "pipeline/motion_stage.h"

#include "glsl/motion.h"

namespace fxpass {

bool MotionStage::build() { return motion_.build({glsl::motion}); }

bool MotionStage::resize(int width, int height) {
    const bool ok = ring_.create(width, height, GL_RGBA16F);
    if (ok) ring_.clear();
    warm_.restart();
    return ok;
}

void MotionStage::run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], const float fieldTexel[2],
                      float sens, float decay, float interval) {
    motion_.draw(quad, ring_.next(), {{"inputTexture", input}, {"prevTex", ring_.current().texture()}},
                 {{"maxUV", maxUV},
                  {"fieldTexel", fieldTexel},
                  {"sens", sens},
                  {"decay", fxkit::perFrame(fxkit::clampf(decay, 0.0f, 0.999f), interval)},
                  {"warm", warm_.flag()}});
    ring_.flip();
    warm_.ran();
}

void MotionStage::release() {
    motion_.release();
    ring_.release();
}

}  // namespace fxpass
