// The filter draws, once per OBS video frame and on OBS's graphics thread:
//   1. what the filter sits on (the source, or the filter below) into a texture of its own,
//      premultiplied and upright as a FreeFrame plug-in expects it (row 0 at the bottom);
//   2. the plug-in, handed that texture's GL name, into a second texture's framebuffer;
//   3. that texture where OBS asked the filter to draw, with alpha divided out again, so the
//      filter composites like any source under the blend state OBS set.
// Nothing passes through the CPU. The plug-in keeps the host's GL state (its guard), and OBS
// tracks its own state, so OBS's state is the host state here.
#include "filter.h"

#include <GL/gl.h>
#include <obs-module.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fxhost/core.h>
#include <hostparams/host_params.h>
#include <util/platform.h>

#include "glsl/obs_output.h"
#include "properties.h"
#include "tap_tempo.h"

namespace qkobs {

const char kFilterId[] = "qorkandorvale_filter";

namespace {

using ffgl::FF_SUCCESS;

constexpr int kMinGLMajor = 4, kMinGLMinor = 1;

// The plug-in, loaded once for the process, and its parameters as every filter shows them.
struct SharedPlugin {
    fxhost::Plugin plugin;
    fxhost::PluginInfo info;
    hostparams::ParamMap map;
};

SharedPlugin*& shared() {
    static SharedPlugin* plugin = nullptr;
    return plugin;
}

// The effect that draws the plug-in's picture (obs_output.effect), made at the first frame of
// any filter on the graphics thread; null when it did not compile (said once in the log).
// libobs frees every effect with its graphics, which OBS tears down before it unloads modules.
gs_effect_t* outputEffect() {
    static bool tried = false;
    static gs_effect_t* effect = nullptr;
    if (!tried) {
        tried = true;
        char* error = nullptr;
        effect = gs_effect_create(glsl::obs_output, "obs_output.effect", &error);
        if (!effect)
            blog(LOG_WARNING, "[qorkandorvale] the filter's output effect does not compile: %s; the filter shows "
                              "its sources unchanged",
                 error ? error : "(no message)");
        bfree(error);
    }
    return effect;
}

// Whether OBS's graphics context can run the plug-in, decided at the first frame of any
// filter; the reason goes to the log once.
bool contextUsable() {
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        if (gs_get_device_type() != GS_DEVICE_OPENGL) {
            blog(LOG_WARNING, "[qorkandorvale] OBS draws with Direct3D, not OpenGL: the Qor Kandorvale filter needs "
                              "OpenGL %d.%d and shows its sources unchanged",
                 kMinGLMajor, kMinGLMinor);
            return;
        }
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        while (glGetError() != GL_NO_ERROR) {
        }
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if (major < kMinGLMajor || (major == kMinGLMajor && minor < kMinGLMinor)) {
            blog(LOG_WARNING, "[qorkandorvale] OBS's OpenGL context is %d.%d (%s): the Qor Kandorvale filter needs "
                              "OpenGL %d.%d and shows its sources unchanged",
                 major, minor, version ? version : "?", kMinGLMajor, kMinGLMinor);
            return;
        }
        blog(LOG_INFO, "[qorkandorvale] drawing in OBS's OpenGL %d.%d context (%s)", major, minor,
             version ? version : "?");
        usable = true;
    });
    return usable;
}

struct Filter {
    explicit Filter(const hostparams::ParamMap& map) : state(map) {}

    obs_source_t* source = nullptr;
    // On the source the filter sits on (graphics thread, and at destruction).
    obs_hotkey_id tapKey = OBS_INVALID_HOTKEY_ID, restartKey = OBS_INVALID_HOTKEY_ID;
    obs_source_t* hotkeysParent = nullptr;

    std::mutex mutex;  // guards what follows up to the graphics thread's part
    hostparams::ParamState state;
    TapTempo taps;
    bool restartPending = false;
    uint64_t restartAt = 0;  // os_gettime_ns() of the press: OBS's video time runs on that clock

    // Graphics thread only.
    fxhost::Instance instance;
    gs_texrender_t* input = nullptr;
    gs_texrender_t* output = nullptr;
    uint32_t width = 0, height = 0;  // the instance's viewport
    bool failed = false;             // the instance could not be made: the source shows unchanged
    bool drawnOnce = false;
    bool drawFailed = false;  // the last frame failed (said once in the log per failing stretch)
    uint64_t origin = 0;     // OBS video time of the first frame drawn (ns): host time 0
    uint64_t lastFrame = 0;  // OBS video time of the last frame drawn
    double barOrigin = 0.0;  // host time the bar was last restarted at (s)
};

const char* filterName(void*) { return "Qor Kandorvale"; }

void getDefaults(obs_data_t* data) { setDefaults(shared()->map, data); }

void update(void* data, obs_data_t* settings) {
    auto& f = *static_cast<Filter*>(data);
    std::lock_guard<std::mutex> lock(f.mutex);
    readSettings(shared()->map, settings, f.state);
}

void restartBar(Filter& f, uint64_t at) {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.restartPending = true;
    f.restartAt = at;
}

void tapTempo(Filter& f) {
    const uint64_t now = os_gettime_ns();
    double bpm = 0.0;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.taps.tap(static_cast<double>(now) / 1e9)) {
            f.restartPending = true;
            f.restartAt = now;
        }
        bpm = f.taps.bpm();
    }
    if (bpm <= 0.0) return;
    // Through the settings, so the properties show it and a saved collection keeps it.
    obs_data_t* change = obs_data_create();
    obs_data_set_double(change, "bpm", hostparams::sanitizeBpm(bpm));
    obs_source_update(f.source, change);
    obs_data_release(change);
}

void tapHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed) {
    if (pressed) tapTempo(*static_cast<Filter*>(data));
}

void restartHotkey(void* data, obs_hotkey_id, obs_hotkey_t*, bool pressed) {
    if (pressed) restartBar(*static_cast<Filter*>(data), os_gettime_ns());
}

bool tapClicked(obs_properties_t*, obs_property_t*, void* data) {
    tapTempo(*static_cast<Filter*>(data));
    return true;  // the properties show the new tempo
}

bool restartClicked(obs_properties_t*, obs_property_t*, void* data) {
    restartBar(*static_cast<Filter*>(data), os_gettime_ns());
    return false;
}

bool eventClicked(obs_properties_t*, obs_property_t* property, void* data) {
    auto& f = *static_cast<Filter*>(data);
    const hostparams::ParamMap& map = shared()->map;
    for (size_t i = 0; i < map.size(); ++i)
        if (map[i].kind == hostparams::Kind::Event && settingsKey(map[i]) == obs_property_name(property)) {
            std::lock_guard<std::mutex> lock(f.mutex);
            f.state.set(i, hostparams::HostValue{1.0, {}});
        }
    return false;
}

// OBS gives hotkeys to the sources people see, not to filters: the filter's hotkeys belong to
// the source it sits on, named after the filter, and are kept with that source's settings.
void registerHotkeys(Filter& f, obs_source_t* parent) {
    const std::string filter = obs_source_get_name(f.source);
    const std::string prefix = "qorkandorvale." + filter + ".";
    f.tapKey = obs_hotkey_register_source(parent, (prefix + "tap_tempo").c_str(),
                                          ("Qor Kandorvale \"" + filter + "\": Tap Tempo").c_str(), tapHotkey, &f);
    f.restartKey = obs_hotkey_register_source(parent, (prefix + "restart_bar").c_str(),
                                              ("Qor Kandorvale \"" + filter + "\": Restart Bar").c_str(), restartHotkey,
                                              &f);
    f.hotkeysParent = parent;
}

void unregisterHotkeys(Filter& f) {
    if (f.tapKey != OBS_INVALID_HOTKEY_ID) obs_hotkey_unregister(f.tapKey);
    if (f.restartKey != OBS_INVALID_HOTKEY_ID) obs_hotkey_unregister(f.restartKey);
    f.tapKey = f.restartKey = OBS_INVALID_HOTKEY_ID;
    f.hotkeysParent = nullptr;
}

// Once a frame: the hotkeys follow the source the filter sits on.
void videoTick(void* data, float) {
    auto& f = *static_cast<Filter*>(data);
    obs_source_t* parent = obs_filter_get_parent(f.source);
    if (parent == f.hotkeysParent) return;
    unregisterHotkeys(f);
    if (parent) registerHotkeys(f, parent);
}

void filterRemove(void* data, obs_source_t*) { unregisterHotkeys(*static_cast<Filter*>(data)); }

obs_properties_t* getProperties(void* data) {
    BeatButtons buttons;
    buttons.tapTempo = tapClicked;
    buttons.restartBar = restartClicked;
    buttons.fireEvent = eventClicked;
    buttons.data = data;
    return makeProperties(shared()->map, buttons);
}

void* create(obs_data_t* settings, obs_source_t* source) {
    auto* f = new Filter(shared()->map);
    f->source = source;
    update(f, settings);
    return f;
}

// The plug-in instance and the filter's textures are made and destroyed on the graphics
// thread, with OBS's context current.
void destroy(void* data) {
    auto* f = static_cast<Filter*>(data);
    unregisterHotkeys(*f);
    obs_enter_graphics();
    f->instance.destroy();
    gs_texrender_destroy(f->input);
    gs_texrender_destroy(f->output);
    obs_leave_graphics();
    delete f;
}

// The instance at the target's size: made at the first frame, resized when the size changes.
bool prepareInstance(Filter& f, uint32_t width, uint32_t height) {
    if (f.instance.valid() && width == f.width && height == f.height) return true;
    if (f.instance.valid() && f.instance.resize(width, height) == FF_SUCCESS) {
        f.width = width;
        f.height = height;
        return true;
    }
    f.instance.destroy();
    if (!f.instance.create(shared()->plugin, width, height)) {
        blog(LOG_WARNING, "[qorkandorvale] '%s': the plug-in could not make an instance at %ux%u (%s); the source "
                          "shows unchanged",
             obs_source_get_name(f.source), width, height, f.instance.error().c_str());
        f.failed = true;
        return false;
    }
    f.width = width;
    f.height = height;
    std::lock_guard<std::mutex> lock(f.mutex);
    f.state.resend();
    return true;
}

// Parameters that changed, the host time and the beat, for the frame at `seconds`.
void sendSettings(Filter& f, double seconds) {
    std::lock_guard<std::mutex> lock(f.mutex);
    if (f.restartPending) {
        f.barOrigin = static_cast<double>(static_cast<int64_t>(f.restartAt - f.origin)) / 1e9;
        f.restartPending = false;
    }
    std::string error;
    if (!f.state.apply(f.instance, seconds, &error))
        blog(LOG_WARNING, "[qorkandorvale] '%s': %s", obs_source_get_name(f.source), error.c_str());
    const double bpm = f.state.bpm();
    f.instance.setBeat(static_cast<float>(bpm),
                       static_cast<float>(hostparams::barPhase(seconds - f.barOrigin, bpm, f.state.beatOffset())));
}

// Step 1: the target into `input`, premultiplied, rows upright for GL.
bool drawInput(Filter& f, uint32_t width, uint32_t height) {
    if (!f.input) f.input = gs_texrender_create(GS_RGBA16F, GS_ZS_NONE);
    if (!f.input) return false;
    gs_texrender_reset(f.input);
    // The plug-in takes colour as it is coded (sRGB), premultiplied in that coding: the target
    // draws without linear-light sampling or sRGB writes.
    const bool linear = gs_set_linear_srgb(false);
    const bool srgb = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(false);
    gs_blend_state_push();
    gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    bool ok = false;
    if (gs_texrender_begin(f.input, width, height)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        // Top and bottom swapped: the picture's bottom row lands in the texture's row 0.
        gs_ortho(0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, -100.0f, 100.0f);
        obs_source_skip_video_filter(f.source);
        gs_texrender_end(f.input);
        ok = true;
    }
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(srgb);
    gs_set_linear_srgb(linear);
    return ok;
}

// A FreeFrame host's input texture filters linearly and clamps to its edge. OBS sets a
// texture's sampling when it draws with it, so the input keeps what OBS's last use left
// unless it is set here; the texture binding is put back as OBS left it.
void samplesAsFreeFrameInput(GLuint texture) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// Step 2: the plug-in draws `input` into `output`.
bool drawPlugin(Filter& f, uint32_t width, uint32_t height, double seconds) {
    if (!f.output) f.output = gs_texrender_create(GS_RGBA16F, GS_ZS_NONE);
    if (!f.output) return false;
    gs_texrender_reset(f.output);
    if (!gs_texrender_begin(f.output, width, height)) return false;
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);

    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    const auto* name = static_cast<const GLuint*>(gs_texture_get_obj(gs_texrender_get_texture(f.input)));
    if (name) samplesAsFreeFrameInput(*name);

    sendSettings(f, seconds);
    ffgl::TextureDescription texture{width, height, width, height, name ? *name : 0u};
    ffgl::TextureDescription* inputs[1] = {&texture};
    ffgl::FrameInput frame{1, inputs, static_cast<uint32_t>(framebuffer)};
    const uint64_t answer = f.instance.processFrame(&frame);

    gs_texrender_end(f.output);
    if (answer != FF_SUCCESS) {
        if (!f.drawFailed)
            blog(LOG_WARNING, "[qorkandorvale] '%s': the plug-in did not draw a frame (its reason is on standard "
                              "error); the source shows unchanged while it does not",
                 obs_source_get_name(f.source));
        f.drawFailed = true;
        return false;
    }
    f.drawFailed = false;
    return true;
}

void videoRender(void* data, gs_effect_t*) {
    auto& f = *static_cast<Filter*>(data);
    obs_source_t* target = obs_filter_get_target(f.source);
    const uint32_t width = target ? obs_source_get_base_width(target) : 0;
    const uint32_t height = target ? obs_source_get_base_height(target) : 0;
    gs_effect_t* effect = nullptr;
    if (!target || width == 0 || height == 0 || f.failed || !shared() || !contextUsable() ||
        !(effect = outputEffect())) {
        obs_source_skip_video_filter(f.source);
        return;
    }

    // One plug-in frame per OBS frame: a second view of the same frame shows it again.
    const uint64_t now = obs_get_video_frame_time();
    if (!f.drawnOnce || now != f.lastFrame || width != f.width || height != f.height) {
        if (!prepareInstance(f, width, height)) {
            obs_source_skip_video_filter(f.source);
            return;
        }
        if (!f.drawnOnce) f.origin = now;
        const double seconds = static_cast<double>(now - f.origin) / 1e9;
        if (!drawInput(f, width, height) || !drawPlugin(f, width, height, seconds)) {
            obs_source_skip_video_filter(f.source);
            return;
        }
        if (!f.drawnOnce)
            blog(LOG_INFO, "[qorkandorvale] '%s' drew its first frame (%ux%u)", obs_source_get_name(f.source), width,
                 height);
        f.drawnOnce = true;
        f.lastFrame = now;
    }

    // Step 3: rows turned back, alpha divided out; OBS's blend state composites it, in linear
    // light when OBS asks for it, as sources draw.
    gs_texture_t* picture = gs_texrender_get_texture(f.output);
    const bool linear = gs_get_linear_srgb();
    const bool srgb = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(linear);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), picture);
    while (gs_effect_loop(effect, linear ? "DrawLinear" : "Draw")) gs_draw_sprite(picture, GS_FLIP_V, width, height);
    gs_enable_framebuffer_srgb(srgb);
}

uint32_t targetWidth(void* data) {
    obs_source_t* target = obs_filter_get_target(static_cast<Filter*>(data)->source);
    return target ? obs_source_get_base_width(target) : 0;
}

uint32_t targetHeight(void* data) {
    obs_source_t* target = obs_filter_get_target(static_cast<Filter*>(data)->source);
    return target ? obs_source_get_base_height(target) : 0;
}

}  // namespace

bool registerFilter(const std::string& pluginPath, std::string& error) {
    auto plugin = std::make_unique<SharedPlugin>();
    if (!plugin->plugin.load(pluginPath)) {
        error = plugin->plugin.error();
        return false;
    }
    if (!plugin->plugin.info(plugin->info) || plugin->info.type != ffgl::kPluginEffect) {
        error = "not a FreeFrame GL effect plug-in";
        return false;
    }
    plugin->map = hostparams::ParamMap::build(plugin->info.id, plugin->plugin.parameters());
    shared() = plugin.release();

    obs_source_info info = {};
    info.id = kFilterId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.get_name = filterName;
    info.create = create;
    info.destroy = destroy;
    info.update = update;
    info.get_defaults = getDefaults;
    info.get_properties = getProperties;
    info.video_render = videoRender;
    info.video_tick = videoTick;
    info.filter_remove = filterRemove;
    info.get_width = targetWidth;
    info.get_height = targetHeight;
    obs_register_source(&info);
    return true;
}

void unloadPlugin() {
    delete shared();
    shared() = nullptr;
}

}  // namespace qkobs
