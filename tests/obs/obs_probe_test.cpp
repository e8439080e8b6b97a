// The filter around the probe plug-in (a parameter of every kind, its uniforms shown as
// colours), found the way users point the module at a plug-in: FX_FREEFRAME_PATH names a folder
// that holds it as QorKandorvale.so. Shows what the filter hands the plug-in: every kind of
// parameter as a property, events fired from their buttons, and the beat on OBS's video time
// with its offset, the restart of the bar and tap tempo.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <util/platform.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "obs_host.h"
#include "plugins/probe_effect.h"
#include "support/temp_dir.h"

namespace {

using obstest::Clip;
using obstest::Frame;
using obstest::ObsHost;
using obstest::Picture;
using obstest::removeFilter;

ObsHost* gHost = nullptr;
std::string gProbeCopy;  // the probe as the module loaded it

constexpr int kWidth = 64, kHeight = 36;
constexpr uint32_t kFps = 2;
const char kFilterId[] = "qorkandorvale_filter";

Clip greyClip() {
    Clip clip;
    Picture p;
    p.width = kWidth;
    p.height = kHeight;
    p.rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 128);
    clip.pictures.push_back(p);
    return clip;
}

obs_source_t* makeFilter(const std::string& name, double show, double bpm, double beatOffset) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_double(settings, "Show", show);
    obs_data_set_double(settings, "bpm", bpm);
    obs_data_set_double(settings, "beat_offset", beatOffset);
    obs_source_t* filter = obs_source_create_private(kFilterId, name.c_str(), settings);
    obs_data_release(settings);
    return filter;
}

// The phase the probe shows (its blue channel in the Viewport mode) at the picture's centre.
double shownPhase(const Frame& f) { return f.picture.at(kWidth / 2, kHeight / 2)[2] / 255.0; }

// Clicks a button of the filter's properties.
void click(obs_source_t* filter, const char* name) {
    obs_properties_t* props = obs_source_properties(filter);
    obs_property_t* button = obs_properties_get(props, name);
    ASSERT_NE(button, nullptr) << name;
    obs_property_button_clicked(button, filter);
    obs_properties_destroy(props);
}

// Presses the filter's hotkey `name` as a key bound to it would: the hotkey bound to F13 (no
// other hotkey uses it), the key's press injected.
void pressHotkey(const char* name) {
    struct Found {
        const char* name;
        std::vector<obs_hotkey_id> ids;
    } found{name, {}};
    obs_enum_hotkeys(
        [](void* data, obs_hotkey_id id, obs_hotkey_t* key) {
            auto* f = static_cast<Found*>(data);
            if (std::string(obs_hotkey_get_name(key)) == f->name) f->ids.push_back(id);
            return true;
        },
        &found);
    ASSERT_EQ(found.ids.size(), 1u) << "hotkeys named " << name;
    obs_key_combination_t combination{0, OBS_KEY_F13};
    obs_hotkey_load_bindings(found.ids[0], &combination, 1);
    obs_hotkey_inject_event(combination, true);
    obs_hotkey_inject_event(combination, false);
    obs_hotkey_load_bindings(found.ids[0], nullptr, 0);
}

TEST(ObsProbe, EveryKindOfParameterIsAProperty) {
    obs_properties_t* props = obs_get_source_properties(kFilterId);
    ASSERT_NE(props, nullptr);
    struct Case {
        const char* name;
        obs_property_type type;
    };
    const Case cases[] = {
        {"Wide", OBS_PROPERTY_FLOAT},  {"Pick", OBS_PROPERTY_LIST},   {"Flag", OBS_PROPERTY_BOOL},
        {"Pulse", OBS_PROPERTY_BUTTON}, {"Kick", OBS_PROPERTY_BUTTON}, {"Caption", OBS_PROPERTY_TEXT},
        {"Clip", OBS_PROPERTY_TEXT},   {"Tint", OBS_PROPERTY_FLOAT},  {"Shade_A", OBS_PROPERTY_FLOAT},
        {"Show", OBS_PROPERTY_FLOAT},  {"bpm", OBS_PROPERTY_FLOAT},   {"beat_offset", OBS_PROPERTY_FLOAT},
    };
    for (const Case& c : cases) {
        obs_property_t* p = obs_properties_get(props, c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(obs_property_get_type(p), c.type) << c.name;
    }
    EXPECT_EQ(obs_properties_get(props, "Spectrum"), nullptr) << "an audio buffer has no property";
    obs_property_t* pick = obs_properties_get(props, "Pick");
    ASSERT_EQ(obs_property_list_item_count(pick), 3u);
    EXPECT_STREQ(obs_property_list_item_name(pick, 2), "C");
    obs_data_t* defaults = obs_get_source_defaults(kFilterId);
    EXPECT_STREQ(obs_data_get_default_string(defaults, "Caption"), "hello");
    EXPECT_FALSE(obs_data_get_default_bool(defaults, "Flag"));
    EXPECT_DOUBLE_EQ(obs_data_get_default_double(defaults, "Wide"), 1.5);
    obs_data_release(defaults);
    obs_properties_destroy(props);
}

// The bar phase follows OBS's video time from the filter's first frame, at the filter's tempo
// and offset: fract((t * bpm / 60 - offset) / 4).
TEST(ObsProbe, BarPhaseRunsOnOBSVideoTime) {
    struct Case {
        const char* name;
        double bpm, offset;
    };
    const Case cases[] = {{"120 BPM", 120.0, 0.0}, {"90 BPM, one beat late", 90.0, 1.0}, {"60 BPM, half a beat early", 60.0, -0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip = greyClip();
        obs_source_t* source = gHost->makeClipSource(std::string("phase ") + c.name, clip);
        obs_source_t* filter = makeFilter(std::string("phase filter ") + c.name, qkprobe::kShowViewport, c.bpm, c.offset);
        obs_source_filter_add(source, filter);
        const std::vector<Frame> frames = gHost->render(source, 4);
        for (const Frame& f : frames) {
            const double t = static_cast<double>(f.videoTime - frames[0].videoTime) / 1e9;
            const double bars = (t * c.bpm / 60.0 - c.offset) / 4.0;
            EXPECT_NEAR(shownPhase(f), bars - std::floor(bars), 1.0 / 255.0) << "at " << t << " s";
        }
        removeFilter(source, filter);
        obs_source_release(source);
    }
}

// "Restart Bar" (its hotkey here) starts the bar at the moment it is pressed; "Tap Tempo" (its
// button here) sets BPM to the tempo of the taps, kept in the settings.
TEST(ObsProbe, RestartBarAndTapTempo) {
    Clip clip = greyClip();
    // A source people see: OBS gives hotkeys to those only, and the filter's hotkeys are its.
    obs_source_t* source = gHost->makeClipSource("restart", clip, true);
    // One beat and a half late, at 60 BPM.
    obs_source_t* filter = makeFilter("restart filter", qkprobe::kShowViewport, 60.0, 1.5);
    obs_source_filter_add(source, filter);
    // Three frames, 1 s of video: the next frame would show the phase 0 without the restart.
    gHost->render(source, 3);
    const uint64_t pressed = os_gettime_ns();
    pressHotkey("qorkandorvale.restart filter.restart_bar");
    const Frame after = gHost->render(source, 1)[0];
    const double since = static_cast<double>(static_cast<int64_t>(after.videoTime - pressed)) / 1e9;
    // OBS's video time and the press are on the same clock; the frame comes at most a frame
    // interval and a little after the press (or its time was taken just before it).
    ASSERT_LT(std::fabs(since), 1.5 / kFps);
    const double bars = (since * 60.0 / 60.0 - 1.5) / 4.0;
    EXPECT_NEAR(shownPhase(after), bars - std::floor(bars), 0.02) << since << " s after the restart";

    click(filter, "tap_tempo");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    click(filter, "tap_tempo");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    click(filter, "tap_tempo");
    obs_data_t* settings = obs_source_get_settings(filter);
    const double bpm = obs_data_get_double(settings, "bpm");
    obs_data_release(settings);
    EXPECT_GT(bpm, 60.0 / 0.6) << "three taps 0.4 s apart (and a little more) are about 150 BPM";
    EXPECT_LE(bpm, 60.0 / 0.4);
    removeFilter(source, filter);
    obs_source_release(source);
}

// An event's button fires it once, in the next frame.
TEST(ObsProbe, AnEventButtonFiresOnce) {
    auto log = reinterpret_cast<const char* (*)()>(dlsym(dlopen(gProbeCopy.c_str(), RTLD_NOW | RTLD_NOLOAD), "qkProbeLog"));
    auto clearLog = reinterpret_cast<void (*)()>(dlsym(dlopen(gProbeCopy.c_str(), RTLD_NOW | RTLD_NOLOAD), "qkProbeClearLog"));
    ASSERT_TRUE(log && clearLog) << "the module did not load the probe from FX_FREEFRAME_PATH";
    Clip clip = greyClip();
    obs_source_t* source = gHost->makeClipSource("event", clip);
    obs_source_t* filter = makeFilter("event filter", 0.0, 120.0, 0.0);
    obs_source_filter_add(source, filter);
    gHost->render(source, 1);
    clearLog();
    click(filter, "Kick");
    gHost->render(source, 2);
    const std::string lines = log();
    EXPECT_NE(lines.find("draw kick=1\ndraw kick=0\n"), std::string::npos) << lines;
    removeFilter(source, filter);
    obs_source_release(source);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qktest::TempDir folder("qk-obs-probe-");
    gProbeCopy = folder / "QorKandorvale.so";
    std::filesystem::copy_file(QK_PLUGIN_QK_PROBE, gProbeCopy);
    setenv("FX_FREEFRAME_PATH", folder.path().c_str(), 1);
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
