// One frame of the pipeline: its settings and sizes, read once at the top of the frame, and the
// slots every stage reads and fills for the stages after it. Stages never call each other; they
// meet only here.
#pragma once

#include <GL/glew.h>

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "abi/ffgl.h"
#include "gl/render_target.h"
#include "passkit/owned.h"
#include "passkit/pass_program.h"
#include "pipeline/effect_inputs.h"
#include "pipeline/frame_settings.h"
#include "pipeline/frame_sizes.h"

namespace ffglqs {
class Plugin;
}

namespace fxpass {

// The effect's memories as the main program reads them.
struct MemorySlots {
    int echoCount = 0;  // 0: no echo frames were captured
    GLuint echo[4] = {0, 0, 0, 0};  // newest first; with fewer frames the oldest repeats
    float echoAge[4] = {0, 0, 0, 0};
    GLuint pre = 0;  // 0 while there is no pre picture
    float preTexel[2] = {0, 0};
    GLuint state = 0;  // 0 while there is no state
    float stateTexel[2] = {0, 0};
    float stateDt = 0.0f;
};

struct Frame {
    const ffglex::ScreenQuad* quad = nullptr;
    const ffglqs::Plugin* effect = nullptr;  // the effect's parameters, for the programs built from its text

    // The host's input and what the context can make.
    ffgl::TextureDescription host{};
    fxsizes::TargetLimit limit{};
    bool hostFills = false;  // the visible picture fills the host's texture

    // Settings and sizes.
    FrameSettings set{};
    MemorySettings memory{};
    int viewport[2] = {0, 0};
    float renderScale = 1.0f;
    fxsizes::InternalSize internal{};
    bool bigFrame = false;
    int fieldHeight = 0;
    bool genericInertia = false;  // the framework displaces the effect by the inertia field
    bool motionStage = false;     // the framework declared the motion parameters

    // Clocks: the host's time and bar phase, the interval the temporal passes smooth over (the
    // previous one until the frame clock has run), the beat clock of the memories and of the
    // main pass (which alone counts the bars).
    double hostTime = 0.0;
    float barPhase = 0.0f;  // the host's
    float interval = 1.0f / 60.0f;
    float beat = 0.0f;
    float beatClock = 0.0f;

    // Slots, in the order the stages fill them.
    EffectFields fields;           // input (stabilised or the host's), mask, motion, physics
    GLuint reveal = 0;             // the motion-reveal trail; 0 when there is none
    const ffglex::RenderTarget* maskField = nullptr;
    bool fieldsRemade = false;     // a field stage remade its targets: the histories start again
    GLuint inertia = 0;            // the prefiltered displacement (big frames), else 0
    GLuint rest = 0;               // the displacement's rest map (frames without the prefilter), else 0
    float restScale[2] = {0.0f, 0.0f};  // uv to rest map tile
    MemorySlots memories;
    // What a stage binds on an effect unit when it runs, given whether it runs this frame or not,
    // so that a program can draw once before it reads such a texture.
    TextureShape unitShapes[kEffectUnitCount];
    int preset = -1;               // the debris material's preset; -1: no debris
    // Where the main pass draws (the debris input or the blit target, as the stage that reads
    // it claimed with claimMainOutput); null: the host's framebuffer.
    const ffglex::RenderTarget* mainOutput = nullptr;
    // Claims the main pass's output for a stage after it, which draws from it; a frame's main
    // output is claimed once (checked in debug builds).
    void claimMainOutput(const ffglex::RenderTarget* target) {
        assert(!mainOutput && "the main output is claimed once a frame");
        mainOutput = target;
    }

    // Set by a stage that cannot run, for a frame that cannot be drawn without it: the pass
    // and the reason, as the frame's refusal names them.
    std::string refusedPass, refusal;
    bool refuse(const char* pass, std::string reason) {
        refusedPass = pass;
        refusal = std::move(reason);
        return false;
    }
};

// The analysis fields' targets: every field stage keeps them at the frame's field height, and a
// frame whose fields cannot be made is refused.
inline bool refuseWithoutFields(Frame& frame) {
    return frame.refuse("fields", "the analysis field targets of " + std::to_string(fxsizes::kFieldWidth) + "x" +
                                      std::to_string(frame.fieldHeight) + " texels could not be made");
}

// What the stages' programs are made from, fixed when the GL context arrives: the effect (its
// parameters and the runtime's program texts), its memory settings and texts, and what
// setupEffect recorded.
struct StageSetup {
    const ffglqs::Plugin* effect = nullptr;
    MemorySettings memory{};
    std::string preText, stateText;
    bool genericInertia = false;
    bool motionStage = false;
};

// The slots of a frame, as bits of what a stage reads and writes of them.
enum Slot : unsigned {
    kSlotInput = 1u << 0,        // the frame's input (the host's, or its stabilised copy)
    kSlotReveal = 1u << 1,       // the motion-reveal trail
    kSlotMask = 1u << 2,         // the mask field
    kSlotMotion = 1u << 3,       // the motion field
    kSlotClock = 1u << 4,        // this frame's interval and beat clocks
    kSlotPhys = 1u << 5,         // the physics field, the inertia prefilter or rest map
    kSlotEcho = 1u << 6,         // the effect's memories: past frames,
    kSlotPre = 1u << 7,          //   its pre picture,
    kSlotState = 1u << 8,        //   its state
    kSlotMainPicture = 1u << 9,  // the main pass's picture, in the output a later stage claimed
    kSlotOutput = 1u << 10,      // the host's framebuffer
};
// What the description of a frame fills before any stage runs: the host's input, and the
// interval of the previous frame (the passes before the clock smooth over it).
constexpr unsigned kSlotsDescribed = kSlotInput | kSlotClock;
struct StageIO {
    unsigned reads = 0;
    unsigned writes = 0;
};

// The face of every stage: prepare for this frame's settings and sizes (false: the stage does
// not run this frame), run on the frame, release every GL object. Stages prepare in the reverse
// of their running order, so a stage knows before it prepares where the stages after it want
// their inputs (debris and the blit claim the main pass's output).
class Stage {
public:
    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    virtual ~Stage() = default;

    // The slots the stage reads and writes when it runs.
    virtual StageIO io() const = 0;
    // Builds the programs made when the GL context arrives; false when one fails.
    virtual bool build(const StageSetup&) { return true; }
    // The texts of every program the stage can build (also those it builds on first need).
    virtual void programTexts(const StageSetup&, fxkit::ProgramTexts&) {}

    virtual bool prepare(Frame& frame) = 0;
    virtual void run(Frame& frame) = 0;
    // Releases what is registered in owned_; stages with more to forget extend it.
    virtual void release() { owned_.releaseAll(); }

protected:
    fxkit::Owned owned_;
};

// What is wrong with stages that run in this order, as their io() says: a slot read before a
// stage wrote it (or the frame's description filled it), or the main picture written more than
// once. Empty when nothing is.
inline std::string stageOrderFault(const std::vector<const Stage*>& stages) {
    unsigned written = kSlotsDescribed;
    for (size_t i = 0; i < stages.size(); ++i) {
        const StageIO io = stages[i]->io();
        if (io.reads & ~written) return "stage " + std::to_string(i) + " reads a slot no stage before it writes";
        if (io.writes & written & kSlotMainPicture) return "stage " + std::to_string(i) + " draws the main picture again";
        written |= io.writes;
    }
    return (written & kSlotMainPicture) ? "" : "no stage draws the main picture";
}

}  // namespace fxpass
