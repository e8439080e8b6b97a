#include "debris/debris_stage.h"

#include <cmath>
#include <string>

#include "debris/presets.h"
#include "framework/shader_assembly.h"
#include "glsl/debris_atlas.h"
#include "glsl/debris_bin.h"
#include "glsl/debris_draw.h"
#include "glsl/debris_draw_binned.h"
#include "glsl/debris_sim.h"
#include "glsl/debris_table.h"
#include "pipeline/pass_util.h"

namespace fxdebris {

using fxpass::drawInto;
using fxpass::TextureUnits;

namespace {
constexpr int kAtlasWidth = 384;
constexpr int kAtlasHeight = 256;
constexpr int kTableRows = 8;  // rows of the piece table, as the drawing program packs them
}  // namespace

DebrisStage::Sources DebrisStage::defaultSources() {
    return {glsl::debris_sim, glsl::debris_draw, glsl::debris_atlas, glsl::debris_bin};
}

bool DebrisStage::buildPrograms(int preset) {
    // simulation, drawing, atlas; the binning pass belongs to the drawing
    const std::string material = presetConstants(kMaterials[preset]);
    ffglex::ShaderProgram& draw = drawPrograms_[static_cast<size_t>(preset)];
    ffglex::ShaderProgram& table = tablePrograms_[static_cast<size_t>(preset)];
    const bool ok =
        (simProgram_.valid() || fxassembly::buildPassProgram(simProgram_, sources_.simulation)) &&
        (draw.valid() ||
         fxassembly::buildPassProgram(draw, {material.c_str(), sources_.drawing, glsl::debris_draw_binned})) &&
        (atlasProgram_.valid() || fxassembly::buildPassProgram(atlasProgram_, sources_.atlas)) &&
        (table.valid() ||
         fxassembly::buildPassProgram(table, {material.c_str(), sources_.drawing, glsl::debris_table})) &&
        (binProgram_.valid() || fxassembly::buildPassProgram(binProgram_, sources_.binning));
    if (!ok) {
        releasePrograms();
        compileFailed_ = true;
    }
    return ok;
}

void DebrisStage::releasePrograms() {
    simProgram_.release();
    atlasProgram_.release();
    binProgram_.release();
    for (auto& p : tablePrograms_) p.release();
    for (auto& p : drawPrograms_) p.release();
}

bool DebrisStage::makeStateTargets() {
    for (StateSet& set : sets_) {
        for (ffglex::RenderTarget& t : set.stage)
            if (!t.create(kPieces, 1, GL_RGBA32F)) return false;
        if (!set.atlas.create(kAtlasWidth, kAtlasHeight, GL_RGBA8)) return false;
    }
    if (!table_.create(kPieces, kTableRows, GL_RGBA32F)) return false;
    // every piece starts dead
    for (StateSet& set : sets_) {
        for (ffglex::RenderTarget& t : set.stage) t.clear();
        set.atlas.clear();
    }
    return true;
}

void DebrisStage::releaseStateTargets() {
    for (StateSet& set : sets_) {
        for (ffglex::RenderTarget& t : set.stage) t.release();
        set.atlas.release();
    }
    table_.release();
}

bool DebrisStage::prepare(int width, int height, int outputWidth, int outputHeight, int preset) {
    if (width <= 0 || height <= 0 || outputWidth <= 0 || outputHeight <= 0) return false;
    if (preset < 0 || preset >= kMaterialCount) return false;
    const size_t p = static_cast<size_t>(preset);
    if (!simProgram_.valid() || !drawPrograms_[p].valid() || !atlasProgram_.valid() || !tablePrograms_[p].valid() ||
        !binProgram_.valid()) {
        if (compileFailed_ || !buildPrograms(preset)) return false;
    }
    if (!acquirePooledTarget(input_, width, height)) return false;
    if (!sets_[0].stage[0].valid()) {
        // all ten targets or none: the next frame tries again from scratch
        if (!makeStateTargets()) {
            releaseStateTargets();
            return false;
        }
        current_ = 0;
    }
    size_[0] = width;
    size_[1] = height;
    return prepareBins(outputWidth, outputHeight);
}

bool DebrisStage::prepareBins(int width, int height) {
    output_[0] = width;
    output_[1] = height;
    const int bw = (width + kBinTile - 1) / kBinTile;
    const int bh = (height + kBinTile - 1) / kBinTile;
    if (bins_.valid() && bins_.width() == bw && bins_.height() == bh) return true;
    bins_.release();
    return bins_.create(bw, bh, GL_RGBA32F);
}

namespace {
float aspectOf(const ffglex::RenderTarget& t) {
    return t.height() < 1 ? 1.7778f : static_cast<float>(t.width()) / static_cast<float>(t.height());
}
}  // namespace

void DebrisStage::simulate(const ffglex::ScreenQuad& quad, const DebrisFrame& frame) {
    const ffglex::RenderTarget& fx = input_->target;
    const float aspect = aspectOf(fx);
    clock_ = std::fmod(clock_ + frame.interval, 4096.0);
    ++frames_;
    const float seed = static_cast<float>(frames_ % 9973) * 0.61803f + 1.0f;
    const MaterialPreset& preset = kMaterials[frame.preset];
    const StateSet& cur = sets_[current_];
    StateSet& next = sets_[current_ ^ 1];

    // Simulation: four passes over the current set, one stage of the next set each.
    {
        ffglex::ScopedShaderBinding program(simProgram_.program());
        TextureUnits units;
        units.bind(simProgram_, "fxTex", 0, fx.texture());
        units.bind(simProgram_, "s0Tex", 1, cur.stage[0].texture());
        units.bind(simProgram_, "s1Tex", 2, cur.stage[1].texture());
        units.bind(simProgram_, "s2Tex", 3, cur.stage[2].texture());
        units.bind(simProgram_, "physTex", 4, frame.phys);
        units.bind(simProgram_, "fieldTex", 5, frame.mask);
        units.bind(simProgram_, "motionTex", 6, frame.motion);
        units.bind(simProgram_, "s3Tex", 7, cur.stage[3].texture());
        simProgram_.setFloat("useMotion", frame.useMotion ? 1.0f : 0.0f);
        simProgram_.setFloat("dt", frame.interval);
        simProgram_.setFloat("amount", frame.amount);
        simProgram_.setFloat("inertia", frame.inertia);
        simProgram_.setFloat("seed", seed);
        simProgram_.setFloat("aspect", aspect);
        uploadPreset(simProgram_, preset);
        simProgram_.setFloat("mCollide", frame.collide * preset.mCollide);
        simProgram_.setFloat("mFloor", frame.ground);
        for (int s = 0; s < 4; ++s) {
            simProgram_.setFloat("stage", static_cast<float>(s));
            drawInto(next.stage[s], quad);
        }
    }

    // Atlas: pieces spawned this frame capture their patch of the picture.
    {
        ffglex::ScopedShaderBinding program(atlasProgram_.program());
        TextureUnits units;
        units.bind(atlasProgram_, "fxTex", 0, fx.texture());
        units.bind(atlasProgram_, "prevAtlas", 1, cur.atlas.texture());
        units.bind(atlasProgram_, "s0Tex", 2, next.stage[0].texture());
        units.bind(atlasProgram_, "s2Tex", 3, next.stage[2].texture());
        atlasProgram_.setFloat("aspect", aspect);
        drawInto(next.atlas, quad);
    }
    current_ ^= 1;
}

void DebrisStage::draw(const ffglex::ScreenQuad& quad, const DebrisFrame& frame, ffglex::ShaderProgram* drawProgram) {
    const ffglex::RenderTarget& fx = input_->target;
    const float aspect = aspectOf(fx);
    const StateSet& now = sets_[current_];

    // The piece table: what every piece looks like this frame, worked out once.
    {
        ffglex::ShaderProgram& table = tablePrograms_[static_cast<size_t>(frame.preset)];
        ffglex::ScopedShaderBinding program(table.program());
        TextureUnits units;
        for (int s = 0; s < 4; ++s) {
            static const char* const names[4] = {"s0Tex", "s1Tex", "s2Tex", "s3Tex"};
            units.bind(table, names[s], now.stage[s].texture());
        }
        units.bind(table, "atlasTex", now.atlas.texture());
        table.setFloat("aspect", aspect);
        table.setFloat("ptime", static_cast<float>(clock_));
        table.setFloat("lastDt", frame.interval);
        drawInto(table_, quad);
    }
    // Binning: which pieces can reach each tile of the output.
    {
        ffglex::ScopedShaderBinding program(binProgram_.program());
        TextureUnits units;
        units.bind(binProgram_, "pieceTex", table_.texture());
        binProgram_.setFloat("aspect", aspect);
        binProgram_.setVec2("outSize", static_cast<float>(output_[0]), static_cast<float>(output_[1]));
        binProgram_.setInt("binTile", kBinTile);
        drawInto(bins_, quad);
    }

    // Drawing into the host's framebuffer, at its viewport.
    ffglex::ShaderProgram& p = drawProgram ? *drawProgram : drawPrograms_[static_cast<size_t>(frame.preset)];
    ffglex::ScopedShaderBinding program(p.program());
    TextureUnits units;
    units.bind(p, "fxTex", 0, fx.texture());
    units.bind(p, "atlasTex", 1, now.atlas.texture());
    units.bind(p, "s0Tex", 2, now.stage[0].texture());
    units.bind(p, "s1Tex", 3, now.stage[1].texture());
    units.bind(p, "s2Tex", 4, now.stage[2].texture());
    units.bind(p, "s3Tex", 5, now.stage[3].texture());
    units.bind(p, "binTex", 6, bins_.texture());
    units.bind(p, "pieceTex", 7, table_.texture());
    p.setFloat("aspect", aspect);
    p.setFloat("ptime", static_cast<float>(clock_));
    p.setFloat("lastDt", frame.interval);
    p.setVec2("outSize", static_cast<float>(output_[0]), static_cast<float>(output_[1]));
    p.setInt("binTile", kBinTile);
    quad.draw();
}

void DebrisStage::release() {
    releasePrograms();
    compileFailed_ = false;
    releasePooledTarget(input_);
    releaseStateTargets();
    bins_.release();
    current_ = 0;
    output_[0] = output_[1] = 0;
    size_[0] = size_[1] = 0;
}

}  // namespace fxdebris
