// The OBS module's parts that need no OBS: where it looks for the plug-in, and tap tempo.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "locate.h"
#include "support/temp_dir.h"
#include "tap_tempo.h"

namespace {

// The candidates must come out in exactly this order. Each folder of the variable gets
// QorKandorvale.so appended, and empty entries add nothing: "/a::/b/" gives "/a/…" and "/b/…", not
// "/b//…". Then come the module's folder and its sibling freeframe folder, then the built path
// when it is not empty.
TEST(ObsLocate, LooksInThePathVariableThenBesideTheModuleThenInstalledThenBuilt) {
    struct Case {
        const char* name;
        std::string variable, moduleFolder, built;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing set", "", "/m", "",
         {"/m/QorKandorvale.so", "/m/../freeframe/QorKandorvale.so"}},
        {"two folders, an empty entry and a trailing slash", "/a::/b/", "/m", "/build/QorKandorvale.so",
         {"/a/QorKandorvale.so", "/b/QorKandorvale.so", "/m/QorKandorvale.so", "/m/../freeframe/QorKandorvale.so",
          "/build/QorKandorvale.so"}},
        {"only separators", ":::", "", "/build/QorKandorvale.so", {"/build/QorKandorvale.so"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qkobs::pluginCandidates(c.variable, c.moduleFolder, c.built), c.expected) << c.name;
}

// The missing file and the directory named folder.so are both skipped, so second.so is the first
// hit. With no readable file the result is an empty string. folderOf gives "." for a bare name and
// "/" for a file at the root.
TEST(ObsLocate, TheFirstReadableFileWins) {
    qktest::TempDir dir("qk-obs-locate-");
    const std::string folder = dir.path().string();
    std::ofstream(folder + "/second.so") << "x";
    std::ofstream(folder + "/third.so") << "x";
    std::filesystem::create_directory(folder + "/folder.so");
    EXPECT_EQ(qkobs::firstExisting({folder + "/missing.so", folder + "/folder.so", folder + "/second.so",
                                    folder + "/third.so"}),
              folder + "/second.so");
    EXPECT_EQ(qkobs::firstExisting({folder + "/missing.so"}), "");
    EXPECT_EQ(qkobs::folderOf("/usr/lib/obs-plugins/x.so"), "/usr/lib/obs-plugins");
    EXPECT_EQ(qkobs::folderOf("x.so"), ".");
    EXPECT_EQ(qkobs::folderOf("/x.so"), "/");
}

// Worked example for "uneven taps average": the intervals 0.4, 0.6 and 0.5 s average 0.5 s, which
// is 120 BPM. A tap back in time to 4.0 restarts the count, and its 0.6 s interval gives 100 BPM.
// In the last case, the eight 0.5 s intervals from 8 to 12 s give 120 BPM over 9 counted taps,
// while the earlier 1 s intervals are dropped.
TEST(ObsTapTempo, TempoOfTheTapsAndWhereACountStarts) {
    struct Case {
        const char* name;
        std::vector<double> taps;
        double bpm;        // after the last tap
        size_t counted;    // taps in the current count
        bool lastStarts;   // the last tap started a new count
    };
    const Case cases[] = {
        {"one tap", {10.0}, 0.0, 1, true},
        {"two taps half a second apart", {10.0, 10.5}, 120.0, 2, false},
        {"uneven taps average", {0.0, 0.4, 1.0, 1.5}, 120.0, 4, false},
        {"a pause over two seconds starts again", {0.0, 0.5, 3.0}, 0.0, 1, true},
        {"a tap back in time starts again", {5.0, 5.5, 4.0, 4.6}, 100.0, 2, false},
        {"only the last eight intervals count", {0, 1, 2, 3, 4, 5, 6, 7, 8, 8.5, 9, 9.5, 10, 10.5, 11, 11.5, 12},
         120.0, 9, false},
    };
    for (const Case& c : cases) {
        qkobs::TapTempo t;
        bool starts = false;
        // Only the last tap's return value is kept, because lastStarts describes that tap alone.
        for (double s : c.taps) starts = t.tap(s);
        EXPECT_NEAR(t.bpm(), c.bpm, 1e-9) << c.name;
        EXPECT_EQ(t.taps(), c.counted) << c.name;
        EXPECT_EQ(starts, c.lastStarts) << c.name;
    }
}

}  // namespace
