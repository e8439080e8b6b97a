// The probe effect (see probe_effect.h). Its fragment body shows one group of uniforms at a time
// as the output colour, so a test reading the pixels back sees exactly what was uploaded. Hook
// calls are written to a process-wide log that the tests read through an extra export.
#include "plugins/every_kind.h"
#include "plugins/probe_effect.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gl/shader_program.h"
#include "host/plugin_entry.h"
#include "runtime/plugin.h"

namespace {

using namespace qkprobe;
using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::FFResult;

// Read when an instance is constructed and again inside hooks at call time, so changing the flags
// also changes how already-made instances answer onGLReady, onConnect, onDisconnect and
// storeNumber.
unsigned gFlags = 0;
// Shared by every instance in the process and emptied only by qkProbeClearLog, so tests clear it
// before the steps they inspect.
std::string gLog;

void note(const std::string& line) {
    gLog += line;
    gLog += '\n';
}

// The mode rounds Show to the nearest integer, so Show 2.6 gives int(3.1) = 3, the events row. Any
// mode of 7 or more falls through to the input texture. Caption and Clip can be added because text
// and file parameters compose as float uniforms.
const char kBody[] = R"(
void main()
{
    int mode = int(Show + 0.5);
    vec4 c = vec4(0.0);
    if (mode == 0) c = vec4(Wide, Unit, Pick, Flag ? 1.0 : 0.0);
    else if (mode == 1) c = vec4(Tint, Lone);
    else if (mode == 2) c = Shade;
    else if (mode == 3) c = vec4(Pulse ? 1.0 : 0.0, Kick ? 1.0 : 0.0, After, Caption + Clip);
    else if (mode == 4) c = vec4(time, deltaTime, float(frame), bpm);
    else if (mode == 5) c = vec4(resolution, phase, 1.0);
    else if (mode == 6) c = vec4(i_uv, 0.0, 1.0);
    else c = texture(inputTexture, i_uv);
    fragColor = c;
}
)";

// Fails to compile because it reads an identifier that is never declared.
const char kBrokenBodyText[] = "void main() { fragColor = vec4(probeUndeclared); }\n";
// Compiles because the function is declared, but cannot link because it is never defined.
const char kUnlinkableBodyText[] = "vec4 probeMissing();\nvoid main() { fragColor = probeMissing(); }\n";

class ProbeEffect : public ffglqs::Effect {
public:
    ProbeEffect() {
        using namespace ffglqs;
        qkprobe::declareEveryKind(*this);
        declareParam(std::make_shared<ParamRange>("Show", 0.0f, Range{0.0f, 8.0f}));

        // Gives each parameter a display name with underscores shown as spaces, so "Tint_G"
        // becomes "Tint G". These calls pass false, while the calls under kRaiseEvents pass true.
        for (auto& r : records()) {
            std::string shown = r.name;
            for (char& ch : shown)
                if (ch == '_') ch = ' ';
            setDisplayName(r.id, shown, false);
        }
        records()[kTint].group = kTintGroup;

        // Leaves exactly one visibility event (Pick), one display-name event (Unit) and both kinds
        // on Kick pending; setting unchanged values adds nothing.
        if (gFlags & kRaiseEvents) {
            setDisplayName(kUnit, "Unit Renamed", true);  // display name changed: 0x2
            setDisplayName(kWide, "Wide", true);          // same text: nothing
            setVisible(kPick, false, true);               // visibility changed: 0x1
            setVisible(kFlag, true, true);                // unchanged: nothing
            raiseEvents(kKick, ffgl::kEventVisibility | ffgl::kEventDisplayName);
        }

        // When both body flags are set, the broken body wins.
        if (gFlags & kBrokenBody)
            setFragmentBody(kBrokenBodyText);
        else if (gFlags & kUnlinkableBody)
            setFragmentBody(kUnlinkableBodyText);
        else
            setFragmentBody(kBody);
        note("construct");
    }

    ~ProbeEffect() override { note("destruct"); }

    FFResult onGLReady() override {
        note("ready");
        return (gFlags & kFailGLReady) ? FF_FAIL : FF_SUCCESS;
    }

    void onGLRelease() override { note("release"); }

    FFResult onConnect() override {
        note("connect");
        return (gFlags & kFailConnect) ? FF_FAIL : FF_SUCCESS;
    }

    // Records whether the main program still exists as a GL object when the host disconnects, so
    // tests can check when the program is deleted relative to this hook.
    FFResult onDisconnect() override {
        const GLuint program = mainProgram_.program();
        const bool alive = program != 0 && glIsProgram(program) == GL_TRUE;
        note(alive ? "disconnect program=alive" : "disconnect program=gone");
        return (gFlags & kFailDisconnect) ? FF_FAIL : FF_SUCCESS;
    }

    void beforeEventPoll() override { note("poll"); }

    FFResult storeNumber(uint32_t index, float value) override {
        if (gFlags & kRefuseNumbers) return FF_FAIL;
        return Effect::storeNumber(index, value);
    }

    // Logs the trigger's value as seen at draw time, before the base class draws.
    FFResult draw(const ffgl::FrameInput* input) override {
        char line[64];
        std::snprintf(line, sizeof line, "draw kick=%g", static_cast<double>(params()[kKick]->get()));
        note(line);
        return Effect::draw(input);
    }
};

}  // namespace

// Uses nothrow new so that an allocation failure comes back as FF_FAIL instead of an exception
// crossing the library boundary.
ffgl::FFResult createPluginInstance(CFFGLPlugin** out) {
    if (!out) return FF_FAIL;
    *out = new (std::nothrow) ProbeEffect();
    return *out ? FF_SUCCESS : FF_FAIL;
}

extern "C" {

__attribute__((visibility("default"))) void qkProbeConfigure(unsigned flags) { gFlags = flags; }

// The pointer stays valid only until the next note or clear changes gLog.
__attribute__((visibility("default"))) const char* qkProbeLog() { return gLog.c_str(); }

__attribute__((visibility("default"))) void qkProbeClearLog() { gLog.clear(); }

__attribute__((visibility("default"))) size_t qkProbeCacheSize() { return ffglex::programCacheSize(); }

}  // extern "C"
