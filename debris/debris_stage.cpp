/*
 * Runs the debris effect on the GPU. prepare() checks that debris is on, then builds any missing
 * programs, the pooled input target, the state targets and the bins. simulate() writes the next of
 * two state sets from the current one and then swaps them. draw() works out the piece table, bins
 * the pieces into tiles of the output and draws the picture and its tiles into the host's
 * framebuffer, so it must follow simulate() in a frame. While debris is off, ahead() builds and
 * draws the shared programs once, one step a frame. Each material's programs are first drawn into
 * one pixel over a few frames before its pieces show.
 */
#include "debris/debris_stage.h"

#include <cmath>
#include <string>

#include "debris/presets.h"
#include "glsl/debris_atlas.h"
#include "glsl/debris_constants.h"
#include "glsl/debris_bin.h"
#include "glsl/debris_bin_pieces.h"
#include "glsl/debris_copy.h"
#include "glsl/debris_draw.h"
#include "glsl/debris_draw_binned.h"
#include "glsl/debris_sim.h"
#include "glsl/debris_table.h"
#include "glsl/debris_tiles.h"
#include "passkit/draw_state.h"
#include "passkit/pass.h"
#include "passkit/pass_program.h"
#include "passkit/work_ahead.h"

namespace fxdebris {

using fxkit::Input;
using fxkit::Uniform;

namespace {
// Atlas size in pixels: the grid of tiles times the tile side, which the header's static_assert
// makes large enough for every piece.
constexpr int kAtlasWidth = kAtlasColumns * kAtlasTile;
constexpr int kAtlasHeight = kAtlasRows * kAtlasTile;

// A vertex shader of the stage: the version line and the shared constants ahead of its text.
const char* tilesVertex() {
    // Built once and kept in a static, so the returned pointer stays valid after the call returns.
    static const std::string text = std::string(fxkit::kPassHeader) + glsl::debris_constants + glsl::debris_tiles;
    return text.c_str();
}
const char* binVertex() {
    static const std::string text =
        std::string(fxkit::kPassHeader) + glsl::debris_constants + glsl::debris_bin_pieces;
    return text.c_str();
}
}  // namespace

// Aggregate order must follow the field order of Sources; sharedPasses() and materialPasses() read
// them by name as simulation, drawing, atlas and binning.
DebrisStage::Sources DebrisStage::defaultSources() {
    return {glsl::debris_sim, glsl::debris_draw, glsl::debris_atlas, glsl::debris_bin};
}

// The preset must already be in range; prepareSizes() checks it before calling.
bool DebrisStage::materialProgramsValid(int preset) const {
    const size_t p = static_cast<size_t>(preset);
    return drawPieces_[p].valid() && drawFloor_[p].valid() && table_[p].valid();
}

// Every program starts with the shared constants; a material's programs then have its values.
std::array<DebrisStage::PassTexts, 4> DebrisStage::sharedPasses() {
    // Only the binning pass gets its own vertex text; the others pass nullptr.
    return {{{&simulate_, "debris_sim", nullptr, {glsl::debris_constants, sources_.simulation}},
             {&capture_, "debris_atlas", nullptr, {glsl::debris_constants, sources_.atlas}},
             {&bin_, "debris_bin", binVertex(), {glsl::debris_constants, sources_.binning}},
             {&copy_, "debris_copy", nullptr, {glsl::debris_constants, glsl::debris_copy}}}};
}

// The two tile programs differ only in the FLOOR_BAND line put ahead of the same drawing text, so
// one source yields both the pieces and the floor-band variant.
std::array<DebrisStage::PassTexts, 3> DebrisStage::materialPasses(int preset) {
    const size_t p = static_cast<size_t>(preset);
    const char* material = materialText_[p].c_str();
    // the piece table, then the drawing of the tiles with pieces, without and with the floor
    // band's shadows
    return {{{&table_[p], "table", nullptr, {glsl::debris_constants, material, sources_.drawing, glsl::debris_table}},
             {&drawPieces_[p], "pieces", tilesVertex(),
              {glsl::debris_constants, material, "const bool FLOOR_BAND = false;\n", sources_.drawing,
               glsl::debris_draw_binned}},
             {&drawFloor_[p], "floor", tilesVertex(),
              {glsl::debris_constants, material, "const bool FLOOR_BAND = true;\n", sources_.drawing,
               glsl::debris_draw_binned}}}};
}

// The four shared programs come first, then three for each material, named from index and pass;
// material 2's piece drawing, for example, becomes "debris_2_pieces".
std::vector<fxkit::ProgramText> DebrisStage::programTexts() {
    std::vector<fxkit::ProgramText> texts;
    for (const PassTexts& s : sharedPasses()) texts.push_back(fxkit::programText(s.name, s.vertex, s.texts));
    for (int m = 0; m < kMaterialCount; ++m)
        for (const PassTexts& p : materialPasses(m))
            texts.push_back(fxkit::programText("debris_" + std::to_string(m) + "_" + p.name, p.vertex, p.texts));
    return texts;
}

// Material programs are built before shared ones, and programs that are already valid are skipped.
// `ok && ...` stops building at the first failure. A failure releases every program, valid ones
// too, and sets compileFailed_, so prepareSizes() does not retry until release().
bool DebrisStage::buildPrograms(int preset) {
    // simulation, drawing, atlas; the piece table, binning and tile copy belong to the drawing
    bool ok = true;
    for (const PassTexts& m : materialPasses(preset)) ok = ok && (m.pass->valid() || m.pass->build(m.vertex, m.texts));
    for (const PassTexts& s : sharedPasses()) ok = ok && (s.pass->valid() || s.pass->build(s.vertex, s.texts));
    if (!ok) {
        releasePrograms();
        compileFailed_ = true;
    }
    return ok;
}

// Answers true when this call had work to do (the build was neither Ready nor Failed before it),
// so callers can stop after one step a frame; `failed` reports a build that had already failed.
bool DebrisStage::buildStep(const PassTexts& p, bool& failed) {
    using State = ffglex::ShaderProgram::BuildState;
    const State before = p.pass->program().buildState();
    failed = before == State::Failed;
    fxkit::buildStep(p.pass->program(), [&p] { return p.pass->startBuild(p.vertex, p.texts); });
    return before != State::Ready && before != State::Failed;
}

// Round-robin over the materials from aheadPreset_, which only moves past a material once none of
// its programs needed a step. Returning inside the loop leaves it unchanged, so the next call
// resumes the same material; at most one build step is taken per call.
void DebrisStage::buildAhead() {
    bool failed;  // the build on first use tries again and reports it
    for (int n = 0; n < kMaterialCount; ++n, aheadPreset_ = (aheadPreset_ + 1) % kMaterialCount) {
        for (const PassTexts& m : materialPasses(aheadPreset_))
            if (buildStep(m, failed)) return;
    }
}

// The registries group objects for release: programs_ for all programs, stateTargets_ for both
// sets' stages and atlases plus the piece table, and owned_ for the bins, vertex ids and ahead
// targets.
DebrisStage::DebrisStage(const Sources& sources) : sources_(sources) {
    // Filled first, because materialPasses() takes its material text from here.
    for (int m = 0; m < kMaterialCount; ++m) materialText_[static_cast<size_t>(m)] = presetConstants(kMaterials[m]);
    programs_.add(simulate_, capture_, bin_, copy_);
    programs_.addEach(table_);
    programs_.addEach(drawPieces_);
    programs_.addEach(drawFloor_);
    for (StateSet& set : sets_) {
        stateTargets_.addEach(set.stage);
        stateTargets_.add(set.atlas);
    }
    stateTargets_.add(pieceTable_);
    owned_.add(bins_, shadowBins_, vertexIds_);
    owned_.addEach(aheadTargets_);
}

// Puts every material back to its first warm step, so after a rebuild each again draws into one
// pixel before its pieces show.
void DebrisStage::releasePrograms() {
    programs_.releaseAll();
    warmed_.fill(kWarmTable);
    binsWarm_ = false;
}

// Stage targets hold one RGBA32F texel per piece (kPieces by 1). The function returns at the first
// failed create and leaves earlier targets made; the caller then releases them all.
bool DebrisStage::makeStateTargets() {
    for (StateSet& set : sets_) {
        for (ffglex::RenderTarget& t : set.stage)
            if (!t.create(kPieces, 1, GL_RGBA32F)) return false;
        if (!set.atlas.create(kAtlasWidth, kAtlasHeight, GL_RGBA8)) return false;
    }
    if (!pieceTable_.create(kPieces, kTableRows, GL_RGBA32F)) return false;
    // every piece starts dead
    for (StateSet& set : sets_) {
        for (ffglex::RenderTarget& t : set.stage) t.clear();
        set.atlas.clear();
    }
    return true;
}

void DebrisStage::releaseStateTargets() { stateTargets_.releaseAll(); }

// With no motion stage, the mask texture is bound in motion's place so the sampler still has a
// texture; useMotion tells the shader which case holds.
DebrisFrame DebrisFrame::of(const fxpass::Frame& frame) {
    DebrisFrame pieces;
    pieces.phys = frame.fields.phys;
    pieces.mask = frame.fields.mask;
    pieces.motion = frame.motionStage ? frame.fields.motion : frame.fields.mask;
    pieces.useMotion = frame.motionStage;
    pieces.interval = frame.interval;
    pieces.amount = frame.set.debris;
    pieces.inertia = frame.set.inertia;
    pieces.collide = frame.set.collide;
    pieces.ground = frame.set.ground;
    pieces.preset = frame.preset;
    return pieces;
}

// Written as !(debris > 0.001f) so that a NaN amount also counts as off; while off, the frame may
// take one step of work ahead instead.
bool DebrisStage::prepare(fxpass::Frame& frame) {
    if (frame.preset < 0 || !(frame.set.debris > 0.001f)) {
        if (warmFirst_) ahead(frame);
        return false;
    }
    if (!prepareSizes(frame.internal.width, frame.internal.height, frame.viewport[0], frame.viewport[1], frame.preset))
        return false;
    // From here the frame's main output is the stage's pooled input target.
    frame.claimMainOutput(&input_->target);
    // Once debris has run there is nothing left to do ahead.
    if (!workAhead_.finished()) endAhead();
    return true;
}

void DebrisStage::ahead(const fxpass::Frame& frame) {
    if (compileFailed_ || !workAhead_.due()) return;
    // The shared programs' builds, one compile or link a frame.
    bool failed;
    for (const PassTexts& p : sharedPasses()) {
        if (buildStep(p, failed)) return;
        // The build when debris is turned on tries again and reports it.
        if (failed) {
            endAhead();
            return;
        }
    }
    // Targets made like the state stages, the atlas, the effect picture and the fields.
    enum { kStateIn, kStateOut, kAtlasIn, kAtlasOut, kPicture, kField };
    if (!aheadTargets_[kStateIn].valid()) {
        using fxkit::standInSide;
        // Chained with &&, so the first failed create skips the rest; endAhead() then releases
        // whatever was made.
        const bool made =
            aheadTargets_[kStateIn].create(standInSide(kPieces), 1, GL_RGBA32F) &&
            aheadTargets_[kStateOut].create(standInSide(kPieces), 1, GL_RGBA32F) &&
            aheadTargets_[kAtlasIn].create(standInSide(kAtlasWidth), standInSide(kAtlasHeight), GL_RGBA8) &&
            aheadTargets_[kAtlasOut].create(standInSide(kAtlasWidth), standInSide(kAtlasHeight), GL_RGBA8) &&
            aheadTargets_[kPicture].create(standInSide(frame.internal.width), standInSide(frame.internal.height), GL_RGBA8) &&
            aheadTargets_[kField].create(standInSide(fxsizes::kFieldWidth), standInSide(frame.fieldHeight), GL_RGBA16F);
        if (!made) {
            endAhead();  // not tried again; turning debris on pays as before
            return;
        }
        for (const ffglex::RenderTarget& t : aheadTargets_) t.clear();
        return;
    }
    // One cleared texture of each format stands in for every input of that kind; only the formats
    // and texture state have to match the real frame's draws.
    const GLuint state = aheadTargets_[kStateIn].texture(), picture = aheadTargets_[kPicture].texture();
    const GLuint field = aheadTargets_[kField].texture();
    const ffglex::ScreenQuad& quad = *frame.quad;
    if (!simulateWarm_) {
        simulate_.draw(quad, aheadTargets_[kStateOut],
                       {{"fxTex", picture}, {"s0Tex", state}, {"s1Tex", state}, {"s2Tex", state},
                        {"physTex", field}, {"fieldTex", field}, {"motionTex", field}, {"s3Tex", state}},
                       {});
        simulateWarm_ = true;
        return;
    }
    if (!captureWarm_) {
        capture_.draw(quad, aheadTargets_[kAtlasOut],
                      {{"fxTex", picture}, {"prevAtlas", aheadTargets_[kAtlasIn].texture()}, {"s0Tex", state},
                       {"s2Tex", state}},
                      {});
        captureWarm_ = true;
        return;
    }
    // The copy into one pixel of the host's framebuffer, which the frame's picture covers.
    {
        // The one pixel is placed at the host viewport's origin, where the frame's picture is
        // drawn over it.
        GLint view[4];
        glGetIntegerv(GL_VIEWPORT, view);
        fxkit::ScopedViewport onePixel(view[0], view[1], 1, 1);
        auto bound = copy_.bind({{"fxTex", picture}}, {{"viewRect", 0.0f, 0.0f, 1.0f, 1.0f}});
        quad.draw();
    }
    endAhead();
}

// Once finished, ahead() returns at once until release() restarts workAhead_.
void DebrisStage::endAhead() {
    workAhead_.finish();
    for (ffglex::RenderTarget& t : aheadTargets_) t.release();
}

// Sizes must be positive and the preset a material index. Programs are built only when one is
// missing and no build has failed since release(). State targets are made once; current_ starts at
// 0 when they are.
bool DebrisStage::prepareSizes(int width, int height, int outputWidth, int outputHeight, int preset) {
    if (width <= 0 || height <= 0 || outputWidth <= 0 || outputHeight <= 0) return false;
    if (preset < 0 || preset >= kMaterialCount) return false;
    if (!simulate_.valid() || !materialProgramsValid(preset) || !capture_.valid() || !bin_.valid() || !copy_.valid()) {
        if (compileFailed_ || !buildPrograms(preset)) return false;
    }
    if (!acquirePooledTarget(input_, width, height)) return false;
    // Testing one target is enough because a partial set is always released below.
    if (!sets_[0].stage[0].valid()) {
        // all ten targets or none: the next frame tries again from scratch
        if (!makeStateTargets()) {
            releaseStateTargets();
            return false;
        }
        // Reset so that simulate() starts from set 0.
        current_ = 0;
    }
    size_[0] = width;
    size_[1] = height;
    if (!prepareBins(outputWidth, outputHeight)) return false;
    if (buildAhead_) buildAhead();
    return true;
}

// Tiles round up: if kBinTile were 16, a 1920 by 1080 output would give 120 by 68 bins and a 120
// by 1 shadow row.
bool DebrisStage::prepareBins(int width, int height) {
    output_[0] = width;
    output_[1] = height;
    const int bw = (width + kBinTile - 1) / kBinTile;
    const int bh = (height + kBinTile - 1) / kBinTile;
    if (!vertexIds_.create()) return false;
    // Bins are remade only when the tile count changes, so any output size within the same tile
    // grid keeps them.
    if (bins_.valid() && bins_.width() == bw && bins_.height() == bh) return true;
    bins_.release();
    shadowBins_.release();
    return bins_.create(bw, bh, GL_RGBA32F) && shadowBins_.create(bw, 1, GL_RGBA32F);
}

namespace {
// Falls back to 16:9 when the target has no height, which avoids dividing by zero.
float aspectOf(const ffglex::RenderTarget& t) {
    return t.height() < 1 ? 1.7778f : static_cast<float>(t.width()) / static_cast<float>(t.height());
}
}  // namespace

void DebrisStage::simulate(const ffglex::ScreenQuad& quad, const DebrisFrame& frame) {
    const ffglex::RenderTarget& fx = input_->target;
    const float aspect = aspectOf(fx);
    // fmod keeps clock_ below 4096 before it is passed to the shaders as a float.
    clock_ = std::fmod(clock_ + frame.interval, 4096.0);
    ++frames_;
    // The seed repeats every 9973 frames; frame 10, for example, gives 10 * 0.61803 + 1 = 7.1803.
    const float seed = static_cast<float>(frames_ % 9973) * 0.61803f + 1.0f;
    const MaterialPreset& preset = kMaterials[frame.preset];
    const StateSet& cur = sets_[current_];
    StateSet& next = sets_[current_ ^ 1];

    // Simulation: four passes over the current set, one stage of the next set each.
    {
        auto bound = simulate_.bind({{"fxTex", fx.texture()},
                                     {"s0Tex", cur.stage[0].texture()},
                                     {"s1Tex", cur.stage[1].texture()},
                                     {"s2Tex", cur.stage[2].texture()},
                                     {"physTex", frame.phys},
                                     {"fieldTex", frame.mask},
                                     {"motionTex", frame.motion},
                                     {"s3Tex", cur.stage[3].texture()}},
                                    {{"useMotion", frame.useMotion ? 1.0f : 0.0f},
                                     {"dt", frame.interval},
                                     {"amount", frame.amount},
                                     {"inertia", frame.inertia},
                                     {"seed", seed},
                                     {"aspect", aspect}});
        uploadPreset(simulate_.program(), preset);
        // The host's collide value is scaled by the material's own factor.
        bound.set({"mCollide", frame.collide * preset.mCollide});
        bound.set({"mFloor", frame.ground});
        // Every pass reads all four current stages and writes only stage s of the next set; the
        // shader picks its output from the stage uniform.
        for (int s = 0; s < 4; ++s) {
            bound.set({"stage", static_cast<float>(s)});
            fxkit::drawInto(next.stage[s], quad);
        }
    }

    // Atlas: pieces spawned this frame capture their patch of the picture.
    capture_.draw(quad, next.atlas,
                  {{"fxTex", fx.texture()},
                   {"prevAtlas", cur.atlas.texture()},
                   {"s0Tex", next.stage[0].texture()},
                   {"s2Tex", next.stage[2].texture()}},
                  {{"aspect", aspect}});
    // The swap makes draw() read the set just written.
    current_ ^= 1;
}

void DebrisStage::draw(const ffglex::ScreenQuad& quad, const DebrisFrame& frame, ffglex::ShaderProgram* drawProgram) {
    const ffglex::RenderTarget& fx = input_->target;
    const float aspect = aspectOf(fx);
    const StateSet& now = sets_[current_];
    // How far this material's programs have drawn: a frame draws the next one for the first
    // time (the tile drawings into one pixel the picture then covers), except the frame the
    // material is chosen on (or debris turned on), and the pieces show once all have.
    WarmStep& warmed = warmed_[static_cast<size_t>(frame.preset)];
    // Binning uses one shared program, so once any material has warmed it, another material skips
    // straight from the bins step to the pieces step.
    if (warmed == kWarmBins && binsWarm_) warmed = kWarmPieces;
    const bool chosenNow = frame.preset != drawnPreset_;
    drawnPreset_ = frame.preset;
    const bool piecesShow = !warmFirst_ || drawProgram || warmed == kWarmDone;
    // -1 means no warm draw this frame. Otherwise each frame not in a material change does one
    // step and moves warmed on by one: table, then bins (drawn along with the table), then the
    // one-pixel pieces and floor draws.
    const int firstDraw = piecesShow || chosenNow ? -1 : warmed;

    // The piece table: what every piece looks like this frame, worked out once.
    if (piecesShow || firstDraw >= kWarmTable) {
        table_[static_cast<size_t>(frame.preset)].draw(quad, pieceTable_,
                                                       {{"s0Tex", now.stage[0].texture()},
                                                        {"s1Tex", now.stage[1].texture()},
                                                        {"s2Tex", now.stage[2].texture()},
                                                        {"s3Tex", now.stage[3].texture()},
                                                        {"atlasTex", now.atlas.texture()}},
                                                       {{"aspect", aspect},
                                                        {"ptime", static_cast<float>(clock_)},
                                                        {"lastDt", frame.interval}});
    }
    // Binning: which pieces can add to each tile of the output, and shade the floor band below
    // each column of tiles; each piece adds its bit over the tiles around it.
    if (piecesShow || firstDraw >= kWarmBins) {
        // Drawn with an adding blend into cleared targets, so the bits of all pieces over a tile
        // sum in its texel. Each piece draws six vertices, two triangles, from vertexIds_, and the
        // shadows uniform selects the floor-band output.
        auto bound = bin_.bind({{"pieceTex", pieceTable_.texture()}},
                               {{"aspect", aspect},
                                {"outSize", static_cast<float>(output_[0]), static_cast<float>(output_[1])},
                                Uniform::integer("binTile", kBinTile)});
        fxkit::AddingBlend adding;
        for (ffglex::RenderTarget* bins : {&bins_, &shadowBins_}) {
            bins->clear();
            fxkit::TargetScope scope(*bins);
            bound.set(Uniform::integer("shadows", bins == &shadowBins_ ? 1 : 0));
            bound.set({"binSize", static_cast<float>(bins->width()), static_cast<float>(bins->height())});
            vertexIds_.drawTriangles(6 * kPieces);
        }
    }

    // Drawing into the host's framebuffer, at its viewport: a program that stands in for the
    // binned drawing over the whole picture, or the picture alone and then the tiles where
    // pieces can show, each kind with its own program.
    GLint view[4];
    glGetIntegerv(GL_VIEWPORT, view);
    const std::array<Input, 9> inputs = {{{"fxTex", fx.texture()},
                                          {"atlasTex", now.atlas.texture()},
                                          {"s0Tex", now.stage[0].texture()},
                                          {"s1Tex", now.stage[1].texture()},
                                          {"s2Tex", now.stage[2].texture()},
                                          {"s3Tex", now.stage[3].texture()},
                                          {"binTex", bins_.texture()},
                                          {"pieceTex", pieceTable_.texture()},
                                          {"shadowTex", shadowBins_.texture()}}};
    const std::array<Uniform, 6> uniforms = {{{"aspect", aspect},
                                              {"ptime", static_cast<float>(clock_)},
                                              {"lastDt", frame.interval},
                                              {"outSize", static_cast<float>(output_[0]), static_cast<float>(output_[1])},
                                              Uniform::integer("binTile", kBinTile),
                                              {"viewRect", static_cast<float>(view[0]), static_cast<float>(view[1]),
                                               static_cast<float>(view[2]), static_cast<float>(view[3])}}};
    // A negative tileKind draws the full-screen quad. Otherwise it draws six vertices for each bin
    // tile, with kind 1 for pieces and 2 for the floor band.
    const auto drawWith = [&](ffglex::ShaderProgram& program, int tileKind) {
        fxkit::BoundPass bound(program, inputs, uniforms);
        if (tileKind < 0) {
            quad.draw();
            return;
        }
        bound.set(Uniform::integer("tileKind", tileKind));
        vertexIds_.drawTriangles(6 * bins_.width() * bins_.height());
    };
    if (drawProgram) {
        drawWith(*drawProgram, -1);
        return;
    }
    ffglex::ShaderProgram& pieces = drawPieces_[static_cast<size_t>(frame.preset)].program();
    ffglex::ShaderProgram& floor = drawFloor_[static_cast<size_t>(frame.preset)].program();
    // The warm draw goes into one pixel, and the copy that follows then covers it with the
    // picture.
    if (firstDraw == kWarmPieces || firstDraw == kWarmFloor) {
        fxkit::ScopedViewport onePixel(view[0], view[1], 1, 1);
        drawWith(firstDraw == kWarmPieces ? pieces : floor, firstDraw == kWarmPieces ? 1 : 2);
    }
    drawWith(copy_.program(), -1);
    if (!piecesShow) {
        if (firstDraw == kWarmBins) binsWarm_ = true;
        // warmed advances only on frames that drew a step; a frame that changes material leaves it
        // unchanged.
        if (firstDraw >= 0) warmed = static_cast<WarmStep>(firstDraw + 1);
        return;
    }
    drawWith(pieces, 1);
    drawWith(floor, 2);
}

// Clears compileFailed_ and restarts workAhead_ and the warm flags, so the next prepare() or
// ahead() builds and warms again from the start.
void DebrisStage::release() {
    releasePrograms();
    releaseStateTargets();
    Stage::release();
    compileFailed_ = false;
    releasePooledTarget(input_);
    current_ = 0;
    output_[0] = output_[1] = 0;
    size_[0] = size_[1] = 0;
    drawnPreset_ = -1;
    workAhead_.restart();
    simulateWarm_ = captureWarm_ = false;
}

}  // namespace fxdebris
