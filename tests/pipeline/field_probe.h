// The field probe: a test effect derived from FXBase that shows the framework's internal
// fields and memories as colours. Its configuration (shader text and the settings an effect
// may change before setupEffect) is process-wide and is read by the next instance that is
// constructed, so a test sets it, drops the prototype (code 2) and then creates an instance.
#pragma once

#include <cstddef>
#include <string>

extern "C" {

struct QkFieldProbeConfig {
    const char* shader;        // effect text; copied by qkFieldProbeConfigure
    int make3D;                // setupEffect's make3D
    int defaultScope;          // setupEffect's defaultScope
    int preEnabled;
    float preScale;
    double preMaxPixels;
    int preFixedWidth;         // 0: no fixed pre size
    int preFixedHeight;
    int stateEnabled;
    int statePasses;
    int echoCount;
    float echoScale;
    float echoDelayDefault;
    float delayParam;          // below 0: no "Delay" parameter; otherwise its default value
};

using QkFieldProbeConfigureFn = void (*)(const QkFieldProbeConfig* config);
// Entries of the shared target pool (all contexts).
using QkFieldProbePooledTargetsFn = size_t (*)();
}

namespace fieldprobe {

// What the probe text below writes, chosen by its "Show" parameter.
enum Show : int {
    kMask = 0,         // field(uv)
    kMotion = 1,       // motionAt(uv)
    kPhysics = 2,      // (bodyVel(uv), inertiaD(uv))
    kState = 3,        // stateCell(uv): (passes, stateDt, sum of stateIter, beatClock) from the state pass
    kStateUniforms = 4,// (stateDt, 1 / stateTexel, beatClock)
    kPre = 5,          // preCell(uv): (resolution, 1 / preTexel) from the pre pass
    kPreUniforms = 6,  // (1 / preTexel, resolution)
    kEchoAge = 7,      // echoAge
    kEchoRed = 8,      // red of echoAt(0..3, uv)
    kFieldInfo = 9,    // (echoCount, 1 / fieldTexel, beatClock)
    kInput = 10,       // srcPM(uv)
    kResolution8 = 11, // (resolution / 255, 0, 1): survives an 8-bit target
    kChecker = 12,     // 0 / 1 checker at the drawn target's pixel frequency
    kGreen = 13,       // opaque green
    kNonFinite = 14,   // non-finite texels of mask, motion and physics fields found by this pixel's share
    kBeats = 15,       // (beatClock seen by the state pass, beatClock of the main pass, 0, 1)
};

// The probe text: every accessor the fields offer, selected by "Show". It mentions bodyVel and
// inertiaD, so the framework's generic inertia is off for it.
constexpr const char* kProbeText = R"GLSL(
// state: counts passes, keeps the last stateDt, sums stateIter, keeps beatClock
vec4 fxState(vec2 uv)
{
    vec4 s = stateCell(uv);
    return vec4(s.r + 1.0, stateDt, s.b + float(stateIter), beatClock);
}

// pre: the size it is drawn at
vec4 fxPre(vec2 uv)
{
#ifdef PROBE_PRE_FINE
    return vec4(1.0 + 1.0 / 4096.0, -2.5, 70000.0, -70000.0);
#else
    return vec4(resolution, 1.0 / preTexel);
#endif
}

bool probeBad(float x)
{
    return (floatBitsToUint(x) & 0x7F800000u) == 0x7F800000u;
}

// Counts the texels start, start + stride, ... of a texture that hold a NaN or infinity.
// llvmpipe stops the loops of one invocation after about 65535 iterations in all, so each
// iteration checks sixteen texels.
float probeBadAt(sampler2D t, ivec2 size, int i)
{
    if (i >= size.x * size.y) return 0.0;
    vec4 v = texelFetch(t, ivec2(i % size.x, i / size.x), 0);
    return (probeBad(v.x) || probeBad(v.y) || probeBad(v.z) || probeBad(v.w)) ? 1.0 : 0.0;
}

#define PROBE_AT(k) probeBadAt(t, size, i + (k) * stride)
float probeScan(sampler2D t, int start, int stride)
{
    ivec2 size = textureSize(t, 0);
    int n = size.x * size.y;
    float bad = 0.0;
    for (int i = start; i < n; i += 16 * stride) {
        bad += PROBE_AT(0) + PROBE_AT(1) + PROBE_AT(2) + PROBE_AT(3) + PROBE_AT(4) + PROBE_AT(5) + PROBE_AT(6)
             + PROBE_AT(7) + PROBE_AT(8) + PROBE_AT(9) + PROBE_AT(10) + PROBE_AT(11) + PROBE_AT(12)
             + PROBE_AT(13) + PROBE_AT(14) + PROBE_AT(15);
    }
    return bad;
}

void main()
{
    vec2 uv = i_uv / maxUV;
    int show = int(Show + 0.5);
    vec4 c = vec4(0.0);
    if (show == 0) c = field(uv);
    else if (show == 1) c = motionAt(uv);
    else if (show == 2) c = vec4(bodyVel(uv), inertiaD(uv));
    else if (show == 3) c = stateCell(uv);
    else if (show == 4) c = vec4(stateDt, 1.0 / stateTexel, beatClock);
    else if (show == 5) c = preCell(uv);
    else if (show == 6) c = vec4(1.0 / preTexel, resolution);
    else if (show == 7) c = echoAge;
    else if (show == 8) c = vec4(echoAt(0, uv).r, echoAt(1, uv).r, echoAt(2, uv).r, echoAt(3, uv).r);
    else if (show == 9) c = vec4(float(echoCount), 1.0 / fieldTexel, beatClock);
    else if (show == 10) c = srcPM(uv);
    else if (show == 11) c = vec4(resolution / 255.0, 0.0, 1.0);
    else if (show == 12) c = vec4(vec3(mod(floor(gl_FragCoord.x) + floor(gl_FragCoord.y), 2.0)), 1.0);
    else if (show == 13) c = vec4(0.0, 1.0, 0.0, 1.0);
    else if (show == 15) c = vec4(stateCell(uv).a, beatClock, 0.0, 1.0);
    else if (show == 14) {
        int stride = int(resolution.x * resolution.y);
        int start = int(floor(gl_FragCoord.y) * resolution.x + floor(gl_FragCoord.x));
        c = vec4(probeScan(maskField, start, stride), probeScan(motionField, start, stride),
                 probeScan(physField, start, stride), 1.0);
    }
    fragColor = c;
}
)GLSL";

// Prepended to kProbeText: the pre pass writes values only a 32-bit float target keeps.
constexpr const char* kPreFine = "#define PROBE_PRE_FINE 1\n";

// A plain passthrough: generic inertia stays on for it.
constexpr const char* kPassthroughText = R"GLSL(
void main()
{
    fragColor = texture(inputTexture, i_uv);
}
)GLSL";

}  // namespace fieldprobe

namespace fieldprobe {

// The probe's configuration on the C++ side; defaults are the framework's.
struct Setup {
    std::string shader = kProbeText;
    int make3D = 0;
    int defaultScope = 2;
    bool preEnabled = false;
    float preScale = 0.5f;
    double preMaxPixels = 1036800.0;
    int preFixed[2] = {0, 0};
    bool stateEnabled = false;
    int statePasses = 1;
    int echoCount = 0;
    float echoScale = 0.5f;
    float echoDelayDefault = 0.1f;
    float delayParam = -1.0f;
};

// The C form handed across the library boundary; its shader points into `s`.
inline QkFieldProbeConfig toConfig(const Setup& s) {
    QkFieldProbeConfig c{};
    c.shader = s.shader.c_str();
    c.make3D = s.make3D;
    c.defaultScope = s.defaultScope;
    c.preEnabled = s.preEnabled;
    c.preScale = s.preScale;
    c.preMaxPixels = s.preMaxPixels;
    c.preFixedWidth = s.preFixed[0];
    c.preFixedHeight = s.preFixed[1];
    c.stateEnabled = s.stateEnabled;
    c.statePasses = s.statePasses;
    c.echoCount = s.echoCount;
    c.echoScale = s.echoScale;
    c.echoDelayDefault = s.echoDelayDefault;
    c.delayParam = s.delayParam;
    return c;
}

inline Setup fromConfig(const QkFieldProbeConfig& c) {
    Setup s;
    s.shader = c.shader ? c.shader : "";
    s.make3D = c.make3D;
    s.defaultScope = c.defaultScope;
    s.preEnabled = c.preEnabled != 0;
    s.preScale = c.preScale;
    s.preMaxPixels = c.preMaxPixels;
    s.preFixed[0] = c.preFixedWidth;
    s.preFixed[1] = c.preFixedHeight;
    s.stateEnabled = c.stateEnabled != 0;
    s.statePasses = c.statePasses;
    s.echoCount = c.echoCount;
    s.echoScale = c.echoScale;
    s.echoDelayDefault = c.echoDelayDefault;
    s.delayParam = c.delayParam;
    return s;
}

}  // namespace fieldprobe
