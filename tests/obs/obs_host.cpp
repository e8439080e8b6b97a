/*
 * Runs libobs headless for the tests and gives them a test source that shows pictures from memory.
 * start opens an X display, starts OBS with its OpenGL module, registers the clip source, loads
 * the plug-in module and hooks a main render callback; stop undoes what start reached. A clip
 * source finds its Clip by name in a shared map filled by makeClipSource and draws the picture
 * chosen by Clip::shown. Work on OBS's graphics thread passes through one job slot under mutex_:
 * onGraphicsThread and render post a job and wait on done_ until the render callback has run it to
 * completion. The log handler keeps every OBS log line for countLog.
 */
#include "obs_host.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

namespace obstest {
namespace {

// The id under which the clip source is registered and created.
const char kClipId[] = "qk_test_clip";

// The clip each clip source shows, by source name (the source's settings carry the name).
std::mutex gClipsMutex;
// Holds raw pointers to Clips owned by the tests, so a Clip must outlive its source. clipCreate
// copies the pointer at creation, so a later entry under the same name does not affect sources
// already made.
std::map<std::string, Clip*> gClips;

// texture is made on the first render; uploaded is the index of the picture held in it, with -1
// meaning none.
struct ClipSource {
    Clip* clip = nullptr;
    gs_texture_t* texture = nullptr;
    int uploaded = -1;
};

// With no clip under that name, clip stays null: the source reports size 0 and draws nothing.
void* clipCreate(obs_data_t* settings, obs_source_t*) {
    auto* s = new ClipSource;
    std::lock_guard<std::mutex> lock(gClipsMutex);
    auto it = gClips.find(obs_data_get_string(settings, "clip"));
    if (it != gClips.end()) s->clip = it->second;
    return s;
}

// The texture is destroyed inside a graphics section because gs calls need OBS's graphics context.
void clipDestroy(void* data) {
    auto* s = static_cast<ClipSource*>(data);
    obs_enter_graphics();
    gs_texture_destroy(s->texture);
    obs_leave_graphics();
    delete s;
}

// shown is taken modulo the picture count, so shown 5 with 3 pictures shows picture 2.
const Picture* shownPicture(const ClipSource* s) {
    if (!s->clip || s->clip->pictures.empty()) return nullptr;
    return &s->clip->pictures[static_cast<size_t>(s->clip->shown) % s->clip->pictures.size()];
}

uint32_t clipWidth(void* data) {
    const Picture* p = shownPicture(static_cast<ClipSource*>(data));
    return p ? static_cast<uint32_t>(p->width) : 0;
}

uint32_t clipHeight(void* data) {
    const Picture* p = shownPicture(static_cast<ClipSource*>(data));
    return p ? static_cast<uint32_t>(p->height) : 0;
}

// Drawn as sources draw a picture with straight alpha: the default effect under OBS's blend state.
void clipRender(void* data, gs_effect_t*) {
    auto* s = static_cast<ClipSource*>(data);
    if (!s->clip || s->clip->pictures.empty()) return;
    const int index = s->clip->shown % static_cast<int>(s->clip->pictures.size());
    const Picture& p = s->clip->pictures[static_cast<size_t>(index)];
    // A size change recreates the texture, since gs_texture_set_image below writes an image of the
    // texture's own size.
    if (s->texture && (gs_texture_get_width(s->texture) != static_cast<uint32_t>(p.width) ||
                       gs_texture_get_height(s->texture) != static_cast<uint32_t>(p.height))) {
        gs_texture_destroy(s->texture);
        s->texture = nullptr;
    }
    if (!s->texture) {
        const uint8_t* rows = p.rgba.data();
        // A new texture starts with the picture's pixels, and uploaded records it so the same
        // index is not uploaded again.
        s->texture = gs_texture_create(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), GS_RGBA, 1,
                                       &rows, GS_DYNAMIC);
        s->uploaded = index;
    } else if (s->uploaded != index) {
        // Rows are tightly packed, so linesize is width * 4; false means no vertical flip.
        gs_texture_set_image(s->texture, p.rgba.data(), static_cast<uint32_t>(p.width) * 4, false);
        s->uploaded = index;
    }
    // In linear light when OBS asks for it: sampled through the texture's sRGB view, written
    // through an sRGB framebuffer.
    const bool linear = gs_get_linear_srgb();
    // The framebuffer's sRGB state is saved here and restored after drawing, so the caller's state
    // is unchanged.
    const bool srgb = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(linear);
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    if (linear) gs_effect_set_texture_srgb(image, s->texture);
    else gs_effect_set_texture(image, s->texture);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(s->texture, 0, 0, 0);
    gs_enable_framebuffer_srgb(srgb);
}

const char* clipName(void*) { return "Test clip"; }

void registerClipSource() {
    obs_source_info info = {};
    info.id = kClipId;
    info.type = OBS_SOURCE_TYPE_INPUT;
    // CUSTOM_DRAW has OBS call video_render without setting up an effect, which clipRender does
    // itself; SRGB declares that the source handles linear-light rendering.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB;
    info.get_name = clipName;
    info.create = clipCreate;
    info.destroy = clipDestroy;
    info.get_width = clipWidth;
    info.get_height = clipHeight;
    info.video_render = clipRender;
    obs_register_source(&info);
}

}  // namespace

// Each colour channel becomes round(c * a / 255): c 200 with a 128 gives (25600 + 127) / 255 =
// 100; a 255 leaves c unchanged and a 0 gives 0. Alpha is kept.
Picture premultiplied(const Picture& straight) {
    Picture out = straight;
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        const int a = out.rgba[i + 3];
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<uint8_t>((out.rgba[i + c] * a + 127) / 255);
    }
    return out;
}

bool ObsHost::start(const std::string& modulePath, uint32_t width, uint32_t height, uint32_t fpsNum, uint32_t fpsDen,
                    std::string& error) {
    // Installed first so that messages from startup are already kept; this is handed back to
    // logHandler as self.
    base_set_log_handler(&ObsHost::logHandler, this);
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        error = "no X display (run under xvfb-run)";
        return false;
    }
    // The platform and display must be set before obs_startup.
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display_);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        error = "obs_startup failed";
        return false;
    }
    // Set as soon as OBS runs, so stop shuts it down even when a later step fails.
    started_ = true;
    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    // The frame rate is fpsNum / fpsDen; the test's main passes 2 / 1, a frame interval of 500 ms.
    video.fps_num = fpsNum;
    video.fps_den = fpsDen;
    video.base_width = video.output_width = width;
    video.base_height = video.output_height = height;
    video.output_format = VIDEO_FORMAT_RGBA;
    video.adapter = 0;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_BILINEAR;
    const int reset = obs_reset_video(&video);
    if (reset != OBS_VIDEO_SUCCESS) {
        error = "obs_reset_video with libobs-opengl answered " + std::to_string(reset);
        return false;
    }
    // Registered after the video reset and before the plug-in module loads.
    registerClipSource();

    obs_module_t* module = nullptr;
    const int opened = obs_open_module(&module, modulePath.c_str(), nullptr);
    if (opened != MODULE_SUCCESS) {
        error = "obs_open_module('" + modulePath + "') answered " + std::to_string(opened);
        return false;
    }
    if (!obs_init_module(module)) {
        error = "the module's obs_module_load answered false (see the log)";
        return false;
    }
    // Hooked last, so jobs run only once everything above has succeeded.
    obs_add_main_render_callback(&ObsHost::renderCallback, this);
    return true;
}

// Undoes what start reached, judged by started_ and display_, so it can follow a start that failed
// partway.
void ObsHost::stop() {
    if (started_) {
        obs_remove_main_render_callback(&ObsHost::renderCallback, this);
        obs_shutdown();
        started_ = false;
    }
    // Cleared after obs_shutdown, so messages from the shutdown are still kept.
    base_set_log_handler(nullptr, nullptr);
    if (display_) {
        XCloseDisplay(static_cast<Display*>(display_));
        display_ = nullptr;
    }
}

// The map entry is written before creation because clipCreate looks it up while obs_source_create
// runs; visible picks a public source over a private one.
obs_source_t* ObsHost::makeClipSource(const std::string& name, Clip& clip, bool visible) {
    {
        std::lock_guard<std::mutex> lock(gClipsMutex);
        gClips[name] = &clip;
    }
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "clip", name.c_str());
    obs_source_t* source = visible ? obs_source_create(kClipId, name.c_str(), settings, nullptr)
                                   : obs_source_create_private(kClipId, name.c_str(), settings);
    obs_data_release(settings);
    return source;
}

// OBS may log from any thread, hence logMutex_; a line longer than 4095 characters is cut by
// vsnprintf.
void ObsHost::logHandler(int level, const char* format, va_list args, void* self) {
    char line[4096];
    std::vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "obs %d: %s\n", level, line);
    auto* host = static_cast<ObsHost*>(self);
    std::lock_guard<std::mutex> lock(host->logMutex_);
    host->log_.push_back(line);
}

// A copy is returned so callers read it without holding the lock.
std::vector<std::string> ObsHost::log() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

// Counts lines containing text, not occurrences: a line holding it twice counts once.
size_t ObsHost::countLog(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : log()) n += line.find(text) != std::string::npos;
    return n;
}

uint64_t ObsHost::frameInterval() const { return obs_get_frame_interval_ns(); }

// Runs once per OBS main render, on the graphics thread.
void ObsHost::renderCallback(void* self, uint32_t, uint32_t) { static_cast<ObsHost*>(self)->runJob(); }

// The job is copied under the lock and run without it. A job answering false stays posted for the
// next render; one answering true is cleared and the waiters woken.
void ObsHost::runJob() {
    std::function<bool()> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job = job_;
    }
    if (!job || !job()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = nullptr;
    done_.notify_all();
}

// The first wait lets any posted job finish; the wrapper answers true, so the job runs exactly
// once.
void ObsHost::onGraphicsThread(const std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
    job_ = [job] {
        job();
        return true;
    };
    done_.wait(lock, [this] { return !job_; });
}

// Takes one frame per OBS render until count frames exist; with count 0 or 1 a single frame is
// taken. texrender and stage live only for this call and are destroyed with the last frame.
std::vector<Frame> ObsHost::render(obs_source_t* source, int count, const std::function<void(int)>& before,
                                   bool linearLight) {
    std::vector<Frame> frames;
    gs_texrender_t* texrender = nullptr;
    gs_stagesurf_t* stage = nullptr;
    int index = 0;
    auto frame = [&]() -> bool {
        // Called before the size is read, so a picture change made here sets this frame's size.
        if (before) before(index);
        const uint32_t width = obs_source_get_width(source), height = obs_source_get_height(source);
        if (!texrender) texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        // The staging surface is made again whenever the source's size changes.
        if (!stage || gs_stagesurface_get_width(stage) != width || gs_stagesurface_get_height(stage) != height) {
            gs_stagesurface_destroy(stage);
            stage = gs_stagesurface_create(width, height, GS_RGBA);
        }
        Frame out;
        // The video time of each frame lets tests check that frames came from consecutive renders.
        out.videoTime = obs_get_video_frame_time();
        gs_texrender_reset(texrender);
        // A source of size 0 is not drawn; its frame is still added, with an empty picture.
        if (width > 0 && height > 0 && gs_texrender_begin(texrender, width, height)) {
            vec4 clear;
            vec4_zero(&clear);
            gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
            gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
            gs_blend_state_push();
            // Over the transparent clear, colour c drawn with alpha a gives c * a and alpha a: the
            // render holds premultiplied colour, which tests compare with premultiplied().
            gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
            // gs_set_linear_srgb answers the previous setting, which is restored right after.
            const bool linear = gs_set_linear_srgb(linearLight);
            obs_source_video_render(source);
            gs_set_linear_srgb(linear);
            gs_blend_state_pop();
            gs_texrender_end(texrender);
            gs_stage_texture(stage, gs_texrender_get_texture(texrender));
            uint8_t* data = nullptr;
            uint32_t linesize = 0;
            if (gs_stagesurface_map(stage, &data, &linesize)) {
                out.picture.width = static_cast<int>(width);
                out.picture.height = static_cast<int>(height);
                out.picture.rgba.resize(static_cast<size_t>(width) * height * 4);
                // Copied row by row because the mapped linesize may be longer than width * 4.
                for (uint32_t y = 0; y < height; ++y)
                    std::memcpy(&out.picture.rgba[static_cast<size_t>(y) * width * 4], data + static_cast<size_t>(y) * linesize,
                                static_cast<size_t>(width) * 4);
                gs_stagesurface_unmap(stage);
            }
        }
        frames.push_back(std::move(out));
        ++index;
        if (index < count) return false;
        gs_texrender_destroy(texrender);
        gs_stagesurface_destroy(stage);
        return true;
    };
    // Waits for any other job to finish before posting this one, then waits until all count frames
    // are taken.
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
    job_ = frame;
    done_.wait(lock, [this] { return !job_; });
    return frames;
}

// A weak reference taken before the release tells when OBS has destroyed the filter: it is polled
// up to 200 times, 10 ms apart, and each strong reference it gives is released at once.
void removeFilter(obs_source_t* source, obs_source_t* filter) {
    obs_weak_source_t* weak = obs_source_get_weak_source(filter);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
    for (int i = 0; i < 200; ++i) {
        obs_source_t* alive = obs_weak_source_get_source(weak);
        if (!alive) break;
        obs_source_release(alive);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    obs_weak_source_release(weak);
}

}  // namespace obstest
