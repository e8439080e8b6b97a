#include "pipeline/physics_stage.h"


#include "framework/shader_assembly.h"
#include "glsl/inertia_prefilter.h"
#include "glsl/inertia_rest.h"
#include "glsl/physics.h"
#include "glsl/physics_grad.h"
#include "glsl/physics_step.h"

namespace fxpass {

bool PhysicsStage::build(bool genericInertia) {
    return fxassembly::buildPassProgram(program_, {glsl::physics_step, glsl::physics}) &&
           fxassembly::buildPassProgram(gradProgram_, glsl::physics_grad) &&
           (!genericInertia ||
            (fxassembly::buildPassProgram(prefilterProgram_, glsl::inertia_prefilter) &&
             fxassembly::buildPassProgram(restTileProgram_, {"#define FX_REST_DILATE 0\n", glsl::inertia_rest}) &&
             fxassembly::buildPassProgram(restDilateProgram_, {"#define FX_REST_DILATE 1\n", glsl::inertia_rest})));
}

bool PhysicsStage::resize(int width, int height, bool genericInertia) {
    warm_.restart();
    phys_.member[0].release();
    spring_.member[0].release();
    if (!phys_.member[0].create(width, height, GL_RGBA16F) || !spring_.member[0].create(width, height, GL_RGBA16F))
        return false;
    grad_.release();
    if (!grad_.create(width + 2 * kGradPad, height + 2 * kGradPad, GL_RGBA32F)) return false;
    if (genericInertia) {
        inertia_.release();
        if (!inertia_.create(width, height, GL_RGBA16F)) return false;
        const int tilesX = (width + kRestTile - 1) / kRestTile, tilesY = (height + kRestTile - 1) / kRestTile;
        restTile_.release();
        rest_.release();
        if (!restTile_.create(tilesX, tilesY, GL_RG16F) || !rest_.create(tilesX, tilesY, GL_RG16F)) return false;
    }
    phys_.member[0].clear();
    spring_.member[0].clear();
    phys_.member[1].release();
    spring_.member[1].release();
    if (!phys_.member[1].create(width, height, GL_RGBA16F) || !spring_.member[1].create(width, height, GL_RGBA16F))
        return false;
    phys_.member[1].clear();
    spring_.member[1].clear();
    return true;
}

void PhysicsStage::run(const ffglex::ScreenQuad& quad, const ffglex::RenderTarget& maskField,
                       const float fieldTexel[2], float interval, float inertia) {
    // The flow window reads the signal's differences, worked out once per texel.
    {
        ffglex::ScopedShaderBinding program(gradProgram_.program());
        TextureUnits units;
        units.bind(gradProgram_, "fieldTex", maskField.texture());
        units.bind(gradProgram_, "physVTex", spring_.current().texture());
        gradProgram_.setInt("pad", kGradPad);
        drawInto(grad_, quad);
    }
    // The spring and the body velocity come out of one evaluation, so both members are
    // written by a single draw with two colour attachments.
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    if (!fbo_) return;
    ffglex::ScopedFBOBinding fbo(fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, spring_.next().texture(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, phys_.next().texture(), 0);
    static const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    {
        ScopedViewport viewport(0, 0, phys_.next().width(), phys_.next().height());
        ffglex::ScopedShaderBinding program(program_.program());
        TextureUnits units;
        units.bind(program_, "fieldTex", maskField.texture());
        units.bind(program_, "gradTex", grad_.texture());
        program_.setFloat("gradPad", static_cast<float>(kGradPad));
        units.bind(program_, "physTex", phys_.current().texture());
        units.bind(program_, "physVTex", spring_.current().texture());
        program_.setVec2("fieldTexel", fieldTexel[0], fieldTexel[1]);
        program_.setFloat("dt", interval);
        program_.setFloat("warm", warm_.flag());
        program_.setFloat("inertia", inertia);
        quad.draw();
    }
    fbo.end();
    phys_.flip();
    spring_.flip();
    warm_.ran();
}

void PhysicsStage::prefilter(const ffglex::ScreenQuad& quad, float aspectYX) {
    ffglex::ScopedShaderBinding program(prefilterProgram_.program());
    TextureUnits units;
    units.bind(prefilterProgram_, "physTex", phys_.current().texture());
    prefilterProgram_.setFloat("aspYX", aspectYX);
    drawInto(inertia_, quad);
}

bool PhysicsStage::restMap(const ffglex::ScreenQuad& quad, float aspectYX) {
    if (!rest_.valid() || !restTile_.valid() || !restTileProgram_.valid() || !restDilateProgram_.valid()) return false;
    const ffglex::RenderTarget& phys = phys_.current();
    {
        ffglex::ScopedShaderBinding program(restTileProgram_.program());
        TextureUnits units;
        units.bind(restTileProgram_, "src", phys.texture());
        restTileProgram_.setInt("tile", kRestTile);
        drawInto(restTile_, quad);
    }
    ffglex::ScopedShaderBinding program(restDilateProgram_.program());
    TextureUnits units;
    units.bind(restDilateProgram_, "src", restTile_.texture());
    restDilateProgram_.setInt("tile", kRestTile);
    restDilateProgram_.setVec2("fieldSize", static_cast<float>(phys.width()), static_cast<float>(phys.height()));
    restDilateProgram_.setFloat("aspYX", aspectYX);
    drawInto(rest_, quad);
    return true;
}

void PhysicsStage::release() {
    program_.release();
    prefilterProgram_.release();
    restTileProgram_.release();
    restDilateProgram_.release();
    restTile_.release();
    rest_.release();
    gradProgram_.release();
    grad_.release();
    phys_.release();
    spring_.release();
    inertia_.release();
    if (fbo_) {
        glDeleteFramebuffers(1, &fbo_);
        fbo_ = 0;
    }
}

}  // namespace fxpass
