// One frame of the pipeline: its settings and sizes, read once at the top of the frame, and the
// slots every stage reads and fills for the stages after it. Stages never call each other; they
// meet only here.
#pragma once

#include <GL/glew.h>

#include <string>
#include <utility>

#include "abi/ffgl.h"
#include "gl/render_target.h"
#include "passkit/owned.h"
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
    // it claimed); null: the host's framebuffer.
    const ffglex::RenderTarget* mainOutput = nullptr;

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

    virtual bool prepare(Frame& frame) = 0;
    virtual void run(Frame& frame) = 0;
    // Releases what is registered in owned_; stages with more to forget extend it.
    virtual void release() { owned_.releaseAll(); }

protected:
    fxkit::Owned owned_;
};

}  // namespace fxpass
