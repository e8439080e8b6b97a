// The GStreamer element in real pipelines under a virtual X server (GStreamer's GL context
// on Mesa's llvmpipe): its properties as GObject and gst-inspect-1.0 show them, pictures
// equal to fxrender's on the same frames, values and events that reach the plug-in on the
// frame they were set for, host time and beat, the way back from premultiplied colour,
// size changes, refused values, and the errors it posts.
//
// main() points the element library at a folder with the probe, the plug-in with awkward
// parameters and the stub (elements ffgl-probe, ffgl-odd, ffgl-stub beside the build's own
// ffgl-qorkandorvale) and a registry of the test's own.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fxhost/core.h>

#include "cli_support.h"
#include "pipeline_support.h"
#include "plugins/probe_effect.h"
#include "support/gl_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using fxtest::Picture;
using gsttest::runPipeline;

qktest::TempDir* gFolder = nullptr;  // the scan folder and the registry, made by main()

std::string gstDir() { return GST_ELEMENT_DIR; }

const char kProduct[] = "ffgl-qorkandorvale";

// RGBA frames of videotestsrc at 30 frames per second.
std::string source(int frames, int width, int height, const std::string& extra = "pattern=ball") {
    return "videotestsrc num-buffers=" + std::to_string(frames) + " " + extra + " ! video/x-raw,format=RGBA,width=" +
           std::to_string(width) + ",height=" + std::to_string(height) + ",framerate=30/1";
}

// The element between upload and download, its frames collected by the appsink "out".
std::string through(const std::string& element, const std::string& properties) {
    return " ! glupload ! " + element + " name=fx " + properties +
           " ! gldownload ! video/x-raw,format=RGBA ! appsink name=out sync=false";
}

std::vector<Picture> render(const std::string& description, const gsttest::BeforeFrame& before = {},
                            double seekTo = -1.0) {
    const gsttest::PipelineRun run = runPipeline(description, {"out"}, before, seekTo);
    EXPECT_EQ(run.error, "") << description;
    auto found = run.frames.find("out");
    return found == run.frames.end() ? std::vector<Picture>{} : found->second;
}

// Every pixel of a picture against the colour worked out for it; `want` gets x and the row
// counted from the top. Answers a description of the worst pixel, "" when all are within.
template <typename Want>
std::string checkPixels(const Picture& p, int tolerance, Want want) {
    int worst = 0, wx = 0, wy = 0, wc = 0, got = 0, expected = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::array<double, 4> w = want(x, y);
            for (int c = 0; c < 4; ++c) {
                const int e = static_cast<int>(std::lround(std::min(1.0, std::max(0.0, w[c])) * 255.0));
                const int d = std::abs(int(p.at(x, y)[c]) - e);
                if (d > worst) {
                    worst = d;
                    wx = x, wy = y, wc = c, got = p.at(x, y)[c], expected = e;
                }
            }
        }
    if (worst <= tolerance) return "";
    std::ostringstream s;
    s << "pixel (" << wx << ", " << wy << ") channel " << wc << " is " << got << ", expected " << expected;
    return s.str();
}

std::array<double, 4> colour(double r, double g, double b, double a) { return {r, g, b, a}; }

// What the probe shows with show=6 (i_uv) at each pixel of `p`: u grows to the right, v
// upwards from the bottom row.
std::function<std::array<double, 4>(int, int)> uvColour(const Picture& p) {
    const double w = p.width, h = p.height;
    return [w, h](int x, int y) { return colour((x + 0.5) / w, 1.0 - (y + 0.5) / h, 0.0, 1.0); };
}

// ---- properties -------------------------------------------------------------------------------

TEST(GstElement, ProductPropertiesFollowThePluginsRecords) {
    fxhost::Plugin plugin;
    ASSERT_TRUE(plugin.load(QK_PLUGIN_QORKANDORVALE)) << plugin.error();
    const std::vector<fxhost::ParamInfo> records = plugin.parameters();
    ASSERT_EQ(records.size(), 25u);

    GstElement* element = gst_element_factory_make(kProduct, nullptr);
    ASSERT_NE(element, nullptr) << "no element " << kProduct;
    GObjectClass* klass = G_OBJECT_GET_CLASS(element);
    for (const fxhost::ParamInfo& r : records) {
        std::string name = r.name;
        for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        GParamSpec* spec = g_object_class_find_property(klass, name.c_str());
        ASSERT_NE(spec, nullptr) << "no property " << name;
        std::string nick = r.name;
        std::replace(nick.begin(), nick.end(), '_', ' ');
        EXPECT_STREQ(g_param_spec_get_nick(spec), nick.c_str());
        EXPECT_TRUE(spec->flags & GST_PARAM_MUTABLE_PLAYING) << name;
        if (r.type == 11) {
            ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec)) << name;
            GEnumClass* values = G_PARAM_SPEC_ENUM(spec)->enum_class;
            ASSERT_EQ(values->n_values, r.elements.size()) << name;
            for (guint e = 0; e < values->n_values; ++e) {
                EXPECT_EQ(values->values[e].value, static_cast<gint>(e));
                EXPECT_EQ(values->values[e].value_name, r.elements[e].name);
            }
            EXPECT_EQ(G_PARAM_SPEC_ENUM(spec)->default_value, static_cast<gint>(r.defaultValue)) << name;
        } else {
            ASSERT_TRUE(G_IS_PARAM_SPEC_DOUBLE(spec)) << name;
            EXPECT_EQ(G_PARAM_SPEC_DOUBLE(spec)->minimum, r.min) << name;
            EXPECT_EQ(G_PARAM_SPEC_DOUBLE(spec)->maximum, r.max) << name;
            EXPECT_EQ(G_PARAM_SPEC_DOUBLE(spec)->default_value, r.defaultValue) << name;
        }
    }
    GParamSpec* bpm = g_object_class_find_property(klass, "bpm");
    ASSERT_TRUE(bpm && G_IS_PARAM_SPEC_DOUBLE(bpm));
    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(bpm)->default_value, 120.0);
    GParamSpec* premultiplied = g_object_class_find_property(klass, "premultiplied");
    ASSERT_TRUE(premultiplied && G_IS_PARAM_SPEC_BOOLEAN(premultiplied));
    EXPECT_FALSE(G_PARAM_SPEC_BOOLEAN(premultiplied)->default_value);

    guint count = 0;
    g_free(g_object_class_list_properties(klass, &count));
    // 25 parameters, bpm, beat-offset, beat-source, premultiplied and bypass, and the GL filter's own.
    guint base = 0;
    auto* filterClass = static_cast<GObjectClass*>(g_type_class_ref(g_type_parent(G_OBJECT_TYPE(element))));
    g_free(g_object_class_list_properties(filterClass, &base));
    g_type_class_unref(filterClass);
    EXPECT_EQ(count, base + 30);
    gst_object_unref(element);
}

TEST(GstElement, EveryKindHasItsGObjectType) {
    struct Case {
        const char* factory;
        const char* property;
        GType type;
    };
    const Case cases[] = {
        {"ffgl-probe", "wide", G_TYPE_PARAM_DOUBLE},   {"ffgl-probe", "pick", G_TYPE_PARAM_ENUM},
        {"ffgl-probe", "flag", G_TYPE_PARAM_BOOLEAN},  {"ffgl-probe", "caption", G_TYPE_PARAM_STRING},
        {"ffgl-probe", "clip", G_TYPE_PARAM_STRING},   {"ffgl-probe", "shade-a", G_TYPE_PARAM_DOUBLE},
        {"ffgl-odd", "count", G_TYPE_PARAM_INT},       {"ffgl-odd", "bpm-2", G_TYPE_PARAM_DOUBLE},
        {"ffgl-odd", "name-2", G_TYPE_PARAM_BOOLEAN},  {"ffgl-odd", "title", G_TYPE_PARAM_STRING},
    };
    for (const Case& c : cases) {
        GParamSpec* spec = gsttest::findProperty(c.factory, c.property);
        ASSERT_NE(spec, nullptr) << c.factory << " " << c.property;
        EXPECT_EQ(G_PARAM_SPEC_TYPE(spec), c.type) << c.factory << " " << c.property;
    }
    // Events are action signals, spectrum buffers have nothing.
    GstElement* probe = gst_element_factory_make("ffgl-probe", nullptr);
    ASSERT_NE(probe, nullptr);
    for (const char* event : {"pulse", "kick"}) {
        GSignalQuery query;
        g_signal_query(g_signal_lookup(event, G_OBJECT_TYPE(probe)), &query);
        EXPECT_TRUE(query.signal_id != 0 && (query.signal_flags & G_SIGNAL_ACTION)) << event;
        EXPECT_EQ(g_object_class_find_property(G_OBJECT_GET_CLASS(probe), event), nullptr) << event;
    }
    EXPECT_EQ(g_object_class_find_property(G_OBJECT_GET_CLASS(probe), "spectrum"), nullptr);
    gst_object_unref(probe);
    GParamSpec* count = gsttest::findProperty("ffgl-odd", "count");
    EXPECT_EQ(G_PARAM_SPEC_INT(count)->minimum, 1);
    EXPECT_EQ(G_PARAM_SPEC_INT(count)->maximum, 7);
    EXPECT_EQ(G_PARAM_SPEC_INT(count)->default_value, 3);
}

// GLib's warnings about refused values are counted instead of printed.
int gRefusals = 0;
void countRefusal(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (std::strstr(message, "out of range") || std::strstr(message, "invalid")) ++gRefusals;
}

TEST(GstElement, OutOfRangeAndNaNValuesAreRefused) {
    GstElement* element = gst_element_factory_make(kProduct, nullptr);
    ASSERT_NE(element, nullptr);
    const guint handler = g_log_set_handler("GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                            countRefusal, nullptr);
    struct Case {
        const char* property;
        double value;
    };
    const double nan = std::nan("");
    const Case refused[] = {{"amount", 1.5}, {"amount", -0.1}, {"amount", nan},  {"levels", 1.0},
                            {"levels", 11.0}, {"motion-decay", 1.0}, {"bpm", 0.0}, {"bpm", nan}};
    for (const Case& c : refused) {
        double before = 0.0, after = 0.0;
        g_object_get(element, c.property, &before, nullptr);
        gRefusals = 0;
        g_object_set(element, c.property, c.value, nullptr);
        g_object_get(element, c.property, &after, nullptr);
        EXPECT_EQ(after, before) << c.property << " = " << c.value;
        EXPECT_EQ(gRefusals, 1) << c.property << " = " << c.value << " was not refused with a warning";
    }
    gRefusals = 0;
    g_object_set(element, "render-scale", 9, nullptr);
    EXPECT_EQ(gRefusals, 1) << "render-scale 9";
    gint scale = -1;
    g_object_get(element, "render-scale", &scale, nullptr);
    EXPECT_EQ(scale, 0);

    gRefusals = 0;
    double amount = 0.0;
    g_object_set(element, "amount", 0.3, nullptr);
    g_object_get(element, "amount", &amount, nullptr);
    EXPECT_EQ(amount, 0.3);
    EXPECT_EQ(gRefusals, 0);
    g_log_remove_handler("GLib-GObject", handler);
    gst_object_unref(element);
}

// ---- gst-inspect-1.0 ------------------------------------------------------------------------

fxtest::RunOptions inspectEnvironment(const std::string& folder, const std::string& registry) {
    fxtest::RunOptions options;
    options.env = {{"GST_PLUGIN_PATH", gstDir()}, {"FX_FREEFRAME_PATH", folder}, {"GST_REGISTRY", registry},
                   {"GST_DEBUG", "ffgl:4"}, {"GST_DEBUG_NO_COLOR", "1"},
                   // the plug-in checks' cache beside the registry
                   {"XDG_CACHE_HOME", (fs::path(registry).parent_path() / "cache").string()}};
    return options;
}

// The lines gst-inspect-1.0 prints for one property, from its name line to the next.
std::string propertyBlock(const std::string& listing, const std::string& name) {
    std::istringstream in(listing);
    std::string line, block;
    bool inside = false;
    const std::string head = "  " + name + " ";
    while (std::getline(in, line)) {
        const bool starts = line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ';
        if (starts) inside = line.rfind(head, 0) == 0 && line.find(':') != std::string::npos;
        if (inside) block += line + "\n";
    }
    return block;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

TEST(GstInspect, ListsTheElementWithItsPropertiesRangesAndDefaults) {
    qktest::TempDir dir("qk-gst-inspect-");
    const fxtest::RunResult r =
        fxtest::runProgram({"/usr/bin/gst-inspect-1.0", kProduct}, inspectEnvironment(gFolder->path().string(), dir / "registry.bin"),
                           dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Long-name                Qor Kandorvale"), std::string::npos) << r.out;

    fxhost::Plugin plugin;
    ASSERT_TRUE(plugin.load(QK_PLUGIN_QORKANDORVALE)) << plugin.error();
    for (const fxhost::ParamInfo& p : plugin.parameters()) {
        std::string name = p.name;
        for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string block = propertyBlock(r.out, name);
        ASSERT_FALSE(block.empty()) << "gst-inspect-1.0 does not list " << name;
        EXPECT_NE(block.find("changeable in NULL, READY, PAUSED or PLAYING state"), std::string::npos) << block;
        if (p.type == 11) {
            const std::string def = "Default: " + number(p.defaultValue) + ", \"";
            EXPECT_NE(block.find(def), std::string::npos) << block;
            for (const fxhost::ParamElement& e : p.elements)
                EXPECT_NE(block.find("- " + e.name + "\n"), std::string::npos) << e.name << " in\n" << block;
        } else {
            double lo = NAN, hi = NAN, def = NAN;
            const size_t at = block.find("Range:");
            ASSERT_NE(at, std::string::npos) << block;
            ASSERT_EQ(std::sscanf(block.c_str() + at, "Range: %lf - %lf Default: %lf", &lo, &hi, &def), 3) << block;
            EXPECT_NEAR(lo, p.min, 1e-6) << name;
            EXPECT_NEAR(hi, p.max, 1e-6) << name;
            EXPECT_NEAR(def, p.defaultValue, 1e-6) << name;
        }
    }
    for (const char* own : {"bpm", "premultiplied"}) EXPECT_FALSE(propertyBlock(r.out, own).empty()) << own;
}

// Lines of `text` that contain every one of `words`.
int linesWith(const std::string& text, const std::vector<std::string>& words) {
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        count += std::all_of(words.begin(), words.end(), [&](const std::string& w) { return line.find(w) != std::string::npos; });
    return count;
}

TEST(GstInspect, BadPluginsInTheScanFolderAreSkipped) {
    qktest::TempDir dir("qk-gst-bad-");
    const fs::path folder = dir.path() / "effects";
    fs::create_directories(folder);
    std::ofstream(folder / "Broken.so") << "not a library";
    fs::create_symlink(QK_PLUGIN_FXRENDER_NO_ENTRY, folder / "NoEntry.so");
    fs::create_symlink(QK_PLUGIN_FXRENDER_STUB, folder / "Source.so");
    fs::create_symlink(QK_PLUGIN_QK_PROBE, folder / "Good.so");
    fs::create_directories(folder / "Folder.so");
    ASSERT_EQ(mkfifo((folder / "Pipe.so").c_str(), 0600), 0);
    fs::create_symlink(folder / "Gone.so", folder / "Dangling.so");
    fxtest::RunOptions options = inspectEnvironment(folder.string(), dir / "registry.bin");
    options.env["FXRENDER_STUB_TYPE"] = "1";  // the stub says it is a source

    const fxtest::RunResult r = fxtest::runProgram({"/usr/bin/gst-inspect-1.0", "qorkandorvale"}, options, dir.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ffgl-good: Qor Kandorvale"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ffgl-qorkandorvale: Qor Kandorvale"), std::string::npos) << r.out;
    // The two effects and the beat element.
    EXPECT_NE(r.out.find("qkbeatfollow: Beat follower"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 features"), std::string::npos) << r.out;
    const std::string skipped = "skipped '" + (folder / "").string();
    for (const char* reason : {"Broken.so': cannot load plug-in", "NoEntry.so': plug-in", "Source.so': 'fxrender stub' is a source plug-in",
                               "Folder.so': it is a folder", "Pipe.so': it is a FIFO", "Dangling.so': it is a symbolic link to nothing"})
        EXPECT_EQ(linesWith(r.err, {"INFO", skipped + reason}), 1) << reason << " in\n" << r.err;
}

TEST(GstScan, FilesThatCrashOrHangLeaveTheGoodOnesRegistered) {
    qktest::TempDir dir("qk-gst-hostile-");
    const fs::path folder = dir.path() / "effects";
    fs::create_directories(folder);
    // A copy of a good plug-in cut in half (loading it raises a bus error), one whose plugMain
    // crashes when asked for its information, one that never answers for its parameters.
    {
        std::ifstream whole(QK_PLUGIN_QK_PROBE, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 4096u);
        std::ofstream(folder / "Cut.so", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    fs::create_symlink(QK_PLUGIN_GST_HOSTILE_CRASH, folder / "Crash.so");
    fs::create_symlink(QK_PLUGIN_GST_HOSTILE_HANG, folder / "Hang.so");
    fs::create_symlink(QK_PLUGIN_QK_PROBE, folder / "Good.so");

    struct Fault {
        const char* file;
        const char* what;
    };
    const Fault faults[] = {{"Cut.so", "crashed when it was checked"},
                            {"Crash.so", "crashed when it was checked (Segmentation fault"},
                            {"Hang.so", "hung when it was checked (no answer within the time limit while asking for its parameters"}};
    // The first scan checks every file; the second, with a registry of its own but the same
    // cache of checks, is a scan after it: nothing is run again and nothing is reported again.
    for (const char* scan : {"first", "second"}) {
        SCOPED_TRACE(std::string(scan) + " scan");
        fxtest::RunOptions options = inspectEnvironment(folder.string(), dir / (std::string(scan) + ".bin"));
        options.env["FX_FREEFRAME_CHECK_TIMEOUT"] = "2";
        const fxtest::RunResult r = fxtest::runProgram({"/usr/bin/gst-inspect-1.0", "qorkandorvale"}, options, dir.path());
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("ffgl-good: Qor Kandorvale"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ffgl-qorkandorvale: Qor Kandorvale"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("3 features"), std::string::npos) << r.out;  // and qkbeatfollow
        const bool first = std::string(scan) == "first";
        for (const Fault& f : faults) {
            const std::string file = (folder / f.file).string();
            // Reported once, as a warning (GST_DEBUG=ffgl:2), when the check found it.
            EXPECT_EQ(linesWith(r.err, {"WARN", "left out '" + file + "': it " + f.what}), first ? 1 : 0) << f.file << "\n" << r.err;
            EXPECT_EQ(linesWith(r.err, {"INFO", "skipped '" + file + "': it"}), 1) << f.file << "\n" << r.err;
            if (!first) {
                EXPECT_EQ(linesWith(r.err, {"skipped '" + file + "'", "when it was checked before"}), 1) << r.err;
            }
        }
    }
    // The good plug-in's element runs after those scans.
    fxtest::RunOptions options = inspectEnvironment(folder.string(), dir / "second.bin");
    const fxtest::RunResult run = fxtest::runProgram({"/usr/bin/gst-launch-1.0", "-q", "videotestsrc", "num-buffers=2", "!",
                                                      "video/x-raw,width=16,height=16", "!", "glupload", "!", "ffgl-good",
                                                      "!", "fakesink"},
                                                     options, dir.path());
    EXPECT_EQ(run.code, 0) << run.out << run.err;
}

// ---- pictures equal to fxrender's -----------------------------------------------------------

struct CompareCase {
    const char* what;
    std::string sourceExtra;               // videotestsrc properties
    std::string properties;                // the element's
    std::vector<std::string> fxrenderArgs; // the same settings for fxrender
};

TEST(GstPixels, FramesEqualFxrendersOnTheSameFramesAndSettings) {
    const int kFrames = 6, kWidth = 128, kHeight = 72;
    const CompareCase cases[] = {
        {"defaults", "pattern=ball", "", {}},
        {"sepia poster, centre low", "pattern=ball", "mode=sepia-poster levels=4 center-y=0.3",
         {"--set", "Mode=Sepia Poster", "--set", "Levels=4", "--set", "Center_Y=0.3"}},
        {"faster beat, sparks", "pattern=ball", "bpm=90 material=sparks debris=1 pulse=1",
         {"--bpm", "90", "--set", "Material=Sparks", "--set", "Debris=1", "--set", "Pulse=1"}},
        {"matte, person scope, studio 3D", "pattern=ball background-color=0x00000000", "scope=person studio-3d=1",
         {"--set", "Scope=Person", "--set", "Studio_3D=1"}},
        {"half transparent input", "pattern=ball background-color=0x80406080 foreground-color=0xffe0c020", "amount=0.6",
         {"--set", "Amount=0.6"}},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        qktest::TempDir dir("qk-gst-pixels-");
        const std::string description = source(kFrames, kWidth, kHeight, c.sourceExtra) +
                                        " ! tee name=t t. ! queue ! appsink name=in sync=false t. ! queue" +
                                        through(kProduct, c.properties);
        const gsttest::PipelineRun run = runPipeline(description, {"in", "out"});
        ASSERT_EQ(run.error, "");
        const std::vector<Picture>& in = run.frames.at("in");
        const std::vector<Picture>& out = run.frames.at("out");
        ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(out.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in%02d.png", i + 1);
            ASSERT_TRUE(fxtest::writePicture(dir.path() / name, in[static_cast<size_t>(i)]));
        }
        std::vector<std::string> args = {dir / "in%02d.png", "-o", dir / "fx%02d.png", "--fps", "30", "-q"};
        args.insert(args.end(), c.fxrenderArgs.begin(), c.fxrenderArgs.end());
        const fxtest::RunResult r = fxtest::runFxrender(args, {}, dir.path());
        ASSERT_EQ(r.code, 0) << r.err;

        bool changed = false;
        for (int i = 0; i < kFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "fx%02d.png", i + 1);
            Picture reference;
            ASSERT_TRUE(fxtest::readPicture(dir.path() / name, reference)) << name;
            const fxtest::Difference d = fxtest::compare(out[static_cast<size_t>(i)], reference);
            EXPECT_LE(d.worst, 2) << "frame " << i << ": " << fxtest::describe(d);
            changed |= fxtest::compare(out[static_cast<size_t>(i)], in[static_cast<size_t>(i)]).worst > 16;
        }
        EXPECT_TRUE(changed) << "the effect left every frame as it was";
    }
}

// ---- values, events, time and beat as the probe shows them -------------------------------------

struct ProbeCase {
    const char* what;
    std::string properties;
    std::array<double, 4> want;  // the colour of every pixel
};

TEST(GstProbe, PropertyValuesReachThePluginAndComeBackStraight) {
    const ProbeCase cases[] = {
        // premultiplied: the plug-in's output as it is
        {"defaults", "premultiplied=true", {1.0, 0.6, 1.0, 0.0}},
        {"numbers, option, boolean", "premultiplied=true wide=0.25 unit=0.5 pick=a flag=true", {0.25, 0.5, 0.0, 1.0}},
        {"colour components", "premultiplied=true show=1 tint=0.2 tint-g=0.4 tint-b=0.6 lone=0.8", {0.2, 0.4, 0.6, 0.8}},
        {"hue, saturation, brightness, alpha", "premultiplied=true show=2 shade=0 shade-s=1 shade-v=1 shade-a=0.5",
         {1.0, 0.0, 0.0, 0.5}},
        // straight: the premultiplied output divided by its alpha
        {"straight, no alpha", "", {0.0, 0.0, 0.0, 0.0}},
        {"straight colour", "show=1 tint=0.2 tint-g=0.4 tint-b=0.6 lone=0.8", {0.25, 0.5, 0.75, 0.8}},
    };
    for (const ProbeCase& c : cases) {
        const std::vector<Picture> frames = render(source(2, 32, 18) + through("ffgl-probe", c.properties));
        ASSERT_EQ(frames.size(), 2u) << c.what;
        for (const Picture& p : frames)
            EXPECT_EQ(checkPixels(p, 1, [&](int, int) { return c.want; }), "") << c.what;
    }
}

TEST(GstProbe, PicturesReachThePluginUpright) {
    // i_uv as the colour.
    for (const bool premultiplied : {true, false}) {
        const std::vector<Picture> frames = render(
            source(1, 40, 24) + through("ffgl-probe", std::string("show=6 premultiplied=") + (premultiplied ? "true" : "false")));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(checkPixels(frames[0], 1, uvColour(frames[0])), "") << "premultiplied=" << premultiplied;
    }
}

TEST(GstProbe, InputArrivesPremultipliedAndLeavesStraight) {
    // The probe draws its input texture. A straight colour (1, 0.5, 0.25) at alpha 0.5 comes back
    // as it went in, and so does the same colour passed through as premultiplied video.
    const std::string solid = "pattern=solid-color foreground-color=0x80ff8040";
    for (const char* mode : {"premultiplied=false", "premultiplied=true"}) {
        const std::vector<Picture> frames = render(source(1, 16, 8, solid) + through("ffgl-probe", std::string("show=7 ") + mode));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(checkPixels(frames[0], 1, [](int, int) { return colour(1.0, 128 / 255.0, 64 / 255.0, 128 / 255.0); }), "")
            << mode;
    }
    // Had the way in been left out, the straight colour would have been divided on the way out
    // all the same and come back as (1, 1, 0.5); without the way out it would stay (0.5, 0.25, 0.125).
}

TEST(GstProbe, BypassGivesTheInputBackExactlyWithoutRunningThePlugin) {
    // The probe shows time and the time since its last frame (show=4); bypassed, the input comes
    // back as it went in, byte for byte (half-transparent colours too, which the way into and
    // out of the plug-in would round), and the plug-in is not called: its next frame comes the
    // whole bypass after its last. Bypass set while playing, and bypass from the start.
    struct Case {
        const char* what;
        std::string properties;
        int from, to;  // frames bypassed
    };
    const Case cases[] = {
        {"frames 2 to 4", "", 2, 5},
        {"from the start to frame 2", "bypass=true", 0, 3},
    };
    const int kFrames = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string description =
            source(kFrames, 32, 18, "pattern=ball background-color=0x80406080 foreground-color=0xc0e0c020") +
            " ! tee name=t t. ! queue ! appsink name=in sync=false t. ! queue" +
            through("ffgl-probe", "show=4 " + c.properties);
        const gsttest::PipelineRun run = runPipeline(description, {"in", "out"}, [&c](GstElement* fx, int index) {
            if (index == c.from) g_object_set(fx, "bypass", TRUE, nullptr);
            if (index == c.to) g_object_set(fx, "bypass", FALSE, nullptr);
        });
        ASSERT_EQ(run.error, "");
        const std::vector<Picture>& in = run.frames.at("in");
        const std::vector<Picture>& out = run.frames.at("out");
        ASSERT_EQ(in.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(out.size(), static_cast<size_t>(kFrames));
        int last = -1;  // the plug-in's last frame
        for (int k = 0; k < kFrames; ++k) {
            const Picture& got = out[static_cast<size_t>(k)];
            if (k >= c.from && k < c.to) {
                EXPECT_EQ(got.rgba, in[static_cast<size_t>(k)].rgba) << "frame " << k << " bypassed";
                continue;
            }
            EXPECT_NEAR(got.at(0, 0)[0], std::lround(k / 30.0 * 255.0), 1) << "frame " << k;
            if (last >= 0) {
                EXPECT_NEAR(got.at(0, 0)[1], std::lround((k - last) / 30.0 * 255.0), 1) << "frame " << k;
            }
            last = k;
        }
    }
    // Bypass into an output of another size: the input drawn to that size.
    const std::string solid = "pattern=solid-color foreground-color=0x80ff8040";
    const std::vector<Picture> scaled =
        render(source(2, 16, 8, solid) + " ! glupload ! ffgl-probe name=fx bypass=true show=4"
                                         " ! video/x-raw(memory:GLMemory),width=32,height=16 ! gldownload"
                                         " ! video/x-raw,format=RGBA ! appsink name=out sync=false");
    ASSERT_EQ(scaled.size(), 2u);
    for (const Picture& p : scaled) {
        EXPECT_EQ(p.width, 32);
        EXPECT_EQ(checkPixels(p, 0, [](int, int) { return colour(1.0, 128 / 255.0, 64 / 255.0, 128 / 255.0); }), "");
    }
}

TEST(GstProbe, HostTimeIsTheRunningTimeAndTheBarFollowsBpm) {
    const int kFrames = 8;
    // show=4: R = time; show=5: B = bar phase, fract(time * bpm / 240).
    // From the start, and from 2 s into the stream, where the running time starts at 0 again
    // (the frame shown while pausing for the seek does not come out).
    for (const double seek : {-1.0, 2.0}) {
        const std::vector<Picture> times = render(source(kFrames, 8, 8) + through("ffgl-probe", "premultiplied=true show=4"), {}, seek);
        ASSERT_GE(times.size(), static_cast<size_t>(kFrames - 1)) << "seek " << seek;
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(times[k].at(0, 0)[0], std::lround(k / 30.0 * 255.0), 1) << "frame " << k << " seek " << seek;
    }
    const std::vector<Picture> bars = render(source(kFrames, 8, 8) + through("ffgl-probe", "premultiplied=true show=5 bpm=600"));
    ASSERT_EQ(bars.size(), static_cast<size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k) {
        const double phase = std::fmod(k / 30.0 * 600.0 / 240.0, 1.0);
        EXPECT_NEAR(bars[static_cast<size_t>(k)].at(0, 0)[2], std::lround(phase * 255.0), 1) << "frame " << k;
    }
}

// ---- the beat on the music ---------------------------------------------------------------------

// The bar phase the probe shows (show=5: B) as a fraction, and its distance to `want` on the
// circle of phases (0.999 is next to 0).
double phaseOf(const Picture& p) { return p.at(0, 0)[2] / 255.0; }
double phaseDistance(double got, double want) {
    const double d = std::fabs(got - (want - std::floor(want)));
    return std::min(d, 1.0 - d);
}
constexpr double kPhaseTolerance = 1.5 / 255.0;

TEST(GstBeat, ThePhaseBendsWithTheTempoAndTheOffsetMovesTheBarStart) {
    // Beats counted frame by frame at the tempo in force: bpm 600 for frames 0 to 4, then 150.
    // A phase taken from time x tempo would jump at frame 5 (from 0.417 to 0.104).
    const int kFrames = 10;
    struct Case {
        const char* what;
        double offset;  // beats
    };
    for (const Case& c : {Case{"no offset", 0.0}, Case{"bar starts 1.5 beats in", 1.5}, Case{"half a beat early", -0.5}}) {
        const std::string properties = "premultiplied=true show=5 bpm=600 beat-offset=" + number(c.offset);
        const std::vector<Picture> frames = render(source(kFrames, 8, 8) + through("ffgl-probe", properties),
                                                   [](GstElement* fx, int index) {
                                                       if (index == 5) g_object_set(fx, "bpm", 150.0, nullptr);
                                                   });
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames)) << c.what;
        double beats = 0.0;
        for (int k = 0; k < kFrames; ++k) {
            if (k > 0) beats += (1.0 / 30.0) * (k < 5 ? 600.0 : 150.0) / 60.0;
            const double want = (beats - c.offset) / 4.0;
            EXPECT_LE(phaseDistance(phaseOf(frames[static_cast<size_t>(k)]), want), kPhaseTolerance)
                << c.what << ", frame " << k << ": phase " << phaseOf(frames[static_cast<size_t>(k)]) << ", expected "
                << want - std::floor(want);
        }
    }
}

TEST(GstBeat, AfterASeekThePhaseFollowsTheStreamPosition) {
    // 90 bpm: a bar lasts 8/3 s. Played from the start up to frame 12, then sought back to
    // 0.2 s: the frames from there have the phases they had the first time (0.2 s + k/30 of
    // stream time), although the running time starts again at 0.
    const double kBpm = 90.0, kPosition = 0.2;
    gsttest::SeekWhilePlaying seek;
    seek.afterFrames = 12;
    seek.position = kPosition;
    seek.frames = 5;
    const gsttest::PipelineRun run =
        runPipeline("videotestsrc pattern=ball ! video/x-raw,format=RGBA,width=8,height=8,framerate=30/1" +
                        through("ffgl-probe", "premultiplied=true show=5 bpm=" + number(kBpm)),
                    {"out"}, {}, -1.0, seek);
    ASSERT_EQ(run.error, "");
    const std::vector<Picture>& frames = run.frames.at("out");
    ASSERT_EQ(frames.size(), 17u);
    for (size_t k = 0; k < frames.size(); ++k) {
        const double stream = k < 12 ? k / 30.0 : kPosition + (k - 12) / 30.0;
        const double want = stream * kBpm / 240.0;
        EXPECT_LE(phaseDistance(phaseOf(frames[k]), want), kPhaseTolerance) << "frame " << k;
    }
    // The same moment, the same phase: 0.2 s is frame 6 of the first pass.
    EXPECT_LE(phaseDistance(phaseOf(frames[12]), phaseOf(frames[6])), kPhaseTolerance);
}

TEST(GstBeat, TapsSetTheTempoWithABeatOnTheTapAndANudgeMovesIt) {
    // At 600 bpm, taps on the frames at 0, 0.5 and 1 s (emitted before the next frame, a tap
    // falls on the frame last filtered): from the second tap 120 bpm with a beat on the tap;
    // then a nudge of a quarter beat at 1.5 s.
    const int kFrames = 60;
    const std::vector<Picture> frames = render(source(kFrames, 8, 8) + through("ffgl-probe", "premultiplied=true show=5 bpm=600"),
                                               [](GstElement* fx, int index) {
                                                   if (index == 1 || index == 16 || index == 31) g_signal_emit_by_name(fx, "tap");
                                                   if (index == 46) g_signal_emit_by_name(fx, "nudge", 0.25);
                                                   if (index == 50) {
                                                       double bpm = 0.0;
                                                       g_object_get(fx, "bpm", &bpm, nullptr);
                                                       EXPECT_DOUBLE_EQ(bpm, 120.0);
                                                   }
                                               });
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (int k = 16; k < kFrames; ++k) {
        // Where in its beat the frame is: beats every half second from the tap at 0.5 s, a
        // quarter beat on from frame 46.
        const double t = k / 30.0;
        const double want = 2.0 * (t - 0.5) + (k >= 46 ? 0.25 : 0.0);
        const double got = 4.0 * phaseOf(frames[static_cast<size_t>(k)]);
        double d = std::fabs((got - want) - std::round(got - want));
        EXPECT_LE(d, 4.0 * kPhaseTolerance) << "frame " << k << ": " << got << " beats into the bar, want "
                                            << want - std::floor(want) << " into a beat";
    }
}

TEST(GstBeat, UpstreamTempoTagsSetTheTempoUnlessBpmWasGiven) {
    struct Case {
        const char* what;
        std::string properties;
        double tempo;
    };
    const Case cases[] = {
        {"tag followed", "", 300.0},
        {"bpm given", "bpm=600", 600.0},
    };
    for (const Case& c : cases) {
        const std::vector<Picture> frames =
            render("videotestsrc num-buffers=6 ! video/x-raw,format=RGBA,width=8,height=8,framerate=30/1"
                   " ! taginject tags=\"beats-per-minute=(double)300\"" +
                   through("ffgl-probe", "premultiplied=true show=5 " + c.properties));
        ASSERT_EQ(frames.size(), 6u) << c.what;
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_LE(phaseDistance(phaseOf(frames[k]), k / 30.0 * c.tempo / 240.0), kPhaseTolerance)
                << c.what << ", frame " << k;
    }
}

// ---- a seek starts the effect afresh ------------------------------------------------------------

TEST(GstSeek, TheEffectsMemoryStartsAfreshAfterASeek) {
    // Trails, smoothing and the inertia spring carry the past into each frame. Played to frame
    // 10 and sought back to the start, the product draws the first frames again as it drew them
    // the first time; with the memory of frames 0 to 9 kept they would differ.
    gsttest::SeekWhilePlaying seek;
    seek.afterFrames = 10;
    seek.position = 0.0;
    seek.frames = 4;
    const std::string properties = "motion-mode=motion motion-decay=0.95 edge-smooth=1 inertia=2";
    const gsttest::PipelineRun run = runPipeline(
        "videotestsrc pattern=ball ! video/x-raw,format=RGBA,width=64,height=36,framerate=30/1" + through(kProduct, properties),
        {"out"}, {}, -1.0, seek);
    ASSERT_EQ(run.error, "");
    const std::vector<Picture>& frames = run.frames.at("out");
    ASSERT_EQ(frames.size(), 14u);
    for (size_t k = 0; k < 4; ++k) {
        const fxtest::Difference d = fxtest::compare(frames[10 + k], frames[k]);
        EXPECT_LE(d.worst, 2) << "frame " << k << " after the seek: " << fxtest::describe(d);
    }
}

// ---- live pipelines: QoS and latency ------------------------------------------------------------

// Info lines of the ffgl category that say a frame was dropped undrawn.
int gLateFrames = 0;
void countLateFrames(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                     GstDebugMessage* message, gpointer) {
    if (level == GST_LEVEL_INFO && std::strcmp(gst_debug_category_get_name(category), "ffgl") == 0 &&
        std::strstr(gst_debug_message_get(message), "too late for the sink: dropped undrawn"))
        ++gLateFrames;
}

TEST(GstLive, FramesTooLateForTheSinkAreDroppedUndrawn) {
    // Before frame 3 the sink says (a QoS event) that frames up to 2/30 s after frame 3 come
    // too late: frames 3, 4 and 5 never reach the plug-in, whose next frame, 6, then comes
    // 4/30 s after its last (show=4: R = time, G = the time since its last frame). Frame 3 is
    // dropped by the element (it has passed glupload already); 4 and 5 may be dropped by
    // glupload, which sees the same QoS event on its way upstream.
    gst_debug_set_threshold_for_name("ffgl", GST_LEVEL_INFO);
    gst_debug_add_log_function(countLateFrames, nullptr, nullptr);
    gLateFrames = 0;
    const std::vector<Picture> frames =
        render(source(9, 8, 8) + through("ffgl-probe", "premultiplied=true show=4"), [](GstElement* fx, int index) {
            if (index == 3)
                gst_element_send_event(fx, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.0, 2 * GST_SECOND / 30,
                                                             3 * GST_SECOND / 30));
        });
    gst_debug_remove_log_function(countLateFrames);
    gst_debug_set_threshold_for_name("ffgl", GST_LEVEL_NONE);
    ASSERT_EQ(frames.size(), 6u);
    const int shown[] = {0, 1, 2, 6, 7, 8};
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_NEAR(frames[k].at(0, 0)[0], std::lround(shown[k] / 30.0 * 255.0), 1) << "frame " << k;
        const double delta = k == 0 ? 0.0 : (shown[k] - shown[k - 1]) / 30.0;
        if (k > 0) {
            EXPECT_NEAR(frames[k].at(0, 0)[1], std::lround(delta * 255.0), 1) << "frame " << k;
        }
    }
    EXPECT_GE(gLateFrames, 1);
}

// Latency messages the element posted.
int gLatencyMessages = 0;
GstBusSyncReply countLatencyMessages(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY && std::strncmp(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "fx", 3) == 0)
        ++gLatencyMessages;
    return GST_BUS_PASS;
}

TEST(GstPlay, AFilePlayedIntoASyncingSinkGetsEveryFrameTheElementDraws) {
    // A file of 5 frames a second played (not live) into a sink that shows each frame at its
    // running time and, as video sinks do, drops one that comes more than 20 ms late. Frame 3
    // reaches the element 100 ms after its moment (held up 300 ms before it): the element leaves
    // it undrawn, and every other frame, drawn, reaches the sink in time. Had the element judged
    // it against the pipeline's latency (a frame of the source and its own frame time, which no
    // sink waits for when nothing is live), it would have drawn it for the sink to drop. Not
    // live, the element posts no latency messages either.
    qktest::TempDir dir("qk-gst-play-");
    const int kFrames = 8;
    fxtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x18:rate=5", "-frames:v", std::to_string(kFrames), "-c:v",
                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir / "clip.mp4"},
                      dir.path());
    gst_debug_set_threshold_for_name("ffgl", GST_LEVEL_INFO);
    gst_debug_add_log_function(countLateFrames, nullptr, nullptr);
    gLateFrames = 0;
    gLatencyMessages = 0;
    int reached = 0;
    const gsttest::PipelineRun run = runPipeline(
        "filesrc location=" + (dir / "clip.mp4") +
            " ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=RGBA ! glupload"
            " ! ffgl-probe name=fx premultiplied=true show=4 ! gldownload ! video/x-raw,format=RGBA"
            " ! appsink name=out sync=true qos=true max-lateness=20000000",
        {"out"}, [&reached](GstElement* fx, int index) {
            reached = index + 1;
            if (index == 0) {
                GstObject* pipeline = gst_element_get_parent(fx);
                GstBus* bus = gst_element_get_bus(GST_ELEMENT(pipeline));
                gst_bus_set_sync_handler(bus, countLatencyMessages, nullptr, nullptr);
                gst_object_unref(bus);
                gst_object_unref(pipeline);
            }
            if (index == 3) g_usleep(300 * G_TIME_SPAN_MILLISECOND);
        });
    gst_debug_remove_log_function(countLateFrames);
    gst_debug_set_threshold_for_name("ffgl", GST_LEVEL_NONE);
    ASSERT_EQ(run.error, "");
    const std::vector<Picture>& frames = run.frames.at("out");
    EXPECT_EQ(reached, kFrames);
    EXPECT_EQ(run.droppedLate.at("out"), 0u) << "frames drawn and then dropped late by the sink";
    EXPECT_EQ(gLateFrames, 1);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames - 1));
    // show=4: R = time, the frames' running time.
    const int shown[] = {0, 1, 2, 4, 5, 6, 7};
    for (size_t k = 0; k < frames.size(); ++k)
        EXPECT_NEAR(frames[k].at(0, 0)[0], std::lround(std::min(1.0, shown[k] / 5.0) * 255.0), 1) << "frame " << k;
    EXPECT_EQ(gLatencyMessages, 0);
}

TEST(GstLive, TheElementAddsItsProcessingTimeToTheLatency) {
    // Before its first frame the element adds nothing to upstream's latency (videotestsrc
    // answers one frame); after a few frames drawn it adds its own frame time.
    GstClockTime before = GST_CLOCK_TIME_NONE, after = GST_CLOCK_TIME_NONE;
    auto latencyOf = [](GstElement* fx) {
        GstQuery* query = gst_query_new_latency();
        GstPad* pad = gst_element_get_static_pad(fx, "src");
        GstClockTime min = GST_CLOCK_TIME_NONE;
        if (gst_pad_query(pad, query)) gst_query_parse_latency(query, nullptr, &min, nullptr);
        gst_object_unref(pad);
        gst_query_unref(query);
        return min;
    };
    const std::vector<Picture> frames = render(source(8, 64, 36) + through(kProduct, ""), [&](GstElement* fx, int index) {
        if (index == 0) before = latencyOf(fx);
        if (index == 7) after = latencyOf(fx);
    });
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(before, GST_SECOND / 30);
    EXPECT_GT(after, before);
    EXPECT_LT(after, before + 10 * GST_SECOND);
}

// ---- texts --------------------------------------------------------------------------------------

TEST(GstElement, BlurbsSayWhatEachPropertyDoesWithItsRangeAndDefault) {
    struct Case {
        const char* factory;
        const char* property;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {kProduct, "amount", {"Length of the light streaks", "From 0 to 1, default 0.85."}},
        {kProduct, "levels", {"sepia tones", "From 2 to 10, default 5."}},
        {kProduct, "mode",
         {"The look of the effect.", "Choices: streak (default), light streaks", "; sepia-poster, the picture in"}},
        {kProduct, "render-scale", {"Choices: auto (default), ", "; 50-percent, half the output's size."}},
        {kProduct, "bpm", {"beats per minute", "upstream tags", "From 1 to 1000, default 120."}},
        {kProduct, "beat-offset", {"Where the bars start, in beats", "From -64 to 64, default 0."}},
        {kProduct, "premultiplied", {"Default off."}},
        // A plug-in of someone else's: its kind and place, and what the element made of its range.
        {"ffgl-odd", "count", {"Count: Odd Params's whole-number parameter 3", "From 1 to 7, default 3."}},
        {"ffgl-odd", "choice", {"Choices: low; high (default); low-2."}},
        {"ffgl-odd", "title", {"Default \"odd\"."}},
        {"ffgl-odd", "name-2", {"Default on."}},
    };
    for (const Case& c : cases) {
        GParamSpec* spec = gsttest::findProperty(c.factory, c.property);
        ASSERT_NE(spec, nullptr) << c.factory << " " << c.property;
        const std::string blurb = g_param_spec_get_blurb(spec);
        for (const std::string& part : c.says)
            EXPECT_NE(blurb.find(part), std::string::npos) << c.factory << " " << c.property << ": " << blurb;
    }
    // Every property of the product says what it does (no fallback text).
    GstElement* element = gst_element_factory_make(kProduct, nullptr);
    ASSERT_NE(element, nullptr);
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
    for (guint i = 0; i < count; ++i) {
        if (specs[i]->owner_type == G_OBJECT_TYPE(element)) {
            EXPECT_EQ(std::string(g_param_spec_get_blurb(specs[i])).find("does not say"), std::string::npos)
                << g_param_spec_get_name(specs[i]);
        }
    }
    g_free(specs);
    // The author: the plug-in's about text, else this project.
    // The description: the plug-in's own, else this project's words for its own plug-in.
    struct Author {
        const char* factory;
        const char* author;
        const char* description;
    };
    for (const Author& a : {Author{kProduct, "Qor Kandorvale project", "Light streaks drawn from a centre"},
                            Author{"ffgl-odd", "the tests", "awkward parameters. FreeFrame GL 2.x effect ODD1 version 1.0"}}) {
        GstElementFactory* factory = gst_element_factory_find(a.factory);
        ASSERT_NE(factory, nullptr) << a.factory;
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_AUTHOR), a.author) << a.factory;
        const std::string description = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION);
        EXPECT_EQ(description.rfind(a.description, 0), 0u) << a.factory << ": " << description;
        gst_object_unref(factory);
    }
    gst_object_unref(element);
}

TEST(GstProbe, ValuesSetWhilePlayingTakeEffectOnTheNextFrame) {
    const std::vector<Picture> frames = render(source(6, 8, 8) + through("ffgl-probe", "premultiplied=true"),
                                               [](GstElement* fx, int index) {
                                                   if (index == 3) g_object_set(fx, "unit", 0.2, nullptr);
                                               });
    ASSERT_EQ(frames.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(frames[static_cast<size_t>(k)].at(4, 4)[1], k < 3 ? 153 : 51, 1) << "frame " << k;
}

TEST(GstProbe, ActionSignalsFireTheirEventForOneFrame) {
    // show=3: R = Pulse (event), G = Kick (trigger).
    const std::vector<Picture> frames = render(source(6, 8, 8) + through("ffgl-probe", "premultiplied=true show=3"),
                                               [](GstElement* fx, int index) {
                                                   if (index == 1) g_signal_emit_by_name(fx, "pulse");
                                                   if (index == 3) g_signal_emit_by_name(fx, "kick");
                                               });
    ASSERT_EQ(frames.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(frames[static_cast<size_t>(k)].at(0, 0)[0], k == 1 ? 255 : 0) << "pulse, frame " << k;
        EXPECT_EQ(frames[static_cast<size_t>(k)].at(0, 0)[1], k == 3 ? 255 : 0) << "kick, frame " << k;
    }
}

TEST(GstProbe, TheOddPluginIsSentWhatItsPropertiesSay) {
    using Sent = int (*)(uint32_t, float*, const char**);
    const std::string oddPath = (gFolder->path() / "Odd.so").string();
    const std::vector<Picture> frames =
        render(source(3, 8, 8) + through("ffgl-odd", "choice=high count=5 gain-2=0.125 title=hey name-2=false"),
               [](GstElement* fx, int index) {
                   if (index == 1) g_signal_emit_by_name(fx, "notify-2");
               });
    ASSERT_EQ(frames.size(), 3u);
    auto sent = qktest::pluginExport<Sent>(oddPath, "oddParamsSent");
    ASSERT_NE(sent, nullptr);
    struct Case {
        uint32_t index;
        float number;
    };
    // choice "High" is the element whose value is 0.5; count goes as the whole number it is.
    for (const Case& c : {Case{8, 0.5f}, Case{3, 5.0f}, Case{5, 0.125f}, Case{10, 0.0f}, Case{11, 0.0f}}) {
        float number = -1.0f;
        ASSERT_GE(sent(c.index, &number, nullptr), 1) << c.index;
        EXPECT_EQ(number, c.number) << c.index;
    }
    const char* text = nullptr;
    EXPECT_EQ(sent(11, nullptr, nullptr), 2);  // the event: 1 before its frame, 0 after
    sent(12, nullptr, &text);
    EXPECT_STREQ(text, "hey");
    // The host introduced itself.
    auto host = qktest::pluginExport<const char* (*)()>(oddPath, "oddHost");
    ASSERT_NE(host, nullptr);
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    EXPECT_EQ(std::string(host()), "GStreamer " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro));
}

// ---- size changes and errors -----------------------------------------------------------------

// Makes the element once, which loads the element library and so the plug-in libraries,
// whose exports a test can then reach.
void warmUp(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    ASSERT_NE(element, nullptr) << factory;
    gst_object_unref(element);
}

// New caps for the capsfilter named "size" in the pipeline of `fx`.
void setCaps(GstElement* fx, const char* text) {
    GstObject* pipeline = gst_element_get_parent(fx);
    GstElement* size = gst_bin_get_by_name(GST_BIN(pipeline), "size");
    GstCaps* caps = gst_caps_from_string(text);
    g_object_set(size, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(size);
    gst_object_unref(pipeline);
}

// The frames of `element` when its input grows or shrinks from `from` to `to` (caps of RGBA
// video) at the third frame.
std::vector<Picture> resizedRun(const std::string& element, const std::string& properties, int frames,
                                const std::string& from, const std::string& to) {
    const std::string description = "videotestsrc num-buffers=" + std::to_string(frames) +
                                    " pattern=ball ! capsfilter name=size caps=video/x-raw,format=RGBA," + from +
                                    ",framerate=30/1" + through(element, properties);
    const std::string caps = "video/x-raw,format=RGBA," + to + ",framerate=30/1";
    return render(description, [caps](GstElement* fx, int index) {
        if (index == 2) setCaps(fx, caps.c_str());
    });
}

TEST(GstProbe, ANewSizeKeepsRunningAndIsDrawnWhole) {
    using Log = const char* (*)();
    using ClearLog = void (*)();
    const std::string probePath = (gFolder->path() / "Probe.so").string();
    warmUp("ffgl-probe");
    auto log = qktest::pluginExport<Log>(probePath, "qkProbeLog");
    auto clearLog = qktest::pluginExport<ClearLog>(probePath, "qkProbeClearLog");
    ASSERT_TRUE(log && clearLog);
    clearLog();

    const std::vector<Picture> frames = resizedRun("ffgl-probe", "show=6 premultiplied=true", 6, "width=48,height=24",
                                                   "width=20,height=30");
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames.front().width, 48);
    EXPECT_EQ(frames.back().width, 20);
    EXPECT_EQ(frames.back().height, 30);
    for (const Picture& p : frames) EXPECT_EQ(checkPixels(p, 1, uvColour(p)), "") << p.width << "x" << p.height;

    // One instance for both sizes, its GL released and the instance destroyed when the
    // pipeline stopped.
    const std::vector<std::string> calls = qktest::lines(log());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ready"), 1) << log();
    ASSERT_GE(calls.size(), 2u) << log();
    EXPECT_EQ(calls[calls.size() - 2], "release") << log();
    EXPECT_EQ(calls.back(), "destruct") << log();
}

TEST(GstProbe, ProductKeepsRunningThroughSizeChanges) {
    const std::vector<Picture> frames = resizedRun(kProduct, "", 5, "width=64,height=36", "width=96,height=54");
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames.front().width, 64);
    EXPECT_EQ(frames.back().width, 96);
    EXPECT_EQ(frames.back().height, 54);
}

TEST(GstErrors, FailuresArePostedWithWhatToDo) {
    // An instance the plug-in cannot create.
    using Configure = void (*)(unsigned);
    const std::string probePath = (gFolder->path() / "Probe.so").string();
    warmUp("ffgl-probe");
    auto configure = qktest::pluginExport<Configure>(probePath, "qkProbeConfigure");
    ASSERT_NE(configure, nullptr);
    configure(qkprobe::kFailGLReady);
    const gsttest::PipelineRun noInstance = runPipeline(source(2, 8, 8) + through("ffgl-probe", ""), {"out"});
    configure(0);
    EXPECT_NE(noInstance.error.find("could not create an instance at 8x8"), std::string::npos) << noInstance.error;
    EXPECT_NE(noInstance.error.find("GST_GL_API=opengl3"), std::string::npos) << noInstance.error;

    // A frame the plug-in fails.
    setenv("FXRENDER_STUB_FAIL_FRAME", "1", 1);
    const gsttest::PipelineRun failedFrame = runPipeline(source(4, 8, 8) + through("ffgl-stub", ""), {"out"});
    unsetenv("FXRENDER_STUB_FAIL_FRAME");
    EXPECT_NE(failedFrame.error.find("failed to render a frame"), std::string::npos) << failedFrame.error;
    EXPECT_EQ(failedFrame.frames.at("out").size(), 1u);
}

TEST(GstErrors, AContextWithoutOpenGL41IsRefusedWithWhatToDo) {
    qktest::TempDir dir("qk-gst-gles-");
    fxtest::RunOptions options = inspectEnvironment(gFolder->path().string(), dir / "registry.bin");
    options.env["GST_GL_API"] = "gles2";  // EGL offers OpenGL ES where GLX has none
    options.env["GST_GL_PLATFORM"] = "egl";
    const fxtest::RunResult r = fxtest::runProgram(
        {"/usr/bin/gst-launch-1.0", "videotestsrc", "num-buffers=2", "!", "glupload", "!", kProduct, "!", "fakesink"}, options,
        dir.path());
    EXPECT_NE(r.code, 0);
    const std::string said = r.out + r.err;  // gst-launch-1.0 prints errors on standard error
    EXPECT_NE(said.find("ERROR: from element /GstPipeline:pipeline0/GstFfglQorkandorvale:ffglqorkandorvale0: FreeFrame GL "
                        "plug-ins need an OpenGL 4.1 core context, but GStreamer's GL context is OpenGL ES 3"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Set GST_GL_API=opengl3"), std::string::npos) << said;
}

TEST(GstPlatforms, EglOnXAndGlxBothRunTheProduct) {
    // The two platforms GStreamer's GL library offers under X; the README names both.
    for (const char* platform : {"glx", "egl"}) {
        qktest::TempDir dir("qk-gst-platform-");
        fxtest::RunOptions options = inspectEnvironment(gFolder->path().string(), dir / "registry.bin");
        options.env["GST_GL_PLATFORM"] = platform;
        options.env["GST_GL_API"] = "opengl3";
        const fxtest::RunResult r = fxtest::runProgram({"/usr/bin/gst-launch-1.0", "videotestsrc", "num-buffers=3", "!",
                                                        "video/x-raw,width=64,height=36", "!", "glupload", "!", kProduct,
                                                        "!", "gldownload", "!", "fakesink"},
                                                       options, dir.path());
        EXPECT_EQ(r.code, 0) << platform << "\n" << r.out << r.err;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qktest::TempDir folder("qk-gst-element-");
    if (folder.path().empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    gFolder = &folder;
    const fs::path effects = folder.path();
    fs::create_symlink(QK_PLUGIN_QK_PROBE, effects / "Probe.so");
    fs::create_symlink(QK_PLUGIN_GST_ODD_PARAMS, effects / "Odd.so");
    fs::create_symlink(QK_PLUGIN_FXRENDER_STUB, effects / "Stub.so");
    setenv("FX_FREEFRAME_PATH", effects.c_str(), 1);
    setenv("GST_PLUGIN_PATH", GST_ELEMENT_DIR, 1);
    setenv("GST_REGISTRY", (effects / "registry.bin").c_str(), 1);
    setenv("XDG_CACHE_HOME", (effects / "cache").c_str(), 1);
    gst_init(&argc, &argv);
    const int result = RUN_ALL_TESTS();
    gFolder = nullptr;
    return result;
}
