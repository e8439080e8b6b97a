// The benchmark suite: frames of the plug-in at several sizes and looks, every row in one
// process and one GL context, after warm-up frames, each frame timed with glFinish and a
// monotonic clock (timer queries do not measure whole draws on a software rasteriser). Beside
// every frame the same iteration draws the two anchors of bench/anchors.h at the same size,
// so each row carries its ratios to the copy and to the hand-written streak, measured under
// the same machine load.
//
//   fx_bench [--plugin FILE.so] [--bench-plugin FILE.so] [Google Benchmark flags]
//
// Rows (filter with --benchmark_filter):
//   frame/<look>/<W>x<H>       one frame of a look; debris looks after two seconds of frames
//   create/first, create/second  code 18 and the first frame of the first and the second
//                              instance in the context, over the steady frame that follows
//   flip/<switch>/<W>x<H>      one instance flips a switch or a material for the first time in
//                              the process: the first frame after the flip over the median of
//                              the frames that follow (run with MESA_SHADER_CACHE_DISABLE=true)
//   memory/<look>/<W>x<H>      bytes of every texture and renderbuffer an instance and the shared
//                              pool hold after a few frames (QK_BENCH_LIST_TEXTURES=1 lists them)
//   host-state/guard           taking and giving back the host's GL state, once per frame
//   passes/defaults/1920x1080  the default frame split by pass (the bench build of the
//                              plug-in, which finishes the GL work at every pass boundary)
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fxhost/fxhost.h>

#include "debris/presets.h"

#include "passkit/host_state.h"

#include "anchors.h"

namespace {

using Clock = std::chrono::steady_clock;
using Settings = std::vector<std::pair<const char*, float>>;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Bench {
    std::string pluginPath = QK_DEFAULT_PLUGIN;
    std::string benchPluginPath = QK_BENCH_PLUGIN;
    fxhost::GLContext context;
    fxhost::Plugin plugin;
    qkbench::AnchorPass copy, hand;
    // Median frame times of rows already run, by row name (the debris rows compare with the
    // row without debris).
    std::map<std::string, double> medians;
};
Bench* g = nullptr;

struct Look {
    std::string name;
    Settings settings;
    bool debris = false;
};

// Frames of one look at one size, steady: after the frames in which an instance builds and
// first draws what it may need later (about the first twenty; the flip and create rows measure
// those). The figure swings across the frame (fast for debris, so pieces break off); time
// advances at 60 frames per second, for debris at 15 during two seconds of warm-up and 30 after.
void frameRow(benchmark::State& state, const Look& look, int w, int h) {
    qkbench::Canvas canvas;
    if (!canvas.create(w, h)) {
        canvas.release();
        state.SkipWithError("cannot make the input texture or the output framebuffer");
        return;
    }
    fxhost::Texture& input = canvas.input;
    fxhost::Framebuffer& out = canvas.out;
    qkbench::Figure& figure = canvas.figure;
    fxhost::Instance inst;
    if (!inst.create(g->plugin, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
        state.SkipWithError(("instance creation failed: " + inst.error()).c_str());
        return;
    }
    for (const auto& s : look.settings) inst.setParam(s.first, s.second);

    const int warmFrames = look.debris ? 30 : 24;
    const double warmStep = look.debris ? 1.0 / 15.0 : 1.0 / 60.0, step = look.debris ? 1.0 / 30.0 : 1.0 / 60.0;
    auto centre = [&](double t) {
        return static_cast<float>(look.debris ? w * (0.5 + 0.3 * std::sin(2.5 * t)) : w * (0.3 + 0.4 * std::fmod(t, 1.0)));
    };
    int f = 0;
    auto frame = [&](double& frameMs) {
        const double t = f < warmFrames ? f * warmStep : warmFrames * warmStep + (f - warmFrames) * step;
        ++f;
        input.upload(figure.paint(centre(t)));
        inst.setTime(t);
        inst.setBeat(120.0f, static_cast<float>(std::fmod(t / 2.0, 1.0)));
        glFinish();
        const auto t0 = Clock::now();
        const bool ok = inst.drawFrame(input, out) == ffgl::FF_SUCCESS;
        glFinish();
        frameMs = ms(t0, Clock::now());
        return ok;
    };
    double frameMs = 0.0;
    for (int k = 0; k < warmFrames; ++k)
        if (!frame(frameMs)) {
            state.SkipWithError("a warm-up frame failed");
            return;
        }

    std::vector<double> frames, copies, hands;
    for (auto _ : state) {
        if (!frame(frameMs)) {
            state.SkipWithError("a frame failed");
            break;
        }
        state.SetIterationTime(frameMs / 1000.0);
        auto t0 = Clock::now();
        g->copy.draw(input.name(), out);
        glFinish();
        auto t1 = Clock::now();
        g->hand.draw(input.name(), out);
        glFinish();
        auto t2 = Clock::now();
        frames.push_back(frameMs);
        copies.push_back(ms(t0, t1));
        hands.push_back(ms(t1, t2));
    }
    inst.destroy();
    canvas.release();

    const double mf = median(frames), mc = median(copies), mh = median(hands);
    g->medians[look.name] = mf;
    state.counters["frame_ms"] = mf;
    state.counters["copy_ms"] = mc;
    state.counters["hand_ms"] = mh;
    state.counters["x_copy"] = mc > 0 ? mf / mc : 0.0;
    state.counters["x_hand"] = mh > 0 ? mf / mh : 0.0;
    state.counters["pixels"] = static_cast<double>(w) * h;
    if (look.debris && g->medians.count("Material None") && look.name != "Material None")
        state.counters["x_no_debris"] = mf / g->medians["Material None"];
}

// Code 18 of an instance (compiling and linking its programs unless the cache has them), then
// its first frame (making its targets; the rasteriser also compiles on first draw), against the
// steady frame: the median of the frames after the first few. The first row runs first in the
// process; the second finds the programs of the first in the cache only when an instance still
// holds them, so the first row's instance stays alive until the second has measured.
fxhost::Instance* g_heldInstance = nullptr;

void createRow(benchmark::State& state, bool second) {
    const int w = 1920, h = 1080;
    qkbench::Canvas canvas;
    canvas.create(w, h);
    fxhost::Texture& input = canvas.input;
    fxhost::Framebuffer& out = canvas.out;
    double createMs = 0.0, firstMs = 0.0;
    std::vector<double> steady;
    for (auto _ : state) {
        auto* inst = new fxhost::Instance;
        glFinish();
        const auto t0 = Clock::now();
        const bool created = inst->create(g->plugin, w, h);
        glFinish();
        const auto t1 = Clock::now();
        if (!created) {
            state.SkipWithError(("instance creation failed: " + inst->error()).c_str());
            delete inst;
            break;
        }
        input.upload(canvas.figure.paint(w * 0.3f));
        inst->setTime(0.0);
        inst->drawFrame(input, out);
        glFinish();
        const auto t2 = Clock::now();
        createMs = ms(t0, t1);
        firstMs = ms(t1, t2);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        // Steady frames: skip the next few (variants that finish behind the first frame), then
        // time a run.
        for (int f = 1; f <= 24; ++f) {
            input.upload(canvas.figure.paint(w * (0.3f + 0.4f * static_cast<float>(std::fmod(f / 60.0, 1.0)))));
            inst->setTime(f / 60.0);
            glFinish();
            const auto s0 = Clock::now();
            inst->drawFrame(input, out);
            glFinish();
            if (f > 16) steady.push_back(ms(s0, Clock::now()));
        }
        if (second) {
            inst->destroy();
            delete inst;
            if (g_heldInstance) {
                g_heldInstance->destroy();
                delete g_heldInstance;
                g_heldInstance = nullptr;
            }
        } else {
            g_heldInstance = inst;
        }
    }
    const double steadyMs = median(steady);
    state.counters["create_ms"] = createMs;
    state.counters["first_frame_ms"] = firstMs;
    state.counters["steady_ms"] = steadyMs;
    state.counters["x_steady"] = steadyMs > 0 ? (createMs + firstMs) / steadyMs : 0.0;
    canvas.release();
}

// One instance at the base settings, warmed, then a switch flipped for the first time in the
// process (the programs of earlier rows are gone with their instances; the driver's own cache
// must be off): the first frame after the flip, the worst of the frames after it, and their
// median.
struct Flip {
    std::string name;
    Settings base, flip;
};

void flipRow(benchmark::State& state, const Flip& flip, int w, int h) {
    qkbench::Canvas canvas;
    if (!canvas.create(w, h)) {
        canvas.release();
        state.SkipWithError("cannot make the input texture or the output framebuffer");
        return;
    }
    fxhost::Instance inst;
    if (!inst.create(g->plugin, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
        canvas.release();
        state.SkipWithError(("instance creation failed: " + inst.error()).c_str());
        return;
    }
    for (const auto& s : flip.base) inst.setParam(s.first, s.second);
    int f = 0;
    auto frame = [&]() {
        const double t = f++ / 30.0;
        canvas.input.upload(canvas.figure.paint(static_cast<float>(w * (0.5 + 0.3 * std::sin(2.5 * t)))));
        inst.setTime(t);
        glFinish();
        const auto t0 = Clock::now();
        inst.drawFrame(canvas.input, canvas.out);
        glFinish();
        return ms(t0, Clock::now());
    };
    constexpr int kWarm = 40, kAfter = 12;
    std::vector<double> before, after;
    for (int k = 0; k < kWarm; ++k) before.push_back(frame());
    before.erase(before.begin(), before.end() - 8);
    double first = 0.0;
    for (auto _ : state) {
        for (const auto& s : flip.flip) inst.setParam(s.first, s.second);
        first = frame();
        for (int k = 0; k < kAfter; ++k) after.push_back(frame());
        state.SetIterationTime(first / 1000.0);
    }
    inst.destroy();
    canvas.release();
    const double next = median(after);
    state.counters["before_ms"] = median(before);
    state.counters["first_ms"] = first;
    state.counters["next_ms"] = next;
    state.counters["worst_next_ms"] = after.empty() ? 0.0 : *std::max_element(after.begin(), after.end());
    state.counters["x_first"] = next > 0 ? first / next : 0.0;
    state.counters["x_worst"] = next > 0 ? std::max(first, state.counters["worst_next_ms"].value) / next : 0.0;
}

// Bytes of the GL objects of the current context, by name (textures with every level and layer,
// renderbuffers with their samples), from the sizes of their components.
struct GLObjects {
    std::map<GLuint, double> textures, renderbuffers;
    std::map<GLuint, std::string> descriptions;
};

GLObjects currentObjects(GLuint maxName) {
    GLObjects o;
    for (GLuint n = 1; n <= maxName; ++n) {
        if (glIsTexture(n)) {
            double bytes = 0.0;
            std::string text;
            for (int level = 0; level < 16; ++level) {
                GLint w = 0, h = 0, d = 0, fmt = 0, bits = 0;
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_WIDTH, &w);
                if (w == 0) break;
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_HEIGHT, &h);
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_DEPTH, &d);
                glGetTextureLevelParameteriv(n, level, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
                for (GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                    GL_TEXTURE_ALPHA_SIZE, GL_TEXTURE_DEPTH_SIZE, GL_TEXTURE_STENCIL_SIZE}) {
                    GLint b = 0;
                    glGetTextureLevelParameteriv(n, level, size, &b);
                    bits += b;
                }
                bytes += static_cast<double>(w) * std::max(1, h) * std::max(1, d) * bits / 8.0;
                if (level == 0) {
                    char line[128];
                    std::snprintf(line, sizeof line, "texture %u %dx%dx%d format 0x%04x %d bits", n, w, h, d, fmt, bits);
                    text = line;
                } else {
                    text += " +mip" + std::to_string(level);
                }
            }
            o.textures[n] = bytes;
            o.descriptions[n] = text;
        }
        if (glIsRenderbuffer(n)) {
            GLint w = 0, h = 0, samples = 0, fmt = 0, bits = 0;
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_WIDTH, &w);
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_HEIGHT, &h);
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_SAMPLES, &samples);
            glGetNamedRenderbufferParameteriv(n, GL_RENDERBUFFER_INTERNAL_FORMAT, &fmt);
            for (GLenum size : {GL_RENDERBUFFER_RED_SIZE, GL_RENDERBUFFER_GREEN_SIZE, GL_RENDERBUFFER_BLUE_SIZE,
                                GL_RENDERBUFFER_ALPHA_SIZE, GL_RENDERBUFFER_DEPTH_SIZE, GL_RENDERBUFFER_STENCIL_SIZE}) {
                GLint b = 0;
                glGetNamedRenderbufferParameteriv(n, size, &b);
                bits += b;
            }
            o.renderbuffers[n] = static_cast<double>(w) * h * std::max(1, samples) * bits / 8.0;
            char line[128];
            std::snprintf(line, sizeof line, "renderbuffer %u %dx%d format 0x%04x %d bits", n, w, h, fmt, bits);
            o.descriptions[0x80000000u | n] = line;
        }
    }
    return o;
}

// The objects an instance adds to the context (its own and the shared pool's, which the first
// instance makes) after a few frames of a look.
void memoryRow(benchmark::State& state, const Look& look, int w, int h) {
    qkbench::Canvas canvas;
    if (!canvas.create(w, h)) {
        canvas.release();
        state.SkipWithError("cannot make the input texture or the output framebuffer");
        return;
    }
    constexpr GLuint kMaxName = 4096;
    const GLObjects before = currentObjects(kMaxName);
    fxhost::Instance inst;
    double textures = 0.0, renderbuffers = 0.0, count = 0.0;
    for (auto _ : state) {
        if (!inst.create(g->plugin, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
            state.SkipWithError(("instance creation failed: " + inst.error()).c_str());
            break;
        }
        for (const auto& s : look.settings) inst.setParam(s.first, s.second);
        for (int f = 0; f < 6; ++f) {
            canvas.input.upload(canvas.figure.paint(static_cast<float>(w * (0.5 + 0.3 * std::sin(0.4 * f)))));
            inst.setTime(f / 15.0);
            inst.drawFrame(canvas.input, canvas.out);
        }
        glFinish();
        state.SetIterationTime(0.001);
        const GLObjects now = currentObjects(kMaxName);
        const bool list = std::getenv("QK_BENCH_LIST_TEXTURES") != nullptr;
        if (list) std::fprintf(stderr, "memory/%s/%dx%d:\n", look.name.c_str(), w, h);
        for (const auto& t : now.textures)
            if (!before.textures.count(t.first)) {
                textures += t.second;
                ++count;
                if (list) std::fprintf(stderr, "  %s: %.0f bytes\n", now.descriptions.at(t.first).c_str(), t.second);
            }
        for (const auto& r : now.renderbuffers)
            if (!before.renderbuffers.count(r.first)) {
                renderbuffers += r.second;
                ++count;
                if (list)
                    std::fprintf(stderr, "  %s: %.0f bytes\n", now.descriptions.at(0x80000000u | r.first).c_str(), r.second);
            }
        inst.destroy();
    }
    canvas.release();
    state.counters["textures_MiB"] = textures / (1024.0 * 1024.0);
    state.counters["renderbuffers_MiB"] = renderbuffers / (1024.0 * 1024.0);
    state.counters["total_MiB"] = (textures + renderbuffers) / (1024.0 * 1024.0);
    state.counters["objects"] = count;
    state.counters["bytes_per_pixel"] = (textures + renderbuffers) / (static_cast<double>(w) * h);
}

// The default frame at 1920x1080 split by pass, from the bench build of the plug-in: it ends
// the GL work at every pass boundary (glFinish) and adds the wall time to the pass.
void passesRow(benchmark::State& state) {
    fxhost::Plugin bench;
    if (!bench.load(g->benchPluginPath)) {
        state.SkipWithError(("cannot load the bench build: " + bench.error()).c_str());
        return;
    }
    using TimesFn = int (*)(double*, int);
    void* lib = dlopen(g->benchPluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto times = lib ? reinterpret_cast<TimesFn>(dlsym(lib, "qkBenchPassTimes")) : nullptr;
    if (!times) {
        if (lib) dlclose(lib);
        state.SkipWithError("the bench build exports no qkBenchPassTimes");
        return;
    }
    const int w = 1920, h = 1080;
    qkbench::Canvas canvas;
    canvas.create(w, h);
    fxhost::Texture& input = canvas.input;
    fxhost::Framebuffer& out = canvas.out;
    qkbench::Figure& figure = canvas.figure;
    fxhost::Instance inst;
    if (!inst.create(bench, w, h)) {
        dlclose(lib);
        state.SkipWithError("instance creation failed");
        return;
    }
    static const char* const names[] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};
    double sums[8] = {};
    int f = 0, counted = 0;
    for (auto _ : state) {
        for (; f < 24; ++f) {  // warm-up, as in the frame rows
            input.upload(figure.paint(w * (0.3f + 0.4f * f / 60.0f)));
            inst.setTime(f / 60.0);
            inst.drawFrame(input, out);
        }
        input.upload(figure.paint(w * (0.3f + 0.4f * static_cast<float>(std::fmod(f / 60.0, 1.0)))));
        inst.setTime(f / 60.0);
        ++f;
        times(nullptr, 0);  // reset
        glFinish();
        const auto t0 = Clock::now();
        inst.drawFrame(input, out);
        glFinish();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        double t[8] = {};
        times(t, 8);
        for (int p = 0; p < 8; ++p) sums[p] += t[p];
        ++counted;
    }
    for (int p = 0; p < 8; ++p)
        if (sums[p] > 0.0) state.counters[std::string(names[p]) + "_ms"] = sums[p] / std::max(1, counted);
    inst.destroy();
    canvas.release();
    bench.unload();
    dlclose(lib);
}

// What guarding the host's GL state costs a frame: the guard taken and given back, alone, with
// the bench's context in the state a host leaves (a few switches on, a sampler on a unit).
void hostStateRow(benchmark::State& state) {
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glBindSampler(3, sampler);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    constexpr int kRounds = 1000;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            fxkit::ScopedHostState guard;
        }
        glFinish();
        state.SetIterationTime(ms(start, Clock::now()) / 1000.0 / kRounds);
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBindSampler(3, 0);
    glDeleteSamplers(1, &sampler);
}

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void registerRows() {
    // Instance creation first: the first one in the process fills the program cache.
    benchmark::RegisterBenchmark("create/first", [](benchmark::State& st) { createRow(st, false); })
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("create/second", [](benchmark::State& st) { createRow(st, true); })
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    // First flips: each switch and a few materials, at two sizes.
    const Settings debrisBase = {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", 0.0f}};
    auto materialEntry = [](const char* label) {
        std::vector<const char*> labels = fxdebris::materialLabels();  // None, Auto, materials...
        for (size_t i = 0; i < labels.size(); ++i)
            if (!std::strcmp(labels[i], label)) return static_cast<float>(i);
        return 0.0f;
    };
    const std::vector<Flip> flips = {
        {"Studio_3D 1", {}, {{"Studio_3D", 1.0f}}},
        {"Volume_3D 1", {}, {{"Volume_3D", 1.0f}}},
        {"Scope Person", {}, {{"Scope", 1.0f}}},
        {"Scope Person, Motion_Mode Motion", {}, {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}}},
        {"Inertia 0", {}, {{"Inertia", 0.0f}}},
        {"Mode Sepia Poster", {}, {{"Mode", 1.0f}}},
        {"Material Sparks", debrisBase, {{"Material", materialEntry("Sparks")}}},
        {"Material Gas Fire", debrisBase, {{"Material", materialEntry("Gas Fire")}}},
        {"Material Light", debrisBase, {{"Material", materialEntry("Light")}}},
        // from another material: the debris passes all ran before, only the material's own
        // programs are new
        {"Material Sparks after Gas Fire", {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", materialEntry("Gas Fire")}},
         {{"Material", materialEntry("Sparks")}}},
    };
    for (const auto& size : {std::pair<int, int>{1280, 720}, std::pair<int, int>{1920, 1080}})
        for (const Flip& flip : flips)
            benchmark::RegisterBenchmark(("flip/" + flip.name + "/" + sizeName(size.first, size.second)).c_str(),
                                         [flip, size](benchmark::State& st) { flipRow(st, flip, size.first, size.second); })
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    // Memory of one instance and the shared pool.
    const std::vector<Look> memoryLooks = {
        {"defaults", {}},
        {"Scope Person", {{"Scope", 1.0f}}},
        {"Debris Sparks", {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", materialEntry("Sparks")}}, true},
    };
    for (const Look& look : memoryLooks)
        for (const auto& size : {std::pair<int, int>{1280, 720}, std::pair<int, int>{1920, 1080}, std::pair<int, int>{3840, 2160}})
            benchmark::RegisterBenchmark(("memory/" + look.name + "/" + sizeName(size.first, size.second)).c_str(),
                                         [look, size](benchmark::State& st) { memoryRow(st, look, size.first, size.second); })
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    struct Size {
        int w, h, iterations;
    };
    const Size sizes[] = {{1280, 720, 10}, {1920, 1080, 8}, {3840, 2160, 4}, {7680, 4320, 3}};
    const std::vector<Look> mainLooks = {
        {"defaults", {}},
        {"Studio_3D 1", {{"Studio_3D", 1.0f}}},
        {"Scope Person, Motion_Mode Motion", {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}}},
    };
    // The main looks against pixel count (the chart); 7680x4320 for the defaults only.
    for (const Look& look : mainLooks)
        for (const Size& s : sizes) {
            if (s.w > 3840 && look.name != "defaults") continue;
            benchmark::RegisterBenchmark(("frame/" + look.name + "/" + sizeName(s.w, s.h)).c_str(),
                                         [look, s](benchmark::State& st) { frameRow(st, look, s.w, s.h); })
                ->Iterations(s.iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    const std::vector<Look> moreLooks = {
        {"Volume_3D 1", {{"Volume_3D", 1.0f}}},
        {"Render_Scale 50%", {{"Render_Scale", 3.0f}}},
    };
    std::vector<Look> looks = moreLooks;
    // "None", then every material (the entries after "Auto").
    std::vector<const char*> materials = fxdebris::materialLabels();
    materials.erase(materials.begin() + 1);
    for (int m = 0; m < static_cast<int>(materials.size()); ++m) {
        // Element values of "Material": None 0, Auto 1, then the materials from 2.
        const float entry = m == 0 ? 0.0f : static_cast<float>(m + 1);
        looks.push_back({std::string("Material ") + materials[m],
                         {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", entry}},
                         true});
    }
    for (const Look& look : looks)
        benchmark::RegisterBenchmark(("frame/" + look.name + "/1920x1080").c_str(),
                                     [look](benchmark::State& st) { frameRow(st, look, 1920, 1080); })
            ->Iterations(look.debris ? 6 : 8)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("host-state/guard", hostStateRow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("passes/defaults/1920x1080", passesRow)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    g = &bench;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && !std::strcmp(argv[i], "--plugin") && i + 1 < argc) bench.pluginPath = argv[++i];
        else if (i > 0 && !std::strcmp(argv[i], "--bench-plugin") && i + 1 < argc) bench.benchPluginPath = argv[++i];
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // The plug-in's kept programs go to a folder of this run: every row measures a first show
    // (QK_BENCH_KEEP_PROGRAMS=1 keeps the user's folder, for a second show).
    char keptFolder[] = "/tmp/qk-bench-programs-XXXXXX";
    const bool ownFolder = !std::getenv("QK_BENCH_KEEP_PROGRAMS") && mkdtemp(keptFolder);
    if (ownFolder) setenv("XDG_CACHE_HOME", keptFolder, 1);
    if (!bench.context.create()) {
        std::fprintf(stderr, "fx_bench: no GL context: %s\n", bench.context.error().c_str());
        return 1;
    }
    if (!bench.plugin.load(bench.pluginPath)) {
        std::fprintf(stderr, "fx_bench: %s\n", bench.plugin.error().c_str());
        return 1;
    }
    if (!bench.copy.create(qkbench::kCopyFS) || !bench.hand.create(qkbench::kHandStreakFS)) {
        std::fprintf(stderr, "fx_bench: the anchor shaders did not link\n");
        return 1;
    }
    registerRows();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.copy.release();
    bench.hand.release();
    if (ownFolder) {
        std::error_code ignored;
        std::filesystem::remove_all(keptFolder, ignored);
    }
    return 0;
}
