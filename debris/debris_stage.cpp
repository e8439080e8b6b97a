#include "debris/debris_stage.h"

#include <cmath>
#include <string>

#include "debris/presets.h"
#include "framework/shader_assembly.h"
#include "glsl/debris_atlas.h"
#include "glsl/debris_bin.h"
#include "glsl/debris_bin_pieces.h"
#include "glsl/debris_copy.h"
#include "glsl/debris_draw.h"
#include "glsl/debris_draw_binned.h"
#include "glsl/debris_sim.h"
#include "glsl/debris_table.h"
#include "glsl/debris_tiles.h"
#include "pipeline/pass_util.h"

namespace fxdebris {

using fxpass::drawInto;
using fxpass::TargetScope;
using fxpass::TextureUnits;

namespace {
constexpr int kAtlasWidth = 384;
constexpr int kAtlasHeight = 256;
constexpr int kTableRows = 9;  // rows of the piece table, as the drawing program packs them
}  // namespace

DebrisStage::Sources DebrisStage::defaultSources() {
    return {glsl::debris_sim, glsl::debris_draw, glsl::debris_atlas, glsl::debris_bin};
}

bool DebrisStage::materialProgramsValid(int preset) const {
    const size_t p = static_cast<size_t>(preset);
    return drawPrograms_[p].valid() && floorPrograms_[p].valid() && tablePrograms_[p].valid();
}

bool DebrisStage::buildPrograms(int preset) {
    // simulation, drawing, atlas; the piece table, binning and tile copy belong to the drawing
    const std::string material = presetConstants(kMaterials[preset]);
    const size_t p = static_cast<size_t>(preset);
    // the drawing of the tiles with pieces, without and with the floor band's shadows
    const auto buildDrawing = [&](ffglex::ShaderProgram& program, const char* floorBand) {
        return program.valid() ||
               program.build(glsl::debris_tiles, fxassembly::passFragmentSources({material.c_str(), floorBand,
                                                                                   sources_.drawing,
                                                                                   glsl::debris_draw_binned}));
    };
    const bool ok =
        (simProgram_.valid() || fxassembly::buildPassProgram(simProgram_, sources_.simulation)) &&
        buildDrawing(drawPrograms_[p], "const bool FLOOR_BAND = false;\n") &&
        buildDrawing(floorPrograms_[p], "const bool FLOOR_BAND = true;\n") &&
        (atlasProgram_.valid() || fxassembly::buildPassProgram(atlasProgram_, sources_.atlas)) &&
        (tablePrograms_[p].valid() ||
         fxassembly::buildPassProgram(tablePrograms_[p], {material.c_str(), sources_.drawing, glsl::debris_table})) &&
        (binProgram_.valid() ||
         binProgram_.build(glsl::debris_bin_pieces, fxassembly::passFragmentSources({sources_.binning}))) &&
        (copyProgram_.valid() ||
         fxassembly::buildPassProgram(copyProgram_, glsl::debris_copy));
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
    copyProgram_.release();
    for (auto& p : tablePrograms_) p.release();
    for (auto& p : drawPrograms_) p.release();
    for (auto& p : floorPrograms_) p.release();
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
    if (!simProgram_.valid() || !materialProgramsValid(preset) || !atlasProgram_.valid() || !binProgram_.valid() ||
        !copyProgram_.valid()) {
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
    if (!tileArray_) glGenVertexArrays(1, &tileArray_);
    if (bins_.valid() && bins_.width() == bw && bins_.height() == bh) return true;
    bins_.release();
    shadowBins_.release();
    return bins_.create(bw, bh, GL_RGBA32F) && shadowBins_.create(bw, 1, GL_RGBA32F);
}

namespace {
// Additive blending while it lives (the binning adds up piece bits); the previous blending after.
class AddingBlend {
public:
    AddingBlend() {
        enabled_ = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &func_[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &func_[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &func_[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &func_[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation_[0]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equation_[1]);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glBlendEquation(GL_FUNC_ADD);
    }
    AddingBlend(const AddingBlend&) = delete;
    AddingBlend& operator=(const AddingBlend&) = delete;
    ~AddingBlend() {
        glBlendFuncSeparate(static_cast<GLenum>(func_[0]), static_cast<GLenum>(func_[1]), static_cast<GLenum>(func_[2]),
                            static_cast<GLenum>(func_[3]));
        glBlendEquationSeparate(static_cast<GLenum>(equation_[0]), static_cast<GLenum>(equation_[1]));
        if (!enabled_) glDisable(GL_BLEND);
    }

private:
    GLboolean enabled_ = GL_FALSE;
    GLint func_[4] = {};
    GLint equation_[2] = {};
};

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
    // Binning: which pieces can add to each tile of the output, and shade the floor band below
    // each column of tiles; each piece adds its bit over the tiles around it.
    {
        ffglex::ScopedShaderBinding program(binProgram_.program());
        TextureUnits units;
        units.bind(binProgram_, "pieceTex", table_.texture());
        binProgram_.setFloat("aspect", aspect);
        binProgram_.setVec2("outSize", static_cast<float>(output_[0]), static_cast<float>(output_[1]));
        binProgram_.setInt("binTile", kBinTile);
        AddingBlend adding;
        glBindVertexArray(tileArray_);
        for (ffglex::RenderTarget* bins : {&bins_, &shadowBins_}) {
            bins->clear();
            TargetScope scope(*bins);
            binProgram_.setInt("shadows", bins == &shadowBins_ ? 1 : 0);
            binProgram_.setVec2("binSize", static_cast<float>(bins->width()), static_cast<float>(bins->height()));
            glDrawArrays(GL_TRIANGLES, 0, 6 * kPieces);
        }
        glBindVertexArray(0);
    }

    // Drawing into the host's framebuffer, at its viewport: a program that stands in for the
    // binned drawing over the whole picture, or the picture alone and then the tiles where
    // pieces can show, each kind with its own program.
    GLint view[4];
    glGetIntegerv(GL_VIEWPORT, view);
    const auto drawWith = [&](ffglex::ShaderProgram& p, int tileKind) {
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
        units.bind(p, "shadowTex", 8, shadowBins_.texture());
        p.setFloat("aspect", aspect);
        p.setFloat("ptime", static_cast<float>(clock_));
        p.setFloat("lastDt", frame.interval);
        p.setVec2("outSize", static_cast<float>(output_[0]), static_cast<float>(output_[1]));
        p.setInt("binTile", kBinTile);
        p.setVec4("viewRect", static_cast<float>(view[0]), static_cast<float>(view[1]), static_cast<float>(view[2]),
                  static_cast<float>(view[3]));
        if (tileKind < 0) {
            quad.draw();
            return;
        }
        p.setInt("tileKind", tileKind);
        glBindVertexArray(tileArray_);
        glDrawArrays(GL_TRIANGLES, 0, 6 * bins_.width() * bins_.height());
        glBindVertexArray(0);
    };
    if (drawProgram) {
        drawWith(*drawProgram, -1);
        return;
    }
    drawWith(copyProgram_, -1);
    drawWith(drawPrograms_[static_cast<size_t>(frame.preset)], 1);
    drawWith(floorPrograms_[static_cast<size_t>(frame.preset)], 2);
}

void DebrisStage::release() {
    releasePrograms();
    compileFailed_ = false;
    releasePooledTarget(input_);
    releaseStateTargets();
    bins_.release();
    shadowBins_.release();
    if (tileArray_) glDeleteVertexArrays(1, &tileArray_);
    tileArray_ = 0;
    current_ = 0;
    output_[0] = output_[1] = 0;
    size_[0] = size_[1] = 0;
}

}  // namespace fxdebris
