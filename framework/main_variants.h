// Specialised copies of the effect's main program. A parameter that switches a stage (the relief
// look, the volume light, the motion reveal, the inertia displacement) still costs its code
// behind a uniform `if` on many GPUs and on software rasterisers. A variant is the same program
// text with every such switch that is at exactly 0 fixed as the constant 0.0, so the compiler
// drops the stage; the picture is the same as the general program's, bit for bit. The same goes
// for an input that needs no holding to its visible picture (kInputFills).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gl/shader_program.h"
#include "passkit/work_ahead.h"
#include "pipeline/effect_inputs.h"

namespace ffglqs {
class Plugin;
}
namespace ffglex {
class ScreenQuad;
}

class MainVariants {
public:
    // The names of the switch parameters, in key order (names the plug-in does not declare are
    // never fixed).
    explicit MainVariants(std::vector<std::string> switches) : switches_(std::move(switches)) {}
    void addSwitch(const std::string& name) { switches_.push_back(name); }

    // Key bit of a frame whose input fills its texture and whose sampling repeats the edge
    // texels: the program reads the input without holding the points to the picture, which
    // gives the same values (FX_INPUT_FILLS).
    static constexpr uint32_t kInputFills = 1u << 31;

    // The key of the parameters' current values: bit i when switch i is declared and exactly 0.
    uint32_t keyFor(const ffglqs::Plugin& plugin) const;

    // The text that fixes the switches of a key, put in front of the program body.
    std::string definesFor(uint32_t key) const;

    // The variant for the parameters' current values and the frame's input; null while it is
    // not ready (the general program draws the same pixels then), when nothing is fixed or when
    // it did not build. A variant is ready when it is linked and has drawn once: a frame never
    // waits for it (but an instance's first frame with the work ahead on, whose variant is built
    // at once: see workAhead). The first pick of a key starts its build; later frames take its
    // next step (see ShaderProgram::poll), and once it is linked the frame's main pass draws it
    // into one pixel before its own draw (warmPending), so the rasteriser's first-draw compile
    // is paid before the variant replaces the general program.
    ffglex::ShaderProgram* pick(const ffglqs::Plugin& plugin, bool inputFills);

    // Draws the linked, not yet drawn variant of this frame's key into one pixel of the bound
    // target, with the texture units of `drawing` (the program the frame draws with, bound),
    // then binds `drawing` again. The frame's draw covers that pixel. No-op when none waits.
    //
    // `bound` has a bit for every effect unit the frame bound a texture on; on another unit a
    // sampler of the variant reads a stand-in of `shapes` (see warm()).
    struct FrameTextures {
        unsigned bound = 0;
        const fxpass::TextureShape* shapes = nullptr;  // fxpass::kEffectUnitCount of them
    };
    void warmPending(const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad, const FrameTextures& frame);

    // The work ahead, in an instance's first frames: once its look has drawn a few frames, the
    // variants one switch away from it (the looks a performer reaches with one move) are built
    // and drawn once, one step a frame (a compile, a link, a first draw into one pixel as
    // warmPending draws), so such a flip finds its variant ready. Off by default.
    void setWorkAhead(bool on) { aheadOn_ = on; }
    // One step of it, after warmPending, in the same state (the frame's target and textures bound,
    // `drawing` in use). No-op while the frame's own variant is under way.
    // `general` is the general program, which an instance's first frame leaves undrawn when
    // the work ahead is on (the frame's variant is built at once and draws it) and which the
    // work ahead draws once first.
    void workAhead(const ffglqs::Plugin& plugin, const ffglex::ShaderProgram& general,
                   const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad, const FrameTextures& frame);

    void release();

private:
    enum class Stage { Building, Linked, Ready, Failed };
    struct Variant {
        uint32_t key = 0;
        ffglex::ShaderProgram program;
        Stage stage = Stage::Building;
    };
    void advance(Variant& v);
    ffglex::ShaderProgram* pickFor(const ffglqs::Plugin& plugin, uint32_t key);
    Variant* find(uint32_t key);
    // Starts the build of a key's variant (ready at once when another instance built it).
    Variant* startBuild(const ffglqs::Plugin& plugin, uint32_t key);
    Variant& add(uint32_t key);
    std::string fragmentFor(const ffglqs::Plugin& plugin, uint32_t key) const;
    // Builds a key's variant and waits for it.
    Variant* buildNow(const ffglqs::Plugin& plugin, uint32_t key);
    // The variant's first draw, into one pixel of the bound target, reading the frame's textures
    // and, on a unit the frame left empty that one of its samplers reads, a stand-in of a few
    // texels shaped like the texture a stage will bind there: the rasteriser compiles for the
    // formats and sampling it sees.
    void warm(Variant& v, const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad,
              const FrameTextures& frame);
    void draw(GLuint program, const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad,
              const FrameTextures& frame);

    std::vector<std::string> switches_;
    std::deque<Variant> variants_;  // a deque: a variant stays where it is while others are added
    uint32_t frameKey_ = 0;
    int keyFrames_ = 0;       // frames the frame's key has drawn in a row
    bool aheadOn_ = false;
    // The work ahead's schedule (calm frames: frames the look has drawn in a row), and the key
    // whose neighbours it builds.
    fxkit::WorkAhead workAhead_;
    uint32_t aheadKey_ = 0;
    bool firstPick_ = true;     // no frame has picked yet
    bool generalCold_ = false;  // the general program has not drawn yet
};
