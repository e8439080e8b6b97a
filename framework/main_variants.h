// Specialised copies of the effect's main program. A parameter that switches a stage (the relief
// look, the volume light, the motion reveal, the inertia displacement) still costs its code
// behind a uniform `if` on many GPUs and on software rasterisers. A variant is the same program
// text with every such switch that is at exactly 0 fixed as the constant 0.0, so the compiler
// drops the stage; the picture is the same as the general program's, bit for bit. The same goes
// for an input that needs no holding to its visible picture (kInputFills).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gl/shader_program.h"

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
    // waits for it. The first pick of a key starts its build; later frames take its next step
    // (see ShaderProgram::poll), and once it is linked the frame's main pass draws it into one
    // pixel before its own draw (warmPending), so the rasteriser's first-draw compile is paid
    // before the variant replaces the general program.
    ffglex::ShaderProgram* pick(const ffglqs::Plugin& plugin, bool inputFills);

    // Draws the linked, not yet drawn variant of this frame's key into one pixel of the bound
    // target, with the texture units of `drawing` (the program the frame draws with, bound),
    // then binds `drawing` again. The frame's draw covers that pixel. No-op when none waits.
    void warmPending(const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad);

    void release();

private:
    enum class Stage { Building, Linked, Ready, Failed };
    struct Variant {
        uint32_t key = 0;
        ffglex::ShaderProgram program;
        Stage stage = Stage::Building;
    };
    void advance(Variant& v);

    std::vector<std::string> switches_;
    std::vector<Variant> variants_;
    uint32_t frameKey_ = 0;
};
