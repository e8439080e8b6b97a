// The probe effect: a test plug-in that declares a parameter of every kind and shows the
// uniforms it receives as colours. Shared between the plug-in and the tests that drive it.
#pragma once

#include <cstddef>

namespace qkprobe {

// Host indices of the probe's parameters, in declaration order.
enum Index : unsigned {
    kWide = 0,      // ranged 0..2, value 1.5
    kUnit = 1,      // ranged 0..1, value 0.6
    kPick = 2,      // option "A", "B", "C", initial index 1
    kFlag = 3,      // boolean, false
    kPulse = 4,     // event
    kKick = 5,      // trigger
    kCaption = 6,   // text "hello"
    kClip = 7,      // file "clip.mov", extensions "mov", "mp4"
    kTint = 8,      // red   } one vec3 "Tint"
    kTintG = 9,     // green }
    kTintB = 10,    // blue  }
    kShade = 11,    // hue        } one vec4 "Shade"
    kShadeS = 12,   // saturation }
    kShadeV = 13,   // brightness }
    kShadeA = 14,   // alpha      }
    kSpectrum = 15, // buffer (audio spectrum, 4 bins)
    kLone = 16,     // red without green and blue after it
    kAfter = 17,    // ranged 0..1, value 0.25
    kShow = 18,     // ranged 0..8, value 0: which uniforms the body shows (Show below)
    kParamCount = 19,
};

// What the body writes, selected by the "Show" parameter.
enum Show : int {
    kShowNumbers = 0,   // (Wide, Unit, Pick, Flag)
    kShowTint = 1,      // (Tint.rgb, Lone)
    kShowShade = 2,     // Shade
    kShowEvents = 3,    // (Pulse, Kick, After, Caption + Clip)
    kShowClock = 4,     // (time, deltaTime, frame, bpm)
    kShowViewport = 5,  // (resolution, phase, 1)
    kShowCoords = 6,    // (i_uv, 0, 1)
    kShowInput = 7,     // the input texture at i_uv
};

// Construction options, set through qkProbeConfigure before an instance is made.
enum Flags : unsigned {
    kRaiseEvents = 1u << 0,      // the constructor leaves events pending (see probe_effect.cpp)
    kBrokenBody = 1u << 1,       // the fragment body does not compile
    kUnlinkableBody = 1u << 2,   // the fragment body compiles but does not link
    kFailGLReady = 1u << 3,      // onGLReady answers FF_FAIL
    kFailConnect = 1u << 4,      // onConnect answers FF_FAIL
    kFailDisconnect = 1u << 5,   // onDisconnect answers FF_FAIL
    kRefuseNumbers = 1u << 6,    // storeNumber answers FF_FAIL
};

// Text given to the one parameter that belongs to a group.
constexpr const char* kTintGroup = "Colour";

}  // namespace qkprobe

// Exports of the probe library besides plugMain and SetLogCallback.
extern "C" {
using QkProbeConfigureFn = void (*)(unsigned flags);
// Hook calls and other observations, one per line, since the last clear.
using QkProbeLogFn = const char* (*)();
using QkProbeClearLogFn = void (*)();
// Number of entries in the process-wide program cache.
using QkProbeCacheSizeFn = size_t (*)();
}
