/*
 * Runs the inertia physics on the mask field. A differences pass writes padded gradients into
 * grad_. Then a single solve draw writes the next members of the physics and spring rings, and
 * both rings flip together. For effects with the framework's inertia, run then either low-passes
 * the displacement into inertia_ (big frames) or builds a two-pass rest map. prepare records the
 * inertia unit shapes every frame and remakes the targets only when the field height changes.
 */
#include "pipeline/physics_stage.h"

#include <algorithm>

#include "glsl/inertia_prefilter.h"
#include "glsl/inertia_rest.h"
#include "glsl/physics.h"
#include "glsl/physics_grad.h"
#include "glsl/physics_step.h"

namespace fxpass {

std::vector<fxkit::PassSource> PhysicsStage::passes(bool genericInertia) {
    std::vector<fxkit::PassSource> passes = {{&solve_, "physics", nullptr, {glsl::physics_step, glsl::physics}},
                                             {&differences_, "physics_grad", nullptr, {glsl::physics_grad}}};
    if (genericInertia) {
        passes.push_back({&prefilter_, "inertia_prefilter", nullptr, {glsl::inertia_prefilter}});
        // The tile and dilate passes share one shader text and differ only in the FX_REST_DILATE
        // define placed before it.
        passes.push_back({&restTiles_, "inertia_rest_tile", nullptr, {"#define FX_REST_DILATE 0\n", glsl::inertia_rest}});
        passes.push_back({&restDilate_, "inertia_rest_dilate", nullptr, {"#define FX_REST_DILATE 1\n", glsl::inertia_rest}});
    }
    return passes;
}

bool PhysicsStage::build(bool genericInertia) { return fxkit::buildPasses(passes(genericInertia)); }

bool PhysicsStage::prepare(Frame& frame) {
    if (frame.genericInertia) {
        const int w = fxsizes::kFieldWidth, h = frame.fieldHeight;
        frame.unitShapes[static_cast<int>(EffectUnit::InertiaField)] = {GL_RGBA16F, w, h};
        // Rest map sides are rounded up to whole tiles, e.g. a 250-texel side with kRestTile 4
        // gives (250 + 3) / 4 = 63 tiles.
        frame.unitShapes[static_cast<int>(EffectUnit::InertiaRest)] = {GL_RG16F, (w + kRestTile - 1) / kRestTile,
                                                                       (h + kRestTile - 1) / kRestTile};
    }
    if (height_ == frame.fieldHeight) return true;
    frame.fieldsRemade = true;
    const bool ok = resize(fxsizes::kFieldWidth, frame.fieldHeight, frame.genericInertia);
    // On failure height_ stays 0 so resizing is retried next frame; refuseWithoutFields decides
    // the result.
    height_ = ok ? frame.fieldHeight : 0;
    return ok || refuseWithoutFields(frame);
}

void PhysicsStage::run(Frame& frame) {
    const ffglex::ScreenQuad& quad = *frame.quad;
    const float inertia = frame.set.inertia;
    solve(quad, *frame.maskField, frame.fields.fieldTexel, frame.interval, inertia);
    frame.fields.phys = phys_.current().texture();
    const int vw = frame.viewport[0], vh = frame.viewport[1];
    const int iw = frame.internal.width, ih = frame.internal.height;
    // The prefilter runs only for big frames with positive inertia and a made inertia_ target. The
    // max(1, ...) keeps the aspect from dividing by zero.
    const bool prefiltered = frame.bigFrame && inertia > 0.0f && inertia_.valid();
    if (prefiltered) prefilter(quad, static_cast<float>(vh) / static_cast<float>(std::max(1, vw)));
    // Short-circuiting means restMap is called only when the prefilter did not run, inertia is
    // positive and the effect takes the framework's inertia.
    const bool restMapped = frame.genericInertia && !prefiltered && inertia > 0.0f &&
                            restMap(quad, static_cast<float>(ih) / static_cast<float>(std::max(1, iw)));
    frame.inertia = (frame.genericInertia && frame.bigFrame) ? inertia_.texture() : 0;
    frame.rest = restMapped ? rest_.texture() : 0;
    // The scale is field texels per tile, e.g. a 256-wide field gives 256 / 4 = 64.
    frame.restScale[0] = restMapped ? static_cast<float>(phys_.current().width()) / kRestTile : 0.0f;
    frame.restScale[1] = restMapped ? static_cast<float>(phys_.current().height()) / kRestTile : 0.0f;
}

bool PhysicsStage::resize(int width, int height, bool genericInertia) {
    // Targets are made in order: member 0 of both rings, then grad_, then the inertia targets,
    // then member 1. Any failure returns false at once and leaves the later targets unmade.
    history_.restart();
    phys_.member[0].release();
    spring_.member[0].release();
    if (!phys_.member[0].create(width, height, GL_RGBA16F) || !spring_.member[0].create(width, height, GL_RGBA16F))
        return false;
    grad_.release();
    // The differences target is padded on every side, e.g. a 256-wide field gives 256 + 2 * 4 =
    // 264.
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

void PhysicsStage::solve(const ffglex::ScreenQuad& quad, const ffglex::RenderTarget& maskField,
                         const float fieldTexel[2], float interval, float inertia) {
    // The flow window reads the signal's differences, worked out once per texel.
    differences_.draw(quad, grad_, {{"fieldTex", maskField.texture()}, {"physVTex", spring_.current().texture()}},
                      {fxkit::Uniform::integer("pad", kGradPad)});
    // The spring and the body velocity come out of one evaluation, so both members are
    // written by a single draw with two colour attachments.
    if (!bothNext_.attach(spring_.next(), phys_.next())) return;
    fxkit::TargetScope scope(bothNext_, phys_.next().width(), phys_.next().height());
    {
        auto bound = solve_.bind({{"fieldTex", maskField.texture()},
                                  {"gradTex", grad_.texture()},
                                  {"physTex", phys_.current().texture()},
                                  {"physVTex", spring_.current().texture()}},
                                 {{"gradPad", static_cast<float>(kGradPad)},
                                  {"fieldTexel", fieldTexel},
                                  {"dt", interval},
                                  {"warm", history_.flag()},
                                  {"inertia", inertia}});
        quad.draw();
    }
    // The framebuffer and viewport are restored before the flip, so later passes do not draw into
    // the solve target.
    scope.end();
    // Both rings flip together because their index is shared; flipping only one would pair a
    // spring and a velocity from different frames.
    phys_.flip();
    spring_.flip();
    history_.ran();
}

void PhysicsStage::prefilter(const ffglex::ScreenQuad& quad, float aspectYX) {
    prefilter_.draw(quad, inertia_, {{"physTex", phys_.current().texture()}}, {{"aspYX", aspectYX}});
}

bool PhysicsStage::restMap(const ffglex::ScreenQuad& quad, float aspectYX) {
    // This returns false when a rest target or program is missing, e.g. after a build made without
    // the framework's inertia.
    if (!rest_.valid() || !restTile_.valid() || !restTiles_.valid() || !restDilate_.valid()) return false;
    const ffglex::RenderTarget& phys = phys_.current();
    restTiles_.draw(quad, restTile_, {{"src", phys.texture()}}, {fxkit::Uniform::integer("tile", kRestTile)});
    // The dilate pass reads the per-tile maxima just written into restTile_ and widens them into
    // rest_.
    restDilate_.draw(quad, rest_, {{"src", restTile_.texture()}},
                     {fxkit::Uniform::integer("tile", kRestTile),
                      {"fieldSize", static_cast<float>(phys.width()), static_cast<float>(phys.height())},
                      {"aspYX", aspectYX}});
    return true;
}

void PhysicsStage::release() {
    Stage::release();
    height_ = 0;
}

}  // namespace fxpass
