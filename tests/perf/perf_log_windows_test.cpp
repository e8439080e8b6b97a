// The frame log of the Windows build, driven through plugMain: the candidate folders follow the
// shell's documents folder and the variables "OneDrive", "USERPROFILE" and "PUBLIC", and the
// marker and the log are found in and written to user folders whose names hold characters beyond
// ASCII and beyond the ANSI code page (Greek, Japanese), which only the wide file functions reach.
//
// The perf probe's frame log reads a clock set by the test. The process gets a profile folder and
// a public folder of its own; the shell's documents folder (the first candidate) is the Wine
// prefix's and never gets a marker here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "perf_probe.h"
#include "perf_support.h"
#include "support/gl_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using perftest::GreyInstance;

// UTF-8 folder names below the temporary folder: a profile and a public folder.
const char kProfile[] = "J\xC3\xBCrgen \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xE6\x97\xA5\xE6\x9C\xAC";  // Jürgen Ωμέγα 日本
const char kPublic[] = "\xC3\x96" "ffentlich \xCE\xA9";                                            // Öffentlich Ω

std::string gRoot;  // UTF-8

std::wstring wide(const std::string& utf8) { return fs::u8path(utf8).wstring(); }

class UserFolders : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty()) << "cannot make a temporary folder";
        gRoot = temp_.path().u8string();
        // Before the probe builds its candidate folders (on its first frame).
        ASSERT_EQ(_wputenv_s(L"USERPROFILE", wide(gRoot + "\\" + kProfile).c_str()), 0);
        ASSERT_EQ(_wputenv_s(L"PUBLIC", wide(gRoot + "\\" + kPublic).c_str()), 0);
        ASSERT_EQ(_wputenv_s(L"OneDrive", L""), 0);
        ASSERT_EQ(_wputenv_s(L"FX_PERF", L""), 0);
    }

private:
    qktest::TempDir temp_{"qk-perf-win-"};
};

const ::testing::Environment* const kUserFolders = ::testing::AddGlobalTestEnvironment(new UserFolders);

enum Where { kProfileDocuments, kPublicDocuments };

// The candidate folders as the plug-in forms them: the variable's value, "\Documents\QorFX\".
std::string folder(Where w) { return gRoot + "\\" + (w == kProfileDocuments ? kProfile : kPublic) + "\\Documents\\QorFX\\"; }

void putMarker(Where w) {
    fs::create_directories(fs::u8path(folder(w)));
    std::ofstream(fs::u8path(folder(w) + "perf_on")) << "";
}

std::vector<std::string> logLines(Where w) {
    std::vector<std::string> lines;
    std::ifstream in(fs::u8path(folder(w) + "perf.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

constexpr uint32_t kWidth = 240, kHeight = 8;

class WindowsFrameLog : public qktest::GLTest {};

struct MarkerCase {
    const char* name;
    std::vector<Where> markers;
    Where logIn;
};

// The first frame looks at the switch and finds a marker; the line is due 5 s later.
TEST_F(WindowsFrameLog, LogIsWrittenNextToTheMarkerInNonAsciiFolders) {
    const MarkerCase cases[] = {
        {"marker in the profile's documents", {kProfileDocuments}, kProfileDocuments},
        {"marker in the public documents only", {kPublicDocuments}, kPublicDocuments},
        {"markers in both: the profile's, the earlier candidate", {kPublicDocuments, kProfileDocuments},
         kProfileDocuments},
    };
    fxhost::Plugin library;
    ASSERT_TRUE(library.load(QK_PLUGIN_QK_PERF_PROBE)) << library.error();
    const auto setTime = qktest::pluginExport<QkPerfProbeSetTimeFn>(QK_PLUGIN_QK_PERF_PROBE, "qkPerfProbeSetTime");
    ASSERT_NE(setTime, nullptr);

    double start = 0.0;
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (Where w : {kProfileDocuments, kPublicDocuments}) fs::remove_all(fs::u8path(folder(w)));
        for (Where w : c.markers) putMarker(w);
        start += 1000.0;  // far beyond the last look at the switch

        GreyInstance probe;
        ASSERT_TRUE(probe.create(library, kWidth, kHeight));
        for (double t : {0.0, 2.5, 5.0}) {
            setTime(start + t);
            probe.draw();
        }
        probe.destroy();

        const Where other = c.logIn == kProfileDocuments ? kPublicDocuments : kProfileDocuments;
        EXPECT_TRUE(logLines(other).empty()) << "a line next to " << folder(other);
        const std::vector<std::string> lines = logLines(c.logIn);
        ASSERT_EQ(lines.size(), 1u) << "in " << folder(c.logIn);
        const auto line = perftest::parseLogLine(lines[0]);
        ASSERT_TRUE(line) << lines[0];
        EXPECT_EQ(line->width, static_cast<int>(kWidth));
        EXPECT_EQ(line->height, static_cast<int>(kHeight));
        EXPECT_DOUBLE_EQ(line->fps, 0.6);  // three frames in 5 s
        EXPECT_DOUBLE_EQ(line->cpu, 0.0);  // the probe's clock stands still within a frame
    }
}

}  // namespace
