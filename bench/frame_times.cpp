// Median frame times of the plug-in at one size for a few looks, each beside a plain copy pass
// of the same size measured in the same run (the ratio is what counts on a noisy machine).
// With --debris: the figure moves fast with "Scope" "Person" and "Debris" 1, and every material
// is measured after two seconds of frames (so its pieces are alive) beside "Material" "None".
//
// --materials A,B,... keeps only those debris rows ("None" is always measured first).
//
//   frame_times [--plugin FILE.so] [--size WxH] [--frames N] [--debris] [--materials A,B,...]
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fxhost/fxhost.h>

#include "debris/presets.h"

#include "anchors.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin = QK_DEFAULT_PLUGIN;
    int w = 1280, h = 720, frames = 40;
    bool debris = false;
    std::string only;  // debris materials to measure, between commas; empty: all
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) plugin = argv[++i];
        else if (!std::strcmp(argv[i], "--debris")) debris = true;
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--materials") && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
        else {
            std::fprintf(stderr,
                         "usage: frame_times [--plugin FILE.so] [--size WxH] [--frames N] [--debris] "
                         "[--materials A,B,...]\n");
            return 2;
        }
    }
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    fxhost::GLContext context;
    if (!context.create()) {
        std::fprintf(stderr, "frame_times: %s\n", context.error().c_str());
        return 1;
    }
    fxhost::Plugin host;
    if (!host.load(plugin)) {
        std::fprintf(stderr, "frame_times: %s\n", host.error().c_str());
        return 1;
    }

    // A moving figure with an alpha matte over a transparent field, so every stage has work.
    fxhost::Texture input;
    input.create(w, h);
    fxhost::Framebuffer out;
    out.create(w, h);
    qkbench::Figure figure;
    figure.resize(w, h);
    // The figure's centre at a time: a slow drift, or for debris a fast swing across the frame.
    auto centre = [&](double t) {
        return debris ? static_cast<float>(w * (0.5 + 0.3 * std::sin(2.5 * t))) : static_cast<float>(w * (0.3 + 0.24 * t));
    };
    auto paint = [&](double t) { input.upload(figure.paint(centre(t))); };

    qkbench::AnchorPass copy, streak;
    copy.create(qkbench::kCopyFS);
    streak.create(qkbench::kHandStreakFS);

    struct Look {
        std::string name;
        std::vector<std::pair<const char*, float>> settings;
    };
    std::vector<Look> looks = {
        {"defaults", {}},
        {"Studio_3D 1", {{"Studio_3D", 1.0f}}},
        {"Scope Person + Motion_Mode Motion", {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}}},
    };
    // Debris rows: two seconds in 30 frames before the measured ones, which follow at 30 per second.
    int warmFrames = 3;
    double frameTime = 1.0 / 60.0;
    double warmFrameTime = frameTime;
    if (debris) {
        // "None", then every material (the entries after "Auto").
        std::vector<const char*> materials = fxdebris::materialLabels();
        materials.erase(materials.begin() + 1);
        looks.clear();
        for (int m = 0; m < static_cast<int>(materials.size()); ++m) {
            if (m > 0 && !only.empty() && only.find("," + std::string(materials[m]) + ",") == std::string::npos) continue;
            const float entry = m == 0 ? 0.0f : static_cast<float>(m + 1);
            looks.push_back({std::string("Material ") + materials[m],
                             {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", entry}}});
        }
        warmFrames = 30;
        warmFrameTime = 1.0 / 15.0;
        frameTime = 1.0 / 30.0;
    }

    std::printf("%dx%d, %d frames per look, median of per-frame wall times (glFinish each frame)\n", w, h, frames);
    double noDebris = 0.0;
    for (const Look& look : looks) {
        fxhost::Instance inst;
        if (!inst.create(host, static_cast<uint32_t>(w), static_cast<uint32_t>(h))) {
            std::fprintf(stderr, "frame_times: instance creation failed: %s\n", inst.error().c_str());
            return 1;
        }
        for (const auto& s : look.settings) inst.setParam(s.first, s.second);
        std::vector<double> fx, base, hand;
        for (int f = 0; f < warmFrames + frames; ++f) {
            const double t = f < warmFrames ? f * warmFrameTime : warmFrames * warmFrameTime + (f - warmFrames) * frameTime;
            paint(t);
            inst.setTime(t);
            inst.setBeat(120.0f, static_cast<float>(std::fmod(t / 2.0, 1.0)));
            glFinish();
            auto t0 = Clock::now();
            if (inst.drawFrame(input, out) != ffgl::FF_SUCCESS) {
                std::fprintf(stderr, "frame_times: frame %d failed\n", f);
                return 1;
            }
            glFinish();
            auto t1 = Clock::now();
            copy.draw(input.name(), out);
            glFinish();
            auto t2 = Clock::now();
            streak.draw(input.name(), out);
            glFinish();
            auto t3 = Clock::now();
            if (f >= warmFrames) {  // the first frames make targets and compile lazily
                fx.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                base.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
                hand.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
            }
        }
        const double mf = median(fx), mb = median(base), mh = median(hand);
        std::printf("  %-36s %8.2f ms   copy %6.2f ms   ratio %6.1f   hand streak %7.2f ms   ratio %5.2f", look.name.c_str(),
                    mf, mb, mb > 0 ? mf / mb : 0.0, mh, mh > 0 ? mf / mh : 0.0);
        if (debris && noDebris <= 0.0) noDebris = mf;
        else if (debris) std::printf("   x %.2f of no debris", mf / noDebris);
        std::printf("\n");
        std::fflush(stdout);
        inst.destroy();
    }
    copy.release();
    streak.release();
    input.release();
    out.release();
    return 0;
}
