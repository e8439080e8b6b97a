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

    // The variant for the parameters' current values and the frame's input, built on first use;
    // null when nothing is fixed or the variant did not build (the general program draws then).
    ffglex::ShaderProgram* pick(const ffglqs::Plugin& plugin, bool inputFills);

    void release();

private:
    struct Variant {
        uint32_t key = 0;
        ffglex::ShaderProgram program;
    };
    std::vector<std::string> switches_;
    std::vector<Variant> variants_;
};
