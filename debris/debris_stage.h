// The debris stage: kPieces pieces that break off the effect picture where the subject moves fast,
// simulated on the GPU and drawn around the effect. The main pass draws into the pooled debris
// input target; this stage turns that picture plus the pieces into the host's output.
//
//   reads   the debris input target, the physics field, the stabilised mask field, the motion
//           field; the current state set and atlas
//   writes  the other state set and atlas (then they become current), the piece table, the bin
//           targets (pieces per tile, floor shadows per column of tiles), the host framebuffer
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "debris/presets.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/pass_program.h"
#include "passkit/target_pool.h"
#include "passkit/vertex_ids.h"
#include "passkit/work_ahead.h"
#include "pipeline/frame.h"

namespace fxdebris {

// What the debris pass reads of a frame.
struct DebrisFrame {
    GLuint phys = 0;    // physics field (body velocity)
    GLuint mask = 0;    // stabilised mask field
    GLuint motion = 0;  // motion field, or the mask field again without the motion stage
    bool useMotion = false;
    float interval = 1.0f / 60.0f;  // this frame's interval, seconds
    float amount = 0.0f;            // "Debris"
    float inertia = 1.0f;           // "Inertia"
    float collide = 1.0f;           // "Collide"
    float ground = 1.0f;            // "Ground"
    int preset = 0;

    static DebrisFrame of(const fxpass::Frame& frame);
};

class DebrisStage : public fxpass::Stage {
public:
    static constexpr int kPieces = fxdebris::kPieces;
    static constexpr int kBinTile = 8;  // side of a binning tile in output pixels

    // The resources for the internal size, the output size and the material preset: the
    // programs (compiled on first need, the drawing and binning ones once per material; a
    // failure turns debris off until release), the pooled input target, the state sets and
    // atlases, the bin target. False when debris cannot run this frame.
    bool prepareSizes(int width, int height, int outputWidth, int outputHeight, int preset);
    // Runs when the frame has a material and "Debris" above 0 and the resources could be had;
    // the main pass then draws into the debris input target.
    bool prepare(fxpass::Frame& frame) override;
    fxpass::StageIO io() const override {
        using namespace fxpass;
        return {kSlotMainPicture | kSlotPhys | kSlotMask | kSlotMotion | kSlotClock, kSlotOutput};
    }
    void programTexts(const fxpass::StageSetup&, fxkit::ProgramTexts& out) override {
        const fxkit::ProgramTexts texts = programTexts();
        out.insert(out.end(), texts.begin(), texts.end());
    }
    const ffglex::RenderTarget& inputTarget() const { return input_->target; }
    // Simulation, atlas and set flip, then drawing.
    void run(fxpass::Frame& frame) override {
        const DebrisFrame pieces = DebrisFrame::of(frame);
        simulate(*frame.quad, pieces);
        draw(*frame.quad, pieces);
    }
    // The four simulation passes into the other state set, the atlas pass, and the flip.
    void simulate(const ffglex::ScreenQuad& quad, const DebrisFrame& frame);
    // Works out the current pieces' looks into the piece table, bins them, and draws them with
    // the effect picture into the bound (host) framebuffer at its viewport, tile by tile.
    // Another drawing program with the same uniforms may stand in for the binned one, drawn over
    // the whole picture (a plain loop over every piece, for comparison).
    void draw(const ffglex::ScreenQuad& quad, const DebrisFrame& frame, ffglex::ShaderProgram* drawProgram = nullptr);
    void release() override;

    // The state of the current set (stage 0..3), the current atlas, the debris clock.
    const ffglex::RenderTarget& state(int stage) const { return sets_[current_].stage[stage]; }
    const ffglex::RenderTarget& atlas() const { return sets_[current_].atlas; }
    double clock() const { return clock_; }
    bool compileFailed() const { return compileFailed_; }
    // While debris draws, every other material's programs are built one step per frame
    // (compile, link: ShaderProgram::start and poll), so a material first chosen in a show
    // finds them built. Off by default: a stage built alone builds what it draws.
    void setBuildAhead(bool on) { buildAhead_ = on; }
    // A material first drawn in a show has its drawing programs (the piece table, the binning,
    // the two tile drawings) drawn for the first time one a frame, in the frames after it is
    // chosen, so that no frame pays more than one of the compiles a rasteriser makes at a
    // program's first draw; meanwhile its pieces simulate and the picture shows without them,
    // and from then on every frame is what it would have been. Off by default: a stage built
    // alone draws the pieces from its first frame.
    // With it, while debris does not run the stage also works ahead, one step a frame from the
    // fourth frame of an instance: it builds the programs every material shares and draws the
    // simulation, atlas and copy programs once into targets of a few texels made like its own
    // (the copy into one pixel of the host's framebuffer, which the frame then covers), so that
    // debris turned on finds them built and drawn.
    void setWarmBeforeDrawing(bool on) { warmFirst_ = on; }

    // The texts of the four programs; a stage may be given others (a broken one, in tests).
    struct Sources {
        const char* simulation;
        const char* drawing;  // the piece shading, followed by the table's or the binned main
        const char* atlas;
        const char* binning;
    };
    static Sources defaultSources();
    // Every program the stage can build, with the texts the driver gets (the shared ones, then
    // each material's).
    std::vector<fxkit::ProgramText> programTexts();
    DebrisStage() : DebrisStage(defaultSources()) {}
    explicit DebrisStage(const Sources& sources);

private:
    struct StateSet {
        ffglex::RenderTarget stage[4];
        ffglex::RenderTarget atlas;
    };
    bool materialProgramsValid(int preset) const;
    bool buildPrograms(int preset);
    using PassTexts = fxkit::PassSource;
    // The programs every material shares: simulation, atlas, binning, tile copy.
    std::array<PassTexts, 4> sharedPasses();
    // A material's own programs: the piece table and the two tile drawings.
    std::array<PassTexts, 3> materialPasses(int preset);
    // One step of a build that does not wait (a compile or a link); false when there was no
    // step to take: the program is ready, or its build failed (then `failed` is set).
    static bool buildStep(const PassTexts& p, bool& failed);
    void buildAhead();
    void releasePrograms();
    // One step of the work ahead; the frame's sizes give the formats' shapes.
    void ahead(const fxpass::Frame& frame);
    // No more work ahead: its targets go.
    void endAhead();
    bool makeStateTargets();
    void releaseStateTargets();
    fxkit::Owned programs_;  // released on their own when a build fails
    fxkit::Owned stateTargets_;
    bool prepareBins(int width, int height);

    Sources sources_;
    fxkit::Pass simulate_;
    fxkit::Pass capture_;  // the atlas: new pieces take their patch of the picture
    fxkit::Pass bin_;
    fxkit::Pass copy_;  // the tiles where no piece can show
    std::array<std::string, kMaterialCount> materialText_;  // each material's values as constants
    std::array<fxkit::Pass, kMaterialCount> table_;       // one per material
    std::array<fxkit::Pass, kMaterialCount> drawPieces_;  // tiles with pieces
    std::array<fxkit::Pass, kMaterialCount> drawFloor_;   // tiles of the floor band with shadows
    bool compileFailed_ = false;
    bool buildAhead_ = false;
    bool warmFirst_ = false;
    // The drawing programs' first draws, in the order they are made: per material how far
    // they have come, and whether the binning (shared by all materials) has drawn.
    enum WarmStep : uint8_t { kWarmTable, kWarmBins, kWarmPieces, kWarmFloor, kWarmDone };
    std::array<WarmStep, kMaterialCount> warmed_{};
    bool binsWarm_ = false;
    int drawnPreset_ = -1;  // the material of the last frame drawn
    // The work ahead: its schedule, and its targets: a state stage read and one written, an
    // atlas read and one written, the effect picture, a field.
    fxkit::WorkAhead workAhead_;
    bool simulateWarm_ = false;
    bool captureWarm_ = false;
    std::array<ffglex::RenderTarget, 6> aheadTargets_;
    int aheadPreset_ = 0;
    PoolSlot input_ = nullptr;
    std::array<StateSet, 2> sets_;
    int current_ = 0;
    ffglex::RenderTarget pieceTable_;  // each piece's drawing values for this frame
    ffglex::RenderTarget bins_;   // per tile of the output, the pieces that can reach it
    ffglex::RenderTarget shadowBins_;  // per column of tiles, the pieces that can shade the floor band
    fxkit::VertexIds vertexIds_;  // for the tile and piece draws
    int output_[2] = {0, 0};     // the output size the bins were made for
    int size_[2] = {0, 0};
    double clock_ = 0.0;   // seconds, wraps at 4096
    long frames_ = 0;
};

}  // namespace fxdebris
