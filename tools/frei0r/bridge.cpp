/*
 * A process-wide bridge that lets a frei0r host run the FreeFrame GL plug-in. It finds the plug-in
 * file, first from an environment variable and then from paths next to this library, and loads it.
 * It then builds a private OpenGL context holding two conversion programs and a keeper instance,
 * and turns the plug-in's parameter map into frei0r slots plus a frame-rate string slot. init and
 * deinit count users under initMutex_, loading on the first call and releasing on the last; a
 * failed load is reported once. GL work is serialised by glMutex_, which Use holds while the
 * bridge's context is current, restoring the host's context when it ends.
 */
#include "bridge.h"

#include <GL/glew.h>
#include <dlfcn.h>
#include <frei0r.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fxhost/program.h"
#include "glsl/frei0r_premultiply.h"
#include "glsl/frei0r_quad.h"
#include "glsl/frei0r_unpremultiply.h"

#ifndef QKFREI0R_INSTALLED_PLUGIN
// Relative to the folder of this library; findPlugin tries it as the second candidate.
#define QKFREI0R_INSTALLED_PLUGIN "../freeframe/QorKandorvale.so"
#endif
#ifndef QKFREI0R_PLUGIN_FILE
#define QKFREI0R_PLUGIN_FILE "QorKandorvale.so"
#endif

namespace qkfrei0r {
namespace {

// True only when stat succeeds and the path is a regular file, so directories, missing paths and
// dangling links all answer false.
bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of this library, as the host loaded it.
std::string ownFolder() {
    // dladdr on the address of findPlugin names the shared object holding this code; if that fails
    // or gives no name, or the path has no slash, the folder is ".". For "/usr/lib/frei0r-1/qk.so"
    // the answer is "/usr/lib/frei0r-1".
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&findPlugin), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Pairs the shared quad vertex shader with the given fragment shader, points the sampler "frame"
// at texture unit 0 once, and leaves program 0 bound; answers 0 when linking fails.
unsigned link(const char* fragment, std::string& log) {
    const unsigned program = fxhost::linkProgram(glsl::frei0r_quad, fragment, log);
    if (!program) return 0;
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "frame"), 0);
    glUseProgram(0);
    return program;
}

}  // namespace

const char kFrameRateName[] = "Frame Rate";

// Accepts a decimal or "numerator/denominator" followed only by spaces; the rate must be finite,
// above 0 and at most 1000. "30000/1001" gives 29.97002997...; "30/", "1/0", "0" and "2000" are
// rejected. On rejection, rate is left unchanged.
bool parseFrameRate(const std::string& text, double& rate) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin) return false;
    if (*end == '/') {
        const char* denominatorText = end + 1;
        const double denominator = std::strtod(denominatorText, &end);
        if (end == denominatorText || !(denominator > 0.0)) return false;
        value /= denominator;
    }
    while (*end == ' ') ++end;
    if (*end != '\0' || !std::isfinite(value) || !(value > 0.0) || value > 1000.0) return false;
    rate = value;
    return true;
}

// Rejects NaN, infinities, negative times and times of 1e9 seconds or more.
bool isHostTime(double seconds) { return std::isfinite(seconds) && seconds >= 0.0 && seconds < 1e9; }

// Switch and Event become frei0r booleans; Option, Text and Tempo become strings; every other kind
// becomes a double.
int frei0rType(hostparams::Kind kind) {
    switch (kind) {
    case hostparams::Kind::Switch:
    case hostparams::Kind::Event: return F0R_PARAM_BOOL;
    case hostparams::Kind::Option:
    case hostparams::Kind::Text:
    // The tempo in its own units ("128"): hosts hold frei0r doubles to 0..1 (GStreamer's bridge
    // clamps its properties so), and a tempo of 0.128 would be nobody's way to write it.
    case hostparams::Kind::Tempo: return F0R_PARAM_STRING;
    default: return F0R_PARAM_DOUBLE;
    }
}

// A non-empty FX_FREI0R_PLUGIN is the only candidate: it is answered when it is a regular file and
// otherwise yields "", with no other path tried. Without it, four paths around ownFolder are tried
// in order, then the build path if one is defined. Every path looked at is appended to tried,
// which load turns into its error message.
std::string findPlugin(std::vector<std::string>* tried) {
    if (const char* chosen = std::getenv("FX_FREI0R_PLUGIN"); chosen && *chosen) {
        if (tried) tried->push_back(chosen);
        return isFile(chosen) ? std::string(chosen) : std::string();
    }
    const std::string dir = ownFolder();
    const std::string file = QKFREI0R_PLUGIN_FILE;
    for (const std::string& candidate : {dir + "/" + file, dir + "/" QKFREI0R_INSTALLED_PLUGIN,
                                         dir + "/../" + file, dir + "/../../" + file}) {
        if (tried) tried->push_back(candidate);
        if (isFile(candidate)) {
            // realpath needs a buffer of PATH_MAX; if it fails, the unresolved candidate is
            // answered instead.
            char resolved[PATH_MAX];
            return realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
        }
    }
#ifdef QKFREI0R_BUILD_PLUGIN
    if (tried) tried->push_back(QKFREI0R_BUILD_PLUGIN);
    if (isFile(QKFREI0R_BUILD_PLUGIN)) return QKFREI0R_BUILD_PLUGIN;
#endif
    return "";
}

Bridge& Bridge::get() {
    // Never destroyed: hosts may call into the library while the process exits.
    static Bridge* bridge = new Bridge;
    return *bridge;
}

// Each key prints at most once per process; said_ is searched linearly under sayMutex_.
void Bridge::sayOnce(const std::string& key, const std::string& message) {
    std::lock_guard<std::mutex> lock(sayMutex_);
    if (std::find(said_.begin(), said_.end(), key) != said_.end()) return;
    said_.push_back(key);
    std::fprintf(stderr, "Qor Kandorvale (frei0r): %s\n", message.c_str());
}

// users_ counts every call, failed ones included, so deinit stays paired. Only the first call
// loads; later calls answer the stored ready_ without retrying a failed load.
bool Bridge::init() {
    std::lock_guard<std::mutex> lock(initMutex_);
    if (users_++ > 0) return ready_;
    ready_ = load();
    if (!ready_) sayOnce("init", error_ + "; frames pass through unchanged");
    return ready_;
}

// A deinit with no users left is ignored; release runs only when the count falls to zero.
void Bridge::deinit() {
    std::lock_guard<std::mutex> lock(initMutex_);
    if (users_ == 0 || --users_ > 0) return;
    release();
}

// The steps run in order: plug-in file, plug-in information, context, programs, keeper instance.
// Each failure undoes what the earlier steps made. setenv is called with overwrite 0, so a value
// the user already set wins.
bool Bridge::load() {
    error_.clear();
    // The effect's clock follows the host's time (the time argument of every frame).
    setenv("FX_DEMO_CLOCK", "1", 0);

    std::vector<std::string> tried;
    pluginPath_ = findPlugin(&tried);
    if (pluginPath_.empty()) {
        error_ = "the FreeFrame GL plug-in was not found (looked at";
        for (const std::string& path : tried) error_ += " " + path;
        error_ += ")";
        return false;
    }
    if (!plugin_.load(pluginPath_)) {
        error_ = "cannot load '" + pluginPath_ + "': " + plugin_.error();
        return false;
    }
    fxhost::PluginInfo info;
    if (!plugin_.info(info)) {
        error_ = "'" + pluginPath_ + "' answers no plug-in information";
        plugin_.unload();
        return false;
    }
    // The plug-in's own words, else what the project says of its own plug-in.
    explanation_ = info.about.empty() ? info.description : info.about;
    if (!info.description.empty() && info.description != explanation_) explanation_ += " " + info.description;
    if (explanation_.empty()) explanation_ = hostparams::knownDescription(info.id);
    if (explanation_.empty()) explanation_ = "The FreeFrame GL plug-in " + info.name + " (" + info.id + ")";
    major_ = static_cast<int>(info.versionMajor);
    minor_ = static_cast<int>(info.versionMinor);

    std::lock_guard<std::mutex> gl(glMutex_);
    HostContext host;
    if (!context_.create(false)) {
        error_ = "no OpenGL context: " + context_.error();
        plugin_.unload();
        return false;
    }
    // This is the texture limit of the bridge's own context, queried while that context is
    // current.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    std::string failure;
    if (!makePrograms()) {
        failure = error_;
    } else if (!keeper_.create(plugin_, 16, 16)) {
        failure = "the plug-in made no instance in the filter's OpenGL context (" + context_.version() +
                  "): " + keeper_.error();
    } else {
        // Display names need an instance.
        map_ = hostparams::ParamMap::build(info.id, plugin_.parameters(keeper_.handle()));
    }
    if (!failure.empty()) {
        error_ = failure;
        keeper_.destroy();
        context_.release();
        plugin_.unload();
        return false;
    }
    // The bridge's context is dropped from the thread before the host's is put back, so the host
    // finds its own context current after init.
    fxhost::GLContext::releaseCurrent();
    host.restore();

    // One slot per map entry, in map order and with position equal to its index; the frame-rate
    // slot comes last with the kFrameRate position, so the host sees map_.size() + 1 parameters.
    slots_.clear();
    for (size_t i = 0; i < map_.size(); ++i) {
        const hostparams::HostParam& p = map_[i];
        Slot slot;
        slot.position = i;
        slot.type = frei0rType(p.kind);
        slot.name = p.displayName;
        slot.explanation = p.explanation();
        slots_.push_back(std::move(slot));
    }
    Slot rate;
    rate.position = Slot::kFrameRate;
    rate.type = F0R_PARAM_STRING;
    rate.name = kFrameRateName;
    rate.explanation = "Frames a second, used only when the host hands over no time for its frames (ffmpeg's frei0r "
                       "filter does so for frames it converts from YUV): the frames are then counted at this rate "
                       "from the instance's first, for the effect's clock and the beat. \"25\", \"29.97\" or "
                       "\"30000/1001\"; default \"30\".";
    slots_.push_back(std::move(rate));
    return true;
}

// unpremultiply is linked only when premultiply linked, and both share one log. The vertex array
// is made only when both programs exist.
bool Bridge::makePrograms() {
    std::string log;
    premultiply_ = link(glsl::frei0r_premultiply, log);
    if (premultiply_) unpremultiply_ = link(glsl::frei0r_unpremultiply, log);
    if (!premultiply_ || !unpremultiply_) {
        error_ = "the filter's conversion programs do not build: " + log;
        return false;
    }
    glGenVertexArrays(1, &vertexArray_);
    return true;
}

// GL objects are deleted only if the bridge's context can be made current. The handles are zeroed
// and the context released either way, and the plug-in is unloaded after glMutex_ is let go.
void Bridge::release() {
    if (!ready_) return;
    {
        std::lock_guard<std::mutex> gl(glMutex_);
        HostContext host;
        if (context_.makeCurrent()) {
            keeper_.destroy();
            glDeleteProgram(premultiply_);
            glDeleteProgram(unpremultiply_);
            glDeleteVertexArrays(1, &vertexArray_);
        }
        premultiply_ = unpremultiply_ = vertexArray_ = 0;
        context_.release();
        host.restore();
    }
    plugin_.unload();
    ready_ = false;
}

// The lock is held for the whole life of the Use. ok_ is false when the bridge is not ready or its
// context cannot be made current, and the destructor restores the host's context in both cases.
Bridge::Use::Use(Bridge& bridge) : lock_(bridge.glMutex_), host_() {
    ok_ = bridge.ready_ && bridge.context_.makeCurrent();
}

Bridge::Use::~Use() { host_.restore(); }

}  // namespace qkfrei0r
