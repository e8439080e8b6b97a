// The frame log, driven through plugMain on a headless context: switched on and off by marker
// files and by FX_PERF within its 3-second looks, a line every 5 seconds in the folder of the
// marker (or the first candidate folder, made when missing), its numbers, its timestamp queries,
// and the pass timers staying off when FX_PASS_TIMES appears after the library was loaded.
//
// The perf probe's frame log reads a clock set by the test, so a minute of frames takes as long
// as the frames take to draw. The process gets a home folder of its own whose user-dirs.dirs
// names a localised documents folder: the candidate folders are ~/Документы/QorFX/,
// ~/Documents/QorFX/ and ~/Public/QorFX/.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "perf_probe.h"
#include "perf_support.h"
#include "support/gl_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using perftest::GreyInstance;
using perftest::ScopedEnv;

// ---- the process's home folder ------------------------------------------------------------------

std::string gHome;

class HomeFolder : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty()) << "cannot make a temporary home folder";
        gHome = temp_.path().string();
        setenv("HOME", gHome.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("FX_PERF");
        unsetenv("FX_PASS_TIMES");
        fs::create_directories(gHome + "/.config");
        std::ofstream(gHome + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n";
    }

private:
    qktest::TempDir temp_{"qk-perf-home-"};
};

const ::testing::Environment* const kHomeFolder = ::testing::AddGlobalTestEnvironment(new HomeFolder);

enum Where { kXdgDocuments, kDocuments, kPublic };
constexpr Where kEverywhere[] = {kXdgDocuments, kDocuments, kPublic};

std::string folder(Where w) {
    switch (w) {
    case kXdgDocuments: return gHome + "/Документы/QorFX/";
    case kDocuments: return gHome + "/Documents/QorFX/";
    case kPublic: return gHome + "/Public/QorFX/";
    }
    return "";
}

void putMarker(Where w) {
    fs::create_directories(folder(w));
    std::ofstream(folder(w) + "perf_on") << "";
}

void removeMarker(Where w) { fs::remove(folder(w) + "perf_on"); }

std::vector<std::string> logLines(Where w) { return perftest::fileLines(folder(w) + "perf.log"); }

// Every perf.log of the candidate folders, and the current directory, as "<folder>: <line>".
std::vector<std::string> everyLogLine() {
    std::vector<std::string> all;
    for (Where w : kEverywhere)
        for (const std::string& l : logLines(w)) all.push_back(folder(w) + ": " + l);
    for (const std::string& l : perftest::fileLines("perf.log")) all.push_back("./: " + l);
    return all;
}

void removeFolders() {
    for (const char* f : {"/Документы", "/Documents", "/Public"}) fs::remove_all(gHome + f);
}

// The local time stamps a line written between the two wall-clock times can carry.
std::set<std::string> stampsBetween(std::time_t from, std::time_t to) {
    std::set<std::string> out;
    for (std::time_t t = from; t <= to; ++t) {
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
        out.insert(text);
    }
    return out;
}

// The probe's viewport: wide and low, so that the analysis fields are as small as they get
// (480 x 16) and a frame is quick to draw.
constexpr uint32_t kWidth = 240, kHeight = 8;

// ---- the fixture ----------------------------------------------------------------------------

// Each test starts without candidate folders, at a time of the probe's clock far beyond the
// previous test, so the process-wide look at the switch is due at its first frame.
class FrameLog : public qktest::GLTest {
protected:
    FrameLog() : GLTest(sharedContext()) {}

    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        if (!probe().loaded()) {
            ASSERT_TRUE(probe().load(QK_PLUGIN_QK_PERF_PROBE)) << probe().error();
        }
        setTime_ = qktest::pluginExport<QkPerfProbeSetTimeFn>(QK_PLUGIN_QK_PERF_PROBE, "qkPerfProbeSetTime");
        setCost_ = qktest::pluginExport<QkPerfProbeSetFrameCostFn>(QK_PLUGIN_QK_PERF_PROBE, "qkPerfProbeSetFrameCost");
        ASSERT_NE(setTime_, nullptr);
        ASSERT_NE(setCost_, nullptr);
        fxhost::PluginInfo info;
        ASSERT_TRUE(probe().info(info));
        name_ = info.name;
        removeFolders();
        fs::remove("perf.log");
        setCost_(0.0);
        restartClock();
    }

    void TearDown() override {
        for (auto& i : instances_) i->destroy();
        instances_.clear();
        removeFolders();
        GLTest::TearDown();
    }

    static fxhost::Plugin& probe() {
        static auto* plugin = new fxhost::Plugin;
        return *plugin;
    }

    // Times below are seconds from a start far beyond anything the probe's clock showed before.
    void restartClock() {
        static double start = 0.0;
        start += 10000.0;
        t0_ = start;
    }

    GreyInstance& make(uint32_t w = kWidth, uint32_t h = kHeight) {
        instances_.push_back(std::make_unique<GreyInstance>());
        EXPECT_TRUE(instances_.back()->create(probe(), w, h));
        return *instances_.back();
    }

    // One frame of the instance with the probe's clock at t.
    void frameAt(GreyInstance& i, double t) {
        setTime_(t0_ + t);
        i.draw();
    }

    std::string name_;
    QkPerfProbeSetTimeFn setTime_ = nullptr;
    QkPerfProbeSetFrameCostFn setCost_ = nullptr;
    double t0_ = 0.0;
    std::vector<std::unique_ptr<GreyInstance>> instances_;
};

// ---- switching ------------------------------------------------------------------------------

struct SwitchCase {
    const char* name;
    std::vector<Where> markers;  // marker files that switch logging on
    bool env;                    // FX_PERF switches it on too
    Where logIn;
};

// Frames at the moments that matter, each costing 4 ms. The first frame looks at the switch and
// finds it off. The switch goes on at 1 s: the frame at 2.5 s does not look yet, the one at 3 s
// does and starts the period, so the first line is due at 8 s and not at 7.5 s. The switch goes
// off at 9.5 s; the look of the frame at 10.5 s sees it, before the second line would be due at
// 13 s.
TEST_F(FrameLog, SwitchedOnAndOffWithinTheLooks) {
    const SwitchCase cases[] = {
        {"marker in the XDG documents folder", {kXdgDocuments}, false, kXdgDocuments},
        {"marker in ~/Documents", {kDocuments}, false, kDocuments},
        {"marker in the public share only", {kPublic}, false, kPublic},
        {"markers in ~/Documents and the public share: the earlier folder", {kPublic, kDocuments}, false, kDocuments},
        {"FX_PERF without a marker: the first candidate folder, made for the log", {}, true, kXdgDocuments},
        {"FX_PERF and a marker in the public share: next to the marker", {kPublic}, true, kPublic},
    };
    const double frames[] = {0.0, 2.5, 3.0, 6.0, 7.5, 8.0, 10.5, 13.5, 18.0};
    const double cost = 0.004;
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        removeFolders();
        restartClock();
        setCost_(cost);
        GreyInstance& probe = make();
        std::unique_ptr<ScopedEnv> env;
        for (double t : frames) {
            if (t == 2.5) {  // the switch went on at 1 s
                for (Where w : c.markers) putMarker(w);
                if (c.env) env = std::make_unique<ScopedEnv>("FX_PERF", "1");
            }
            if (t == 10.5) {  // and off at 9.5 s
                for (Where w : c.markers) removeMarker(w);
                env.reset();
            }
            frameAt(probe, t);
            SCOPED_TRACE("after the frame at " + std::to_string(t) + " s");
            const std::vector<std::string> all = everyLogLine();
            if (t < 8.0) {
                ASSERT_EQ(all.size(), 0u) << all[0];
                if (c.markers.empty()) {
                    EXPECT_FALSE(fs::exists(folder(c.logIn)));
                }
                continue;
            }
            const std::vector<std::string> lines = logLines(c.logIn);
            ASSERT_EQ(lines.size(), 1u);
            ASSERT_EQ(all.size(), 1u) << "a line in another folder";
            if (t > 8.0) continue;
            // The frames at 3, 6, 7.5 and 8 s, over 5 s plus the last frame's cost.
            const auto line = perftest::parseLogLine(lines[0]);
            ASSERT_TRUE(line) << lines[0];
            EXPECT_EQ(line->name, name_.substr(0, 16));
            EXPECT_EQ(line->width, static_cast<int>(kWidth));
            EXPECT_EQ(line->height, static_cast<int>(kHeight));
            EXPECT_EQ(line->scalePercent, 100);
            EXPECT_DOUBLE_EQ(line->fps, std::round(4.0 / (5.0 + cost) * 10.0) / 10.0);
            EXPECT_DOUBLE_EQ(line->cpu, 4.0);
            EXPECT_DOUBLE_EQ(line->cpuMax, 4.0);
            EXPECT_TRUE(line->gpu == -1.0 || (line->gpu >= 0.0 && line->gpu <= line->gpuMax)) << lines[0];
        }
        probe.destroy();
    }
}

// A look at the switch is shared by all instances for 3 s, unless the clock stepped back more
// than 10 s from it. Instance A looks at 100 s and finds nothing; the marker appears; the clock
// steps back and a new instance B draws from there.
TEST_F(FrameLog, ClockSteppingFarBackLooksAtOnce) {
    struct Case {
        const char* name;
        double back;
        double firstLine;  // time of B's frame that writes its first line
    };
    const Case cases[] = {
        {"20 s back: B looks at once", 20.0, 85.0},
        {"5 s back: B keeps the look of 100 s until it is due at 103 s", 5.0, 109.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeFolders();
        restartClock();
        GreyInstance& a = make();
        frameAt(a, 100.0);
        putMarker(kDocuments);
        GreyInstance& b = make();
        double lineAt = -1.0;
        for (double t = 100.0 - c.back; t <= 120.0 && lineAt < 0.0; t += 1.0) {
            frameAt(b, t);
            if (!logLines(kDocuments).empty()) lineAt = t;
        }
        EXPECT_EQ(lineAt, c.firstLine);
        a.destroy();
        b.destroy();
    }
}

TEST_F(FrameLog, EachInstanceWritesItsOwnLine) {
    putMarker(kXdgDocuments);
    GreyInstance& small = make(240, 8);
    GreyInstance& wide = make(480, 16);
    for (double t : {0.0, 2.5, 5.0}) {
        frameAt(small, t);
        frameAt(wide, t);
    }
    std::multiset<std::string> sizes;
    for (const std::string& l : logLines(kXdgDocuments)) {
        const auto line = perftest::parseLogLine(l);
        ASSERT_TRUE(line) << l;
        sizes.insert(std::to_string(line->width) + "x" + std::to_string(line->height));
    }
    EXPECT_EQ(sizes, (std::multiset<std::string>{"240x8", "480x16"}));
}

// FX_PERF chooses the first candidate folder, but a file stands where that folder would be: the
// lines are lost, standard error says why once, and logging goes on.
TEST_F(FrameLog, UnwritableLogIsReportedOnce) {
    const std::string blocked = gHome + "/Документы";
    std::ofstream(blocked) << "not a folder";
    ScopedEnv env("FX_PERF", "1");
    GreyInstance& probe = make();
    perftest::StderrCapture err;
    for (double t : {0.0, 5.0, 10.0}) frameAt(probe, t);
    const std::string text = err.text();
    fs::remove(blocked);

    const std::vector<std::string> reports = perftest::linesStartingWith(text, "QorFX: cannot write the frame log");
    ASSERT_EQ(reports.size(), 1u) << text;
    EXPECT_NE(reports[0].find(folder(kXdgDocuments) + "perf.log"), std::string::npos) << reports[0];
    EXPECT_EQ(everyLogLine().size(), 0u);
}

// ---- the numbers of a line -------------------------------------------------------------------

// One frame of 1920 x 1080 at "Render_Scale" 75% that takes 5 s: the line is written at its end,
// before any GPU result could come back.
TEST_F(FrameLog, LineOfALongFrameWithoutGpuResult) {
    ScopedEnv env("FX_PERF", "");
    GreyInstance& probe = make(1920, 1080);
    probe.set("Render_Scale", 2.0f);
    setCost_(5.0);
    const std::time_t before = std::time(nullptr);
    frameAt(probe, 0.0);
    const std::time_t after = std::time(nullptr);

    const std::vector<std::string> lines = logLines(kXdgDocuments);
    ASSERT_EQ(lines.size(), 1u);
    std::string name = name_.substr(0, 16);
    name.resize(16, ' ');
    // 1 frame in 5 s; the width right-aligned in 5, the height left-aligned in 5, 75 in 3.
    const std::string rest =
        "  " + name + "   1920x1080  scale  75%    0.2 fps  gpu  -1.00 ms (max   0.00)  cpu 5000.00 ms (max 5000.00)";
    const std::string stamp = lines[0].substr(0, 19);
    EXPECT_EQ(lines[0].substr(19), rest);
    const std::set<std::string> stamps = stampsBetween(before, after);
    EXPECT_EQ(stamps.count(stamp), 1u) << stamp << " is not the local time of the frame";
}

// Six frames over 5 s whose GPU times come back: the averages are real durations, no longer
// than the wall-clock time the frames took.
TEST_F(FrameLog, GpuTimesOfMeasuredFrames) {
    putMarker(kDocuments);
    GreyInstance& probe = make();
    setCost_(0.002);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k <= 5; ++k) frameAt(probe, k);
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    const std::vector<std::string> lines = logLines(kDocuments);
    ASSERT_EQ(lines.size(), 1u);
    const auto line = perftest::parseLogLine(lines[0]);
    ASSERT_TRUE(line) << lines[0];
    EXPECT_NE(line->gpu, -1.0) << "no GPU result came back in ten frames: " << lines[0];
    EXPECT_GE(line->gpu, 0.0);
    EXPECT_LE(line->gpu, line->gpuMax + 0.01);
    EXPECT_LE(line->gpuMax, wallMs) << lines[0];
    EXPECT_DOUBLE_EQ(line->cpu, 2.0);
    EXPECT_DOUBLE_EQ(line->fps, std::round(6.0 / 5.002 * 10.0) / 10.0);
}

// ---- queries ------------------------------------------------------------------------------------

TEST_F(FrameLog, QueriesExistOnlyWhileLoggingAndGoWithTheInstance) {
    ASSERT_EQ(perftest::queryObjects(), 0);
    GreyInstance& probe = make();
    for (double t : {0.0, 1.0}) frameAt(probe, t);
    EXPECT_EQ(perftest::queryObjects(), 0) << "queries made while logging is off";
    EXPECT_EQ(everyLogLine().size(), 0u);

    {
        // Seen at the look at 3 s; four frames use every pair of the ring.
        ScopedEnv env("FX_PERF", "1");
        for (double t : {3.0, 3.5, 4.0, 4.5}) frameAt(probe, t);
    }
    EXPECT_EQ(perftest::queryObjects(), 8) << "four pairs of timestamp queries";
    probe.destroy();
    EXPECT_EQ(perftest::queryObjects(), 0) << "queries left after the instance's GL release";

    // A new instance makes its own again.
    putMarker(kDocuments);
    GreyInstance& again = make();
    for (double t : {10.0, 10.5, 11.0, 11.5}) frameAt(again, t);
    EXPECT_EQ(perftest::queryObjects(), 8);
    again.destroy();
    EXPECT_EQ(perftest::queryObjects(), 0);
}

// The pass timers are decided when the library loads: FX_PASS_TIMES appearing later changes
// nothing.
TEST_F(FrameLog, PassTimesSetAfterLoadingHaveNoEffect) {
    ScopedEnv env("FX_PASS_TIMES", "1");
    GreyInstance& probe = make();
    perftest::StderrCapture err;
    for (int k = 0; k < 31; ++k) frameAt(probe, k * 0.01);
    const std::string text = err.text();
    EXPECT_EQ(perftest::linesStartingWith(text, "passes ms:").size(), 0u) << text;
    EXPECT_EQ(perftest::queryObjects(), 0);
}

// ---- as a host runs the product ----------------------------------------------------------------

// The product library, its own clock, a marker in ~/Documents/QorFX/: a line in perf.log there
// after about 5 s of frames.
TEST_F(FrameLog, ProductWritesItsLogNextToTheMarker) {
    putMarker(kDocuments);
    static auto* product = new fxhost::Plugin;
    if (!product->loaded()) {
        ASSERT_TRUE(product->load(QK_PLUGIN_QORKANDORVALE)) << product->error();
    }
    fxhost::PluginInfo info;
    ASSERT_TRUE(product->info(info));
    GreyInstance host;
    ASSERT_TRUE(host.create(*product, kWidth, kHeight));

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double seconds = 0.0;
    int frames = 0;
    while (logLines(kDocuments).empty() && seconds < 8.5) {
        host.draw();
        ++frames;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    host.destroy();
    std::printf("first perf.log line after %.2f s and %d frames\n", seconds, frames);
    for (const std::string& l : logLines(kDocuments)) std::printf("%s\n", l.c_str());

    const std::vector<std::string> lines = logLines(kDocuments);
    ASSERT_EQ(lines.size(), 1u) << "no line within " << seconds << " s";
    EXPECT_LE(seconds, 8.0);
    const auto line = perftest::parseLogLine(lines[0]);
    ASSERT_TRUE(line) << lines[0];
    EXPECT_EQ(line->name, info.name);
    EXPECT_EQ(line->width, static_cast<int>(kWidth));
    EXPECT_EQ(line->height, static_cast<int>(kHeight));
    EXPECT_EQ(line->scalePercent, 100);
    EXPECT_GT(line->fps, 0.0);
    EXPECT_GT(line->cpuMax, 0.0);
}

}  // namespace
