// The parts of performance monitoring that need no GL: where the marker and the log are looked
// for, folder creation, and the exact text of the frame log and pass-time lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/perf.h"
#include "gl/platform.h"
#include "perf_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using perftest::ScopedEnv;
using Strings = std::vector<std::string>;

// Makes every missing parent folder first, then writes the text in binary mode so it reaches the
// file byte for byte, with no newline translation.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// ---- candidate folders ----------------------------------------------------------------------

struct FolderCase {
    const char* name;
    const char* home;       // "~" stands for the temporary folder; null: HOME unset
    const char* configHome; // XDG_CONFIG_HOME, "~" as above; null: unset
    const char* dirsFile;   // where user-dirs.dirs is written, "~" as above; null: none
    const char* dirsText;   // "~" as above
    Strings want;           // "~" as above
};

// Replaces every '~' wherever it stands, not only at the start: expand("~/Documents/QorFX/",
// "/tmp/r") gives "/tmp/r/Documents/QorFX/". A '~' inside a user-dirs text therefore becomes an
// absolute path too, which is why "~/pub" in the no-HOME case still counts as an absolute folder.
std::string expand(const std::string& text, const std::string& home) {
    std::string out;
    for (char c : text) {
        if (c == '~')
            out += home;
        else
            out += c;
    }
    return out;
}

// The expected order is the file's documents folder, then the default ~/Documents, then the public
// share. A folder already listed is not repeated, so a public share equal to ~/Documents leaves
// one entry.
TEST(PerfFolders, CandidatesInOrderEachOnce) {
    const FolderCase cases[] = {
        {"no user-dirs file: the XDG default is ~/Documents, counted once", "~", nullptr, nullptr, "",
         {"~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"localised folders with $HOME", "~", nullptr, "~/.config/user-dirs.dirs",
         "# written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n"
         "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n",
         {"~/Документы/QorFX/", "~/Documents/QorFX/", "~/Öffentlich/QorFX/"}},
        {"absolute folders", "~", nullptr, "~/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_PUBLICSHARE_DIR=\"/srv/share/\"\n",
         {"/srv/docs/QorFX/", "~/Documents/QorFX/", "/srv/share/QorFX/"}},
        {"comments ignored, the last assignment wins, escapes undone", "~", nullptr, "~/.config/user-dirs.dirs",
         "#XDG_DOCUMENTS_DIR=\"$HOME/commented\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/first\"\n"
         "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\" \\$x\"\n",
         {"~/My \"Docs\" $x/QorFX/", "~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"relative, unquoted, unterminated and look-alike names are not used", "~", nullptr,
         "~/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"Docs\"\n"
         "XDG_DOCUMENTS_DIR=$HOME/Unquoted\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Open\n"
         "XDG_DOCUMENTS_DIRS=\"$HOME/Other\"\n"
         "XDG_PUBLICSHARE_DIR=\"$HOMEWARD/x\"\n",
         {"~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"$HOME alone is the home folder", "~", nullptr, "~/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME\"\n",
         {"~/QorFX/", "~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"public share equal to the documents folder counts once", "~", nullptr, "~/.config/user-dirs.dirs",
         "XDG_PUBLICSHARE_DIR=\"$HOME/Documents\"\n", {"~/Documents/QorFX/"}},
        {"doubled and trailing separators", "~//", nullptr, "~/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"$HOME//Docs//\"\n", {"~/Docs/QorFX/", "~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"XDG_CONFIG_HOME names the folder of user-dirs.dirs", "~", "~/cfg", "~/cfg/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"$HOME/FromCfg\"\n", {"~/FromCfg/QorFX/", "~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"a relative XDG_CONFIG_HOME is ignored", "~", "cfg", "~/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"$HOME/FromDefault\"\n",
         {"~/FromDefault/QorFX/", "~/Documents/QorFX/", "~/Public/QorFX/"}},
        {"no HOME: only absolute folders of the file", nullptr, "~/cfg", "~/cfg/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"$HOME/x\"\nXDG_PUBLICSHARE_DIR=\"~/pub\"\n", {"~/pub/QorFX/"}},
        {"no HOME and no file: nothing", nullptr, nullptr, nullptr, "", {}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder per case keeps one case's user-dirs.dirs out of the next.
        qktest::TempDir temp("qk-perf-folders-");
        ASSERT_FALSE(temp.path().empty());
        const std::string root = temp.path().string();
        // Maps a null field to nullopt, which reaches ScopedEnv below as nullptr: the case's
        // "unset".
        auto at = [&](const char* s) { return s ? std::optional<std::string>(expand(s, root)) : std::nullopt; };
        if (c.dirsFile) writeFile(*at(c.dirsFile), expand(c.dirsText, root));
        const auto home = at(c.home);
        const auto config = at(c.configHome);
        ScopedEnv homeEnv("HOME", home ? home->c_str() : nullptr);
        ScopedEnv configEnv("XDG_CONFIG_HOME", config ? config->c_str() : nullptr);

        Strings want;
        // The wanted paths use the same root, so the "~//" home of the separator case is compared
        // against single-slash paths. This shows that candidateFolders collapses doubled
        // separators.
        for (const std::string& w : c.want) want.push_back(expand(w, root));
        EXPECT_EQ(fxperf::candidateFolders(glplatform::documentFolders()), want);
    }
}

TEST(PerfFolders, CandidateListIsKeptOnceFoundAndLookedForWhileEmpty) {
    qktest::TempDir first("qk-perf-home-"), second("qk-perf-home-");
    // With XDG_CONFIG_HOME unset, user-dirs.dirs is looked for below HOME. The fresh folders have
    // none, so only the two defaults can appear.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    {
        ScopedEnv home("HOME", nullptr);
        // With no HOME there are no candidates, and the empty result must not be kept.
        EXPECT_EQ(perfFolders(), Strings{});
    }
    {
        ScopedEnv home("HOME", first.path().c_str());
        const std::string h = first.path().string();
        EXPECT_EQ(perfFolders(), (Strings{h + "/Documents/QorFX/", h + "/Public/QorFX/"}));
    }
    {
        ScopedEnv home("HOME", second.path().c_str());
        // h is deliberately the first folder. Once a non-empty list has been found it is kept,
        // even though HOME now names the second folder.
        const std::string h = first.path().string();
        EXPECT_EQ(perfFolders(), (Strings{h + "/Documents/QorFX/", h + "/Public/QorFX/"}));
    }
}

TEST(PerfFolders, FoldersAreMadeWithTheirParents) {
    qktest::TempDir temp("qk-perf-mkdir-");
    const std::string root = temp.path().string();
    // A regular file, so that making a folder below it, or at its own path, has to fail.
    writeFile(root + "/plain", "x");
    struct Case {
        const char* name;
        std::string path;
        bool made;
    };
    // An existing folder counts as made, and a trailing separator is accepted.
    const Case cases[] = {
        {"three levels", root + "/a/b/Документы/QorFX", true},
        {"trailing separator", root + "/c/d/QorFX/", true},
        {"already there", root + "/a/b", true},
        {"below a file", root + "/plain/QorFX", false},
        {"a file itself", root + "/plain", false},
        {"empty path", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glplatform::makeFolders(c.path), c.made);
        // Only successful cases are checked on disk. fileExists must also report true for folders.
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(c.path));
            EXPECT_TRUE(glplatform::fileExists(c.path));
        }
    }
    // fileExists answers true for a plain file and false for a path that is not there.
    EXPECT_TRUE(glplatform::fileExists(root + "/plain"));
    EXPECT_FALSE(glplatform::fileExists(root + "/missing"));
}

// ---- line texts --------------------------------------------------------------------------------

TEST(PerfLines, LogLineLayout) {
    struct Case {
        const char* name;
        fxperf::LogLine line;
        const char* want;
    };
    // Builds a line with a fixed stamp, so the expected texts below can be compared character for
    // character.
    auto line = [](std::string name, int w, int h, float scale, double fps, double gpu, double gpuMax, double cpu,
                   double cpuMax) {
        fxperf::LogLine l;
        l.stamp = "2024-05-06 07:08:09";
        l.name = std::move(name);
        l.width = w;
        l.height = h;
        l.scale = scale;
        l.fps = fps;
        l.gpuAverage = gpu;
        l.gpuMax = gpuMax;
        l.cpuAverage = cpu;
        l.cpuMax = cpuMax;
        return l;
    };
    // Field by field: stamp, two spaces, the name left-aligned in 16, two spaces, the width
    // right-aligned in 5, x, the height left-aligned in 5, " scale ", the percentage
    // right-aligned in 3, "%", two spaces, fps as %5.1f, gpu figures as %6.2f, cpu as %5.2f.
    const Case cases[] = {
        {"1920 x 1080 at scale 0.75", line("Qor Kandorvale", 1920, 1080, 0.75f, 59.94, 3.456, 7.891, 1.234, 2.5),
         "2024-05-06 07:08:09  Qor Kandorvale     1920x1080  scale  75%   59.9 fps  gpu   3.46 ms (max   7.89)"
         "  cpu  1.23 ms (max  2.50)\n"},
        {"no GPU sample", line("Qor Kandorvale", 1920, 1080, 0.75f, 0.2, -1.0, 0.0, 5000.0, 5000.0),
         "2024-05-06 07:08:09  Qor Kandorvale     1920x1080  scale  75%    0.2 fps  gpu  -1.00 ms (max   0.00)"
         "  cpu 5000.00 ms (max 5000.00)\n"},
        {"small frame at full scale", line("Qor Kandorvale", 64, 36, 1.0f, 2.198, 0.5, 1.0, 4.0, 4.0),
         "2024-05-06 07:08:09  Qor Kandorvale       64x36    scale 100%    2.2 fps  gpu   0.50 ms (max   1.00)"
         "  cpu  4.00 ms (max  4.00)\n"},
        {"automatic scale at 7680 x 4320, long name cut to 16",
         line("A Very Long Plugin Name", 7680, 4320, 0.5f, 12.0, 80.0, 95.5, 10.0, 12.0),
         "2024-05-06 07:08:09  A Very Long Plug   7680x4320  scale  50%   12.0 fps  gpu  80.00 ms (max  95.50)"
         "  cpu 10.00 ms (max 12.00)\n"},
        {"no plug-in name", line("", 640, 360, 1.0f, 60.0, 1.0, 1.0, 1.0, 1.0),
         "2024-05-06 07:08:09                      640x360   scale 100%   60.0 fps  gpu   1.00 ms (max   1.00)"
         "  cpu  1.00 ms (max  1.00)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fxperf::formatLogLine(c.line), c.want);
        // The (const char*, count) constructor keeps the first size-1 characters, dropping the
        // trailing "\n" before the tests' own reader parses the line.
        const auto parsed = perftest::parseLogLine(std::string(c.want, std::string(c.want).size() - 1));
        EXPECT_TRUE(parsed.has_value()) << "the tests' own line reader rejects the line";
    }
}

// Each sum is divided by the frame count 30 and printed with three decimals. For example 3.0 gives
// 0.100, 45.3 gives 1.510 and 0.6 gives 0.020. 0.00003 gives 0.000001, which prints as 0.000.
TEST(PerfLines, PassLineShowsThirtiethsOfTheSums) {
    // Eight sums, in the order of the eight names in the expected line.
    const double sums[kPassCount] = {3.0, 30.0, 0.0, 0.0, 0.0, 45.3, 0.6, 0.00003};
    EXPECT_EQ(fxperf::formatPassLine(sums, 30),
              "passes ms: stab 0.100 fields 1.000 hist 0.000 pre 0.000 state 0.000 main 1.510 blit 0.020 "
              "debris 0.000\n");
}

}  // namespace
