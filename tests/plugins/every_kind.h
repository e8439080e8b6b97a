// A parameter of every kind, in the probe plug-in's order (its Index enum in probe_effect.h);
// shared by the probe and the runtime's logic tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/plugin.h"

namespace qkprobe {

// Declares the parameters in a fixed sequence, so each one's host index is its position here. The
// probe's Index enum and the runtime tests' hard-coded indices (Wide 0, Caption 6, Clip 7) depend
// on it, and inserting or moving a line shifts every later index.
inline void declareEveryKind(ffglqs::Plugin& p) {
    using namespace ffglqs;
    p.declareParam(std::make_shared<ParamRange>("Wide", 1.5f, Range{0.0f, 2.0f}));
    p.declareParam(std::make_shared<ParamRange>("Unit", 0.6f, Range{0.0f, 1.0f}));
    p.declareParam(std::make_shared<ParamOption>(
        "Pick", std::vector<ParamOption::Element>{{"A", 0.0f}, {"B", 0.0f}, {"C", 0.0f}}, 1));
    p.declareParam(std::make_shared<ParamBool>("Flag", false));
    p.declareParam(std::make_shared<ParamEvent>("Pulse"));
    p.declareParam(std::make_shared<ParamTrigger>("Kick"));
    p.declareParam(std::make_shared<ParamText>("Caption", "hello"));
    p.declareParam(std::make_shared<ParamFile>("Clip", std::vector<std::string>{"mov", "mp4"}, "clip.mov"));
    // An unbroken red, green, blue run like this one composes into a single vec3 uniform named
    // after the red member, Tint.
    p.declareParam(std::make_shared<Param>("Tint", ffgl::kTypeRed));
    p.declareParam(std::make_shared<Param>("Tint_G", ffgl::kTypeGreen));
    p.declareParam(std::make_shared<Param>("Tint_B", ffgl::kTypeBlue));
    // Hue, saturation, brightness and alpha in this order compose into one vec4 uniform named
    // Shade.
    p.declareParam(std::make_shared<Param>("Shade", ffgl::kTypeHue));
    p.declareParam(std::make_shared<Param>("Shade_S", ffgl::kTypeSaturation));
    p.declareParam(std::make_shared<Param>("Shade_V", ffgl::kTypeBrightness));
    p.declareParam(std::make_shared<Param>("Shade_A", ffgl::kTypeAlpha));
    // A buffer parameter gets a record but no uniform in the composed source.
    p.declareParam(std::make_shared<ParamFFT>("Spectrum", 4));
    // A red with no green and blue after it stays a single float uniform.
    p.declareParam(std::make_shared<Param>("Lone", ffgl::kTypeRed));
    p.declareParam(std::make_shared<ParamRange>("After", 0.25f, Range{0.0f, 1.0f}));
}

}  // namespace qkprobe
