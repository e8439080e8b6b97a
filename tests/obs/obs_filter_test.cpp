// The "Qor Kandorvale" filter in libobs itself: OBS started headless with its OpenGL graphics
// module, a clip with alpha as the source, the filter on it, frames rendered into a texture on
// OBS's graphics thread and read back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>

#include <fxhost/core.h>

#include "cli_support.h"
#include "obs_host.h"
#include "support/gl_objects.h"
#include "support/temp_dir.h"

namespace {

using obstest::Clip;
using obstest::Frame;
using obstest::ObsHost;
using obstest::Picture;
using obstest::removeFilter;

ObsHost* gHost = nullptr;

constexpr int kWidth = 160, kHeight = 90;
constexpr uint32_t kFps = 2;
const char kFilterId[] = "qorkandorvale_filter";

// A disc of colour that moves a little from picture to picture, with a soft edge, over a
// half-transparent gradient: alpha from 0 to 1 appears, and the disc is the subject.
Clip movingDisc(int pictures, int width = kWidth, int height = kHeight) {
    Clip clip;
    for (int n = 0; n < pictures; ++n) {
        Picture p;
        p.width = width;
        p.height = height;
        p.rgba.resize(static_cast<size_t>(width) * height * 4);
        const double cx = width * (0.4 + 0.05 * n), cy = height * 0.5, r = height * 0.3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = p.at(x, y);
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double disc = std::fmin(1.0, std::fmax(0.0, (r - d) / 4.0));
                const double ground = 0.5 * x / (width - 1);
                const double a = disc + ground * (1.0 - disc);
                px[0] = static_cast<uint8_t>(std::lround(255.0 * (disc * 0.9 + (1 - disc) * 0.2)));
                px[1] = static_cast<uint8_t>(std::lround(255.0 * (disc * 0.3 + (1 - disc) * 0.6)));
                px[2] = static_cast<uint8_t>(std::lround(255.0 * (disc * 0.1 + (1 - disc) * double(y) / (height - 1))));
                px[3] = static_cast<uint8_t>(std::lround(255.0 * a));
            }
        clip.pictures.push_back(std::move(p));
    }
    return clip;
}

struct Difference {
    int worst = 0;
    int x = -1, y = -1;
    double within = 1.0;  // share of pixels whose channels all lie within the tolerance
};

Difference compare(const Picture& a, const Picture& b, int tolerance) {
    Difference d;
    size_t inside = 0;
    const size_t pixels = static_cast<size_t>(a.width) * a.height;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            int worst = 0;
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
            if (worst > d.worst) {
                d.worst = worst;
                d.x = x;
                d.y = y;
            }
            inside += worst <= tolerance;
        }
    d.within = pixels ? static_cast<double>(inside) / pixels : 0.0;
    return d;
}

std::string describe(const Difference& d) {
    return "worst " + std::to_string(d.worst) + "/255 at (" + std::to_string(d.x) + "," + std::to_string(d.y) +
           "), " + std::to_string(d.within * 100.0) + "% of pixels within the tolerance";
}

// A filter with `settings` (name -> number, in the plug-in's units or an option's position).
obs_source_t* makeFilter(const std::string& name, const std::map<std::string, double>& numbers = {}) {
    obs_data_t* settings = obs_data_create();
    for (const auto& [key, value] : numbers) {
        if (key == "Mode" || key == "Material" || key == "Scope" || key == "Motion_Mode" || key == "Mask_Source" ||
            key == "Render_Scale")
            obs_data_set_int(settings, key.c_str(), static_cast<long long>(value));
        else
            obs_data_set_double(settings, key.c_str(), value);
    }
    obs_source_t* filter = obs_source_create_private(kFilterId, name.c_str(), settings);
    obs_data_release(settings);
    return filter;
}

std::vector<Frame> renderClip(obs_source_t* source, Clip& clip, int count) {
    return gHost->render(source, count, [&clip](int i) { clip.shown = i; });
}

// The frames of one render must be consecutive OBS video frames: the host time of frame i
// is i frame intervals after the first.
void expectConsecutive(const std::vector<Frame>& frames) {
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].videoTime - frames[0].videoTime, i * gHost->frameInterval())
            << "OBS skipped video frames (the machine was too busy for " << kFps << " fps)";
}

// One filter drawn once on a source of its own, so that the plug-in's programs exist before a
// test measures frame times.
void warmUp() {
    static bool done = false;
    if (done) return;
    done = true;
    Clip clip = movingDisc(1);
    obs_source_t* source = gHost->makeClipSource("warm-up", clip);
    obs_source_t* filter = makeFilter("warm-up filter");
    obs_source_filter_add(source, filter);
    renderClip(source, clip, 3);
    removeFilter(source, filter);
    obs_source_release(source);
}

class ObsFilter : public testing::Test {
protected:
    void SetUp() override { warmUp(); }
};

// Mix 0 and Inertia 0 hand the source back: the filter's way in and out of the plug-in (alpha,
// rows, colour) loses nothing, whether OBS blends the colour as it is coded or in linear light.
TEST_F(ObsFilter, MixedOutIsTheSource) {
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear light" : "coded colour");
        Clip clip = movingDisc(3);
        const std::string name = linear ? "mixed-out linear" : "mixed-out";
        obs_source_t* source = gHost->makeClipSource(name, clip);
        auto show = [&clip](int i) { clip.shown = i; };
        const std::vector<Frame> plain = gHost->render(source, 3, show, linear);
        obs_source_t* filter = makeFilter(name + " filter", {{"Mix", 0.0}, {"Inertia", 0.0}});
        obs_source_filter_add(source, filter);
        const std::vector<Frame> filtered = gHost->render(source, 3, show, linear);
        ASSERT_EQ(plain.size(), filtered.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(filtered[i].picture.width, kWidth);
            // Coded: the render is the source's premultiplied colour (straight colour times
            // alpha). In linear light the half-transparent pixels come out otherwise.
            const Difference alone = compare(plain[i].picture, obstest::premultiplied(clip.pictures[i]), 1);
            if (!linear) EXPECT_LE(alone.worst, 1) << "the source alone, frame " << i << ": " << describe(alone);
            else EXPECT_GT(alone.worst, 16) << "the source alone did not blend in linear light: " << describe(alone);
            const Difference d = compare(filtered[i].picture, plain[i].picture, 1);
            EXPECT_LE(d.worst, 1) << "frame " << i << ": " << describe(d);
        }
        removeFilter(source, filter);
        obs_source_release(source);
    }
}

// With its defaults the filter draws what fxrender draws from the same pictures at the same
// times and tempo.
TEST_F(ObsFilter, DefaultsMatchFxrender) {
    constexpr int kFrames = 4;
    Clip clip = movingDisc(kFrames);
    qktest::TempDir dir("obs_fxrender");
    for (int i = 0; i < kFrames; ++i) {
        fxtest::Picture p;
        p.width = kWidth;
        p.height = kHeight;
        p.rgba = clip.pictures[static_cast<size_t>(i)].rgba;
        char name[32];
        std::snprintf(name, sizeof name, "in%02d.png", i);
        ASSERT_TRUE(fxtest::writePicture(dir.path() / name, p));
    }
    obs_source_t* source = gHost->makeClipSource("defaults", clip);
    obs_source_t* filter = makeFilter("defaults filter");
    obs_source_filter_add(source, filter);
    const std::vector<Frame> frames = renderClip(source, clip, kFrames);
    removeFilter(source, filter);
    obs_source_release(source);
    expectConsecutive(frames);

    const fxtest::RunResult run = fxtest::runFxrender(
        {"-i", (dir.path() / "in%02d.png").string(), "--fps", std::to_string(kFps), "--frames", std::to_string(kFrames),
         "--bpm", "120", "-o", (dir.path() / "out%02d.png").string()},
        {}, dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out%02d.png", i + 1);  // fxrender counts from 1
        fxtest::Picture reference;
        ASSERT_TRUE(fxtest::readPicture(dir.path() / name, reference)) << name;
        Picture expected;
        expected.width = reference.width;
        expected.height = reference.height;
        expected.rgba = reference.rgba;
        const Difference d = compare(frames[static_cast<size_t>(i)].picture, obstest::premultiplied(expected), 2);
        std::printf("frame %d against fxrender: %s\n", i, describe(d).c_str());
        EXPECT_GE(d.within, 0.99) << "frame " << i << ": " << describe(d);
    }
}

// Every parameter of the plug-in is a property of the filter, in its group, with the plug-in's
// range, default and option labels and a tooltip; the beat's own properties follow.
TEST_F(ObsFilter, PropertiesListEveryParameterWithItsRange) {
    fxhost::Plugin plugin;
    ASSERT_TRUE(plugin.load(QK_PLUGIN_QORKANDORVALE)) << plugin.error();
    const std::vector<fxhost::ParamInfo> params = plugin.parameters();
    ASSERT_FALSE(params.empty());

    obs_properties_t* props = obs_get_source_properties(kFilterId);
    ASSERT_NE(props, nullptr);
    obs_data_t* defaults = obs_get_source_defaults(kFilterId);
    std::vector<std::string> groups;
    std::map<std::string, obs_property_t*> byName;
    for (obs_property_t* group = obs_properties_first(props); group; obs_property_next(&group)) {
        ASSERT_EQ(obs_property_get_type(group), OBS_PROPERTY_GROUP) << obs_property_name(group);
        groups.push_back(obs_property_description(group));
        for (obs_property_t* p = obs_properties_first(obs_property_group_content(group)); p; obs_property_next(&p))
            byName[obs_property_name(p)] = p;
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"Effect", "Mask and Motion", "Studio 3D", "Debris", "Output", "Beat"}));

    for (const fxhost::ParamInfo& info : params) {
        SCOPED_TRACE(info.name);
        ASSERT_EQ(byName.count(info.name), 1u) << "no property for the parameter";
        obs_property_t* p = byName[info.name];
        const std::string tip = obs_property_long_description(p) ? obs_property_long_description(p) : "";
        EXPECT_GT(tip.size(), 20u) << "tooltip: " << tip;
        EXPECT_EQ(tip.find("does not say what it does"), std::string::npos) << tip;
        if (info.type == ffgl::kTypeOption) {
            ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_LIST);
            ASSERT_EQ(obs_property_list_item_count(p), info.elements.size());
            long long expectedDefault = -1;
            for (size_t i = 0; i < info.elements.size(); ++i) {
                EXPECT_EQ(obs_property_list_item_name(p, i), info.elements[i].name);
                EXPECT_EQ(obs_property_list_item_int(p, i), static_cast<long long>(i));
                if (info.elements[i].value == info.defaultValue) expectedDefault = static_cast<long long>(i);
            }
            EXPECT_EQ(obs_data_get_default_int(defaults, info.name.c_str()), expectedDefault);
        } else if (info.type == ffgl::kTypeStandard) {
            ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
            EXPECT_EQ(obs_property_float_type(p), OBS_NUMBER_SLIDER);
            EXPECT_FLOAT_EQ(static_cast<float>(obs_property_float_min(p)), info.min);
            EXPECT_FLOAT_EQ(static_cast<float>(obs_property_float_max(p)), info.max);
            EXPECT_GT(obs_property_float_step(p), 0.0);
            EXPECT_LE(obs_property_float_step(p), (info.max - info.min) / 100.0);
            EXPECT_FLOAT_EQ(static_cast<float>(obs_data_get_default_double(defaults, info.name.c_str())),
                            info.defaultValue);
        } else {
            ADD_FAILURE() << "a parameter type this test does not know: " << info.type;
        }
    }
    struct Tempo {
        const char* key;
        double min, max, defaultValue;
    };
    for (const Tempo& t : {Tempo{"bpm", 1.0, 1000.0, 120.0}, Tempo{"beat_offset", -64.0, 64.0, 0.0}}) {
        SCOPED_TRACE(t.key);
        ASSERT_EQ(byName.count(t.key), 1u);
        EXPECT_EQ(obs_property_get_type(byName[t.key]), OBS_PROPERTY_FLOAT);
        EXPECT_EQ(obs_property_float_min(byName[t.key]), t.min);
        EXPECT_EQ(obs_property_float_max(byName[t.key]), t.max);
        EXPECT_EQ(obs_data_get_default_double(defaults, t.key), t.defaultValue);
    }
    for (const char* button : {"tap_tempo", "restart_bar"}) {
        ASSERT_EQ(byName.count(button), 1u) << button;
        EXPECT_EQ(obs_property_get_type(byName[button]), OBS_PROPERTY_BUTTON) << button;
    }
    obs_data_release(defaults);
    obs_properties_destroy(props);
}

// The settings survive a scene collection's save and load: the filter saved as OBS saves it,
// as JSON text, and loaded again.
TEST_F(ObsFilter, SettingsSurviveSaveAndLoad) {
    obs_source_t* filter = makeFilter("saved filter", {{"Mix", 0.25}, {"Material", 3}, {"Center_Y", 0.75}, {"bpm", 93.5}});
    obs_data_t* saved = obs_save_source(filter);
    const std::string json = obs_data_get_json(saved);
    obs_data_release(saved);
    obs_source_release(filter);

    obs_data_t* read = obs_data_create_from_json(json.c_str());
    obs_source_t* loaded = obs_load_private_source(read);
    obs_data_release(read);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(obs_source_get_id(loaded), kFilterId);
    obs_data_t* settings = obs_source_get_settings(loaded);
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "Mix"), 0.25);
    EXPECT_EQ(obs_data_get_int(settings, "Material"), 3);
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "Center_Y"), 0.75);
    EXPECT_DOUBLE_EQ(obs_data_get_double(settings, "bpm"), 93.5);
    EXPECT_FLOAT_EQ(static_cast<float>(obs_data_get_double(settings, "Amount")), 0.85f)
        << "a default not set stays the plug-in's";
    obs_data_release(settings);
    obs_source_release(loaded);
}

// What a host does to a filter: a size change of the source, the filter disabled and enabled
// again, and two filters on two sources at once.
TEST_F(ObsFilter, FollowsSizeChangesAndTheEnabledSwitch) {
    Clip big = movingDisc(1), small = movingDisc(1, 96, 54);
    Clip clip;
    clip.pictures = {big.pictures[0], small.pictures[0]};
    Clip other = movingDisc(2);
    obs_source_t* source = gHost->makeClipSource("sized", clip);
    obs_source_t* second = gHost->makeClipSource("second", other);
    const std::vector<Frame> plain = renderClip(source, clip, 2);
    const std::vector<Frame> secondPlain = renderClip(second, other, 2);
    obs_source_t* dry = makeFilter("dry filter", {{"Mix", 0.0}, {"Inertia", 0.0}});
    obs_source_t* wet = makeFilter("wet filter");
    obs_source_filter_add(source, dry);
    obs_source_filter_add(second, wet);

    // Both filters drawn in the same OBS frames; the first source changes size in its second frame.
    std::vector<Frame> dryFrames, wetFrames;
    for (int i = 0; i < 2; ++i) {
        clip.shown = i;
        auto d = gHost->render(source, 1, [&clip, i](int) { clip.shown = i; });
        auto w = gHost->render(second, 1, [&other, i](int) { other.shown = i; });
        dryFrames.push_back(d[0]);
        wetFrames.push_back(w[0]);
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(dryFrames[i].picture.width, plain[i].picture.width);
        ASSERT_EQ(dryFrames[i].picture.height, plain[i].picture.height);
        const Difference d = compare(dryFrames[i].picture, plain[i].picture, 1);
        EXPECT_LE(d.worst, 1) << describe(d);
        const Difference w = compare(wetFrames[i].picture, secondPlain[i].picture, 2);
        EXPECT_LT(w.within, 0.9) << "the effect at its defaults changes the picture: " << describe(w);
    }

    obs_source_set_enabled(wet, false);
    const Frame off = gHost->render(second, 1, [&other](int) { other.shown = 0; })[0];
    const Difference o = compare(off.picture, secondPlain[0].picture, 1);
    EXPECT_LE(o.worst, 1) << "disabled: " << describe(o);
    obs_source_set_enabled(wet, true);
    const Frame on = gHost->render(second, 1, [&other](int) { other.shown = 0; })[0];
    EXPECT_LT(compare(on.picture, secondPlain[0].picture, 2).within, 0.9) << "enabled again";

    EXPECT_EQ(gHost->countLog("'wet filter' drew its first frame (160x90)"), 1u);
    EXPECT_EQ(gHost->countLog("'dry filter' drew its first frame (160x90)"), 1u);
    removeFilter(source, dry);
    removeFilter(second, wet);
    obs_source_release(source);
    obs_source_release(second);
}

// Removing the filter leaves nothing of the plug-in: no GL objects in OBS's context, and the
// source shows as it did before.
TEST_F(ObsFilter, RemovedFilterLeavesNoGLObjects) {
    Clip clip = movingDisc(2);
    obs_source_t* source = gHost->makeClipSource("removed", clip);
    const std::vector<Frame> plain = renderClip(source, clip, 2);
    qktest::GLObjectCount before, after;
    gHost->onGraphicsThread([&before] {
        glewExperimental = GL_TRUE;
        glewInit();  // answers an error without a GLX context; the entry points are loaded
        while (glGetError() != GL_NO_ERROR) {
        }
        before = qktest::countGLObjects();
    });
    obs_source_t* filter = makeFilter("removed filter");
    obs_source_filter_add(source, filter);
    renderClip(source, clip, 3);
    qktest::GLObjectCount during;
    gHost->onGraphicsThread([&during] { during = qktest::countGLObjects(); });
    EXPECT_GT(during.programs, before.programs) << "the count does not see the plug-in's programs";
    EXPECT_GT(during.framebuffers, before.framebuffers) << "the count does not see the plug-in's framebuffers";
    removeFilter(source, filter);
    const std::vector<Frame> again = renderClip(source, clip, 2);
    gHost->onGraphicsThread([&after] { after = qktest::countGLObjects(); });
    EXPECT_EQ(after, before) << "before: " << qktest::describe(before) << "\nafter:  " << qktest::describe(after);
    for (size_t i = 0; i < again.size(); ++i) {
        const Difference d = compare(again[i].picture, plain[i].picture, 0);
        EXPECT_EQ(d.worst, 0) << "frame " << i << " after removal: " << describe(d);
    }
    obs_source_release(source);
}

// Below OpenGL 4.1 (obs_filter_test.gl33 makes Mesa report 3.3) the filter shows its source
// unchanged and says why once, however many filters draw; from 4.1 up it says which context it
// draws in, once.
TEST_F(ObsFilter, ContextBelowOpenGL41ShowsTheSourceUnchanged) {
    GLint major = 0, minor = 0;
    gHost->onGraphicsThread([&] {
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
    });
    const bool below = major < 4 || (major == 4 && minor < 1);
    Clip clip = movingDisc(1);
    obs_source_t* source = gHost->makeClipSource("old context", clip);
    const Frame plain = renderClip(source, clip, 1)[0];
    obs_source_t* first = makeFilter("old context filter");
    obs_source_t* second = makeFilter("old context filter 2");
    obs_source_filter_add(source, first);
    obs_source_filter_add(source, second);
    const std::vector<Frame> frames = renderClip(source, clip, 2);
    if (below) {
        for (const Frame& f : frames) {
            const Difference d = compare(f.picture, plain.picture, 0);
            EXPECT_EQ(d.worst, 0) << describe(d);
        }
        EXPECT_EQ(gHost->countLog("needs OpenGL 4.1 and shows its sources unchanged"), 1u);
        EXPECT_EQ(gHost->countLog("drew its first frame"), 0u);
    } else {
        EXPECT_EQ(gHost->countLog("drawing in OBS's OpenGL"), 1u);
        EXPECT_EQ(gHost->countLog("'old context filter' drew its first frame"), 1u);
    }
    removeFilter(source, first);
    removeFilter(source, second);
    obs_source_release(source);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    ObsHost host;
    std::string error;
    if (!host.start(QKOBS_MODULE, kWidth, kHeight, kFps, 1, error)) {
        std::fprintf(stderr, "cannot start libobs: %s\n", error.c_str());
        host.stop();
        return 1;
    }
    gHost = &host;
    const int result = RUN_ALL_TESTS();
    gHost = nullptr;
    host.stop();
    return result;
}
