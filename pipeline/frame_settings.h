// The parameters the frame pipeline reads, looked up once at the top of a frame. A parameter
// the effect does not have reads as its fallback; where two passes fall back differently for
// the same name, each has its own row.
#pragma once

namespace ffglqs {
class Plugin;
}

namespace fxpass {

struct FrameSettings {
    float maskSource;   // mask mode: 0 alpha matte, 1 luma key
    float scope;        // below 0.5 "Full Frame"; missing counts as "Person"
    float lumaKey;
    float renderScale;  // option index; 0 (and missing) is automatic
    float edgeSmooth;   // stabilisation strength of the input and the mask
    float motionMode;
    float motion;
    float revealSens;   // the reveal pass's reading of "Motion_Sens"
    float revealDecay;
    float motionSens;   // the motion pass's reading of "Motion_Sens"
    float motionDecay;
    float inertia;
    float delay;        // echo capture interval; NaN when the effect has no "Delay"
    float debris;
    float collide;
    float ground;
    float material;

    bool personScope() const { return scope >= 0.5f; }
    // 0 alpha matte, 1 luma key, 2 full frame.
    float maskMode() const { return personScope() ? maskSource : 2.0f; }
};

FrameSettings readFrameSettings(const ffglqs::Plugin& plugin);

// The effect's memory settings, as it fixed them before the framework set it up.
struct MemorySettings {
    int echoCount;
    float echoScale;
    float echoDelayDefault;
    bool preEnabled;
    float preScale;
    double preMaxPixels;
    int preFixedSize[2];
    bool stateEnabled;
    float stateScale;
    int statePasses;
};

}  // namespace fxpass
