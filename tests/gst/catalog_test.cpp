// Finding and describing effect plug-ins for the element library, without GStreamer: the
// names properties and elements get, the folders scanned, and what a plug-in's parameters
// become (the product, the probe with a parameter of every kind, and a plug-in whose
// parameters are awkward on purpose), the files that are skipped, and the checks that run a
// file in a process of its own before it is loaded (verdicts and their cache).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fxhost/core.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include "catalog.h"
#include "check.h"
#include "names.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qkgst::EffectDescription;
using qkgst::ParamKind;

// Parameters whose dashed names fall on any of these come out counted up with a "-2" and a note,
// as the awkward-parameter test expects for "bpm", "name" and "notify".
const qkgst::ReservedNames kReserved{{"bpm", "name", "premultiplied"}, {"notify"}};

// True as soon as one line holds `part` anywhere inside it; an empty list gives false.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Each line ends with a newline, so the notes print one to a line in failure messages.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A refusal fails the current test with the reason but still returns the unfilled description, so
// callers follow with an ASSERT on the parameter count to stop there; `notesOut` is optional and
// is only filled when given.
EffectDescription describe(const std::string& path, std::vector<std::string>* notesOut = nullptr) {
    EffectDescription effect;
    std::string reason;
    std::vector<std::string> notes;
    EXPECT_TRUE(qkgst::describeEffect(path, kReserved, effect, reason, notes)) << path << ": " << reason;
    if (notesOut) *notesOut = notes;
    return effect;
}

// ---- names ----------------------------------------------------------------------------------

struct NameCase {
    const char* text;
    const char* dashed;
    const char* element;  // dashedName without splitting at case changes
};

// dashedName lowercases, turns runs of underscores, spaces, parentheses and other separators into
// one dash, trims dashes at both ends and writes "%" as "percent". By default it also splits where
// a lower-case letter meets an upper-case one ("CenterX" to "center-x"), but not at a digit
// ("Studio3D"). Bytes outside ASCII are dropped and split the word where they stood, which leaves
// "n-code".
TEST(GstNames, DashedNamesTable) {
    const NameCase cases[] = {
        {"Motion_Sens", "motion-sens", "motion-sens"},
        {"Center_X", "center-x", "center-x"},
        {"CenterX", "center-x", "centerx"},
        {"Volume_3D", "volume-3d", "volume-3d"},
        {"Studio3D", "studio3d", "studio3d"},
        {"Alpha (QorAlpha)", "alpha-qor-alpha", "alpha-qoralpha"},
        {"75%", "75-percent", "75-percent"},
        {"QorKandorvale", "qor-kandorvale", "qorkandorvale"},
        {"  __--  ", "", ""},
        {"\xC3\x9Cn\xC3\xAF" "code", "n-code", "n-code"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(qkgst::dashedName(c.text), c.dashed) << c.text;
        // With false the case change in "CenterX" or "QorAlpha" is no split, giving "centerx" and
        // "alpha-qoralpha".
        EXPECT_EQ(qkgst::dashedName(c.text, false), c.element) << c.text;
    }
}

// A dashed name starting with a digit gets "p-" before it; a name that dashes to nothing, such as
// "" or "__", falls back to the second argument as it stands.
TEST(GstNames, PropertyNamesStartWithALetter) {
    EXPECT_EQ(qkgst::propertyName("Levels", "x"), "levels");
    EXPECT_EQ(qkgst::propertyName("3D_Depth", "x"), "p-3d-depth");
    EXPECT_EQ(qkgst::propertyName("", "param-6"), "param-6");
    EXPECT_EQ(qkgst::propertyName("__", "param-1"), "param-1");
}

// uniqueName adds what it returns to `taken`: "gain" is taken, so it gives "gain-2", then "gain-3"
// because "gain-2" is now taken too, while "level" is free and kept. The set ends with the four
// names.
TEST(GstNames, UniqueNamesCountUp) {
    std::set<std::string> taken{"gain"};
    EXPECT_EQ(qkgst::uniqueName("gain", taken), "gain-2");
    EXPECT_EQ(qkgst::uniqueName("gain", taken), "gain-3");
    EXPECT_EQ(qkgst::uniqueName("level", taken), "level");
    EXPECT_EQ(taken.size(), 4u);
}

// The element name is "ffgl-" and the file's name without its extension, dashed without splitting
// at case changes; a file named only by its extension gives an empty name. camelName capitalises
// each dashed part and joins them.
TEST(GstNames, ElementAndTypeNames) {
    EXPECT_EQ(qkgst::elementNameFor("/x/QorKandorvale.so"), "ffgl-qorkandorvale");
    EXPECT_EQ(qkgst::elementNameFor("/x/qk_probe.so"), "ffgl-qk-probe");
    EXPECT_EQ(qkgst::elementNameFor("/x/.so"), "");
    EXPECT_EQ(qkgst::camelName("ffgl-qk-probe"), "FfglQkProbe");
    EXPECT_EQ(qkgst::camelName("render-scale"), "RenderScale");
}

// ---- folders --------------------------------------------------------------------------------

TEST(GstScan, FolderListsSkipEmptyEntries) {
    // Colons separate the folders; empty entries from leading, trailing or doubled colons are
    // dropped.
    EXPECT_EQ(qkgst::splitFolders("a::b:"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(qkgst::splitFolders(":/x"), (std::vector<std::string>{"/x"}));
    EXPECT_TRUE(qkgst::splitFolders("").empty());
}

// Folders are read in the order given and their files in name order; only regular files ending in
// ".so" count. A file met a second time, through a link or as an extra file, is listed once at its
// first path. A missing folder is noted, while a missing extra file is left out silently.
TEST(GstScan, CandidatesAreSortedLibrariesEachFileOnce) {
    qktest::TempDir dir("qk-gst-scan-");
    const fs::path one = dir.path() / "one", two = dir.path() / "two";
    // A folder whose name ends in ".so" must still be passed over.
    fs::create_directories(one / "folder.so");  // a folder, not a library
    fs::create_directories(two);
    for (const fs::path& file : {one / "b.so", one / "a.so", one / "notes.txt", two / "c.so"})
        std::ofstream(file) << "x";
    fs::create_symlink(one / "a.so", one / "link.so");     // the same file again
    fs::create_symlink(one / "b.so", two / "also-b.so");  // and in the other folder

    std::vector<std::string> notes;
    // The second list holds extra files: a.so is already found in the first folder and extra.so
    // does not exist, so neither adds an entry.
    const auto files = qkgst::candidateFiles({one.string(), (dir.path() / "missing").string(), two.string()},
                                             {(one / "a.so").string(), (two / "extra.so").string()}, notes);
    EXPECT_EQ(files, (std::vector<std::string>{(one / "a.so").string(), (one / "b.so").string(),
                                               (two / "c.so").string()}));
    EXPECT_TRUE(contains(notes, "missing")) << joined(notes);
}

// Each skipped entry must give exactly one note in the form checked below. The total count must
// match the table, so the good file and the absent extra file give no note at all.
TEST(GstScan, EveryEntryLeftOutGetsOneNote) {
    qktest::TempDir dir("qk-gst-skip-");
    const fs::path folder = dir.path() / "effects";
    fs::create_directories(folder / "Folder.so");
    std::ofstream(folder / "Good.so") << "x";
    // The pipe has the library suffix, so only its file type can set it apart.
    ASSERT_EQ(mkfifo((folder / "Pipe.so").c_str(), 0600), 0);
    // The link's target is never made.
    fs::create_symlink(folder / "Gone.so.old", folder / "Dangling.so");
    // LoopA and LoopB point at each other, so neither resolves.
    fs::create_symlink(folder / "LoopB.so", folder / "LoopA.so");
    fs::create_symlink(folder / "LoopA.so", folder / "LoopB.so");
    // The note for Same.so names Good.so as the entry that was kept.
    fs::create_symlink(folder / "Good.so", folder / "Same.so");
    struct Case {
        const char* file;
        std::string reason;
    };
    const Case cases[] = {
        {"Folder.so", "it is a folder, not a library"},
        {"Pipe.so", "it is a FIFO, not a library"},
        {"Dangling.so", "it is a symbolic link to nothing"},
        {"LoopA.so", "it is a symbolic link in a loop"},
        {"LoopB.so", "it is a symbolic link in a loop"},
        {"Same.so", "it is the same file as '" + (folder / "Good.so").string() + "'"},
    };
    std::vector<std::string> notes;
    // The extra files: one that is not there at all is no entry of the scan and says nothing.
    const auto files = qkgst::candidateFiles({folder.string()}, {(dir.path() / "absent.so").string()}, notes);
    EXPECT_EQ(files, (std::vector<std::string>{(folder / "Good.so").string()}));
    for (const Case& c : cases) {
        // Each note reads "skipped '<full path>': <reason>", with the reason taken word for word
        // from the table.
        const std::string note = "skipped '" + (folder / c.file).string() + "': " + c.reason;
        EXPECT_EQ(std::count(notes.begin(), notes.end(), note), 1) << note << " in\n" << joined(notes);
    }
    EXPECT_EQ(notes.size(), std::size(cases)) << joined(notes);
}

// ---- what parameters become -------------------------------------------------------------------

TEST(GstDescribe, ProductParametersAreItsRecordsUnderDashedNames) {
    // The product's description takes its element name from the file name and its display name
    // from the plug-in's own information.
    const EffectDescription effect = describe(QK_PLUGIN_QORKANDORVALE);
    EXPECT_EQ(effect.elementName, "ffgl-qorkandorvale");
    EXPECT_EQ(effect.info.name, "Qor Kandorvale");
    ASSERT_EQ(effect.parameters.size(), 25u);

    // The plug-in's own answers, read without the catalog.
    fxhost::Plugin plugin;
    // The same file is loaded straight through fxhost, so each parameter is checked against the
    // record it came from.
    ASSERT_TRUE(plugin.load(QK_PLUGIN_QORKANDORVALE)) << plugin.error();
    const std::vector<fxhost::ParamInfo> records = plugin.parameters();
    ASSERT_EQ(records.size(), 25u);
    // Descriptions and records must match index for index; no record is dropped or reordered.
    for (size_t i = 0; i < records.size(); ++i) {
        const fxhost::ParamInfo& r = records[i];
        const qkgst::EffectParameter& p = effect.parameters[i];
        std::string expected = r.name;
        // The expected name is the record's name lowercased with underscores as dashes, which
        // matches the catalog only while these names have no case changes or other separators.
        for (char& c : expected) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(p.name, expected);
        std::string nick = r.name;
        std::replace(nick.begin(), nick.end(), '_', ' ');
        EXPECT_EQ(p.nick, nick);
        // Records of type 11 must become options whose labels are the element names in order;
        // every other record must be of type 10 and become a number keeping its range and default
        // exactly.
        if (r.type == 11) {
            EXPECT_EQ(p.kind, ParamKind::Option) << r.name;
            ASSERT_EQ(p.choices.size(), r.elements.size()) << r.name;
            for (size_t e = 0; e < r.elements.size(); ++e) EXPECT_EQ(p.choices[e].label, r.elements[e].name);
            EXPECT_EQ(p.defaultValue, r.defaultValue) << r.name;  // element values are indices here
        } else {
            EXPECT_EQ(r.type, 10u) << r.name;
            EXPECT_EQ(p.kind, ParamKind::Number) << r.name;
            EXPECT_EQ(p.minimum, r.min) << r.name;
            EXPECT_EQ(p.maximum, r.max) << r.name;
            EXPECT_EQ(p.defaultValue, r.defaultValue) << r.name;
        }
    }
    // Choice nicks are dashed too: the last parameter's third choice dashes like the "75%" case of
    // the names table.
    EXPECT_EQ(effect.parameters[24].name, "render-scale");
    EXPECT_EQ(effect.parameters[24].choices[2].nick, "75-percent");
}

// Minimum and maximum are checked only for numbers, and defaults are not checked for text, event
// or skipped parameters.
struct KindCase {
    unsigned index;
    const char* name;
    ParamKind kind;
    double minimum, maximum, defaultValue;
};

// Only some of the probe's 19 parameters are in the table; index 12 and the text defaults are
// checked after the loop.
TEST(GstDescribe, EveryKindOfParameterOfTheProbe) {
    const EffectDescription effect = describe(QK_PLUGIN_QK_PROBE);
    ASSERT_EQ(effect.parameters.size(), 19u);
    // The 0.6f is a float widened to double, because exact equality with the double 0.6 would fail
    // against a default read as a float.
    const KindCase cases[] = {
        {0, "wide", ParamKind::Number, 0.0, 2.0, 1.5},    {1, "unit", ParamKind::Number, 0.0, 1.0, 0.6f},
        {2, "pick", ParamKind::Option, 0, 0, 1.0},        {3, "flag", ParamKind::Boolean, 0, 0, 0.0},
        {4, "pulse", ParamKind::Event, 0, 0, 0},          {5, "kick", ParamKind::Event, 0, 0, 0},
        {6, "caption", ParamKind::Text, 0, 0, 0},         {7, "clip", ParamKind::Text, 0, 0, 0},
        {8, "tint", ParamKind::Number, 0.0, 1.0, 0.0},    {11, "shade", ParamKind::Number, 0.0, 1.0, 0.0},
        {15, "", ParamKind::Skipped, 0, 0, 0},           {16, "lone", ParamKind::Number, 0.0, 1.0, 0.0},
        {18, "show", ParamKind::Number, 0.0, 8.0, 0.0},
    };
    for (const KindCase& c : cases) {
        const qkgst::EffectParameter& p = effect.parameters[c.index];
        EXPECT_EQ(p.name, c.name) << c.index;
        EXPECT_EQ(p.kind, c.kind) << c.index;
        // Other kinds keep no range worth checking, so their minimum and maximum are ignored.
        if (c.kind == ParamKind::Number) {
            EXPECT_EQ(p.minimum, c.minimum) << c.index;
            EXPECT_EQ(p.maximum, c.maximum) << c.index;
        }
        if (c.kind != ParamKind::Text && c.kind != ParamKind::Event && c.kind != ParamKind::Skipped) {
            EXPECT_EQ(p.defaultValue, c.defaultValue) << c.index;
        }
    }
    // Text parameters keep their default as a string in defaultText, not in defaultValue.
    EXPECT_EQ(effect.parameters[6].defaultText, "hello");
    EXPECT_EQ(effect.parameters[7].defaultText, "clip.mov");
    EXPECT_EQ(effect.parameters[2].choices.size(), 3u);
    // Index 12 comes out as "shade-s", a name of its own beside index 11's "shade".
    EXPECT_EQ(effect.parameters[12].name, "shade-s");
}

struct OddCase {
    unsigned index;
    const char* name;
    ParamKind kind;
    double minimum, maximum, defaultValue;
    // Empty means the parameter needs no particular note.
    const char* note;  // part of the note about this parameter, "" for none
};

// Each awkward parameter must come out usable, and where the table names a note, one note must
// mention both the parameter's index and that text.
TEST(GstDescribe, AwkwardParametersAreMadeUsableAndNoted) {
    std::vector<std::string> notes;
    const EffectDescription effect = describe(QK_PLUGIN_GST_ODD_PARAMS, &notes);
    ASSERT_EQ(effect.parameters.size(), 13u);
    // A NaN minimum is replaced by the lowest float, so "gain" gets -big as its minimum.
    const double big = 3.4028234663852886e38;  // FLT_MAX
    // A reversed range is swapped, a default outside the range ends at 1.0, and a reserved or
    // earlier name is counted up. A name that dashes to nothing falls back to "param-" and the
    // index, and a leading digit gets "p-".
    const OddCase cases[] = {
        {0, "gain", ParamKind::Number, -big, 2.0, 0.5, "minimum nan"},
        {1, "backwards", ParamKind::Number, 0.0, 1.0, 0.25, "turned round"},
        {2, "outside", ParamKind::Number, 0.0, 1.0, 1.0, "outside its range"},
        {3, "count", ParamKind::Integer, 1.0, 7.0, 3.0, ""},
        {4, "bpm-2", ParamKind::Number, 0.0, 1.0, 0.0, "belongs to the element"},
        {5, "gain-2", ParamKind::Number, 0.0, 1.0, 0.75, "names an earlier parameter"},
        {6, "param-6", ParamKind::Number, 0.0, 1.0, 0.0, ""},
        {7, "p-3d-depth", ParamKind::Number, 0.0, 1.0, 0.0, ""},
        {8, "choice", ParamKind::Option, 0, 0, 1.0, ""},
        {9, "", ParamKind::Skipped, 0, 0, 0, "no property"},
        {10, "name-2", ParamKind::Boolean, 0, 0, 1.0, "belongs to the element"},
        {11, "notify-2", ParamKind::Event, 0, 0, 0, "belongs to the element"},
        {12, "title", ParamKind::Text, 0, 0, 0, ""},
    };
    for (const OddCase& c : cases) {
        const qkgst::EffectParameter& p = effect.parameters[c.index];
        EXPECT_EQ(p.name, c.name) << c.index;
        EXPECT_EQ(p.kind, c.kind) << c.index;
        if (c.kind == ParamKind::Number || c.kind == ParamKind::Integer) {
            EXPECT_EQ(p.minimum, c.minimum) << c.index;
            EXPECT_EQ(p.maximum, c.maximum) << c.index;
        }
        if (c.kind != ParamKind::Text && c.kind != ParamKind::Event && c.kind != ParamKind::Skipped) {
            EXPECT_EQ(p.defaultValue, c.defaultValue) << c.index;
        }
        // The note must name this parameter by index; the table's text is matched as a part of it.
        if (*c.note) {
            const std::string who = "parameter " + std::to_string(c.index) + " ";
            bool found = false;
            // The space after the index keeps "parameter 1 " from matching notes about parameters
            // 10, 11 and 12.
            for (const std::string& n : notes) found |= n.find(who) != std::string::npos && n.find(c.note) != std::string::npos;
            EXPECT_TRUE(found) << "no note '" << c.note << "' about parameter " << c.index << " in\n" << joined(notes);
        }
    }
    // Nicks are dashed labels made unique within the parameter: the second "Low" becomes "low-2"
    // but keeps its label.
    const auto& choices = effect.parameters[8].choices;
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].nick, "low");
    EXPECT_EQ(choices[1].nick, "high");
    EXPECT_EQ(choices[2].nick, "low-2");
    EXPECT_EQ(choices[2].label, "Low");
    EXPECT_EQ(effect.parameters[12].defaultText, "odd");
    EXPECT_EQ(effect.info.description, "awkward parameters");
}

// ---- files that are skipped ----------------------------------------------------------------

struct RefusalCase {
    const char* what;
    std::string path;
    const char* stubType;  // FXRENDER_STUB_TYPE, or null
    const char* reason;
};

// describeEffect returns false with a reason containing the table's text. The stub reports itself
// as a source for "1" and as a mixer for "2" through FXRENDER_STUB_TYPE.
TEST(GstDescribe, FilesThatAreNoEffectAreRefusedWithTheReason) {
    qktest::TempDir dir("qk-gst-bad-");
    const std::string text = dir / "bad.so";
    std::ofstream(text) << "not a library";
    const RefusalCase cases[] = {
        {"text file", text, nullptr, "cannot load plug-in"},
        {"no plugMain", QK_PLUGIN_FXRENDER_NO_ENTRY, nullptr, "does not export plugMain"},
        {"source", QK_PLUGIN_FXRENDER_STUB, "1", "source plug-in, not an effect"},
        {"mixer", QK_PLUGIN_FXRENDER_STUB, "2", "mixer plug-in, not an effect"},
    };
    for (const RefusalCase& c : cases) {
        // The third argument 1 overwrites any value left in the environment.
        if (c.stubType) setenv("FXRENDER_STUB_TYPE", c.stubType, 1);
        EffectDescription effect;
        std::string reason;
        std::vector<std::string> notes;
        EXPECT_FALSE(qkgst::describeEffect(c.path, kReserved, effect, reason, notes)) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        // Unset after every case, so a later case or test never sees an earlier type.
        unsetenv("FXRENDER_STUB_TYPE");
    }
}

TEST(GstScan, BadFilesAndTakenNamesAreSkippedAndTheScanGoesOn) {
    qktest::TempDir dir("qk-gst-scan-");
    // "Probe.so" and "probe.so" differ only in case, and element names do not split at case
    // changes, so both become "ffgl-probe".
    const std::string bad = dir / "bad.so", probe = dir / "Probe.so", again = dir / "probe.so";
    std::ofstream(bad) << "not a library";
    fs::create_symlink(QK_PLUGIN_QK_PROBE, probe);
    // A copy rather than a link, so it is a distinct file that the same-file check does not catch.
    fs::copy_file(QK_PLUGIN_QK_PROBE, again);  // another file with the same element name

    std::vector<std::string> notes;
    // scanEffects takes the files in the given order, and the first file to claim an element name
    // keeps it.
    const auto effects =
        qkgst::scanEffects({bad, probe, again, QK_PLUGIN_QORKANDORVALE, QK_PLUGIN_FXRENDER_NO_ENTRY}, kReserved, notes);
    // Only the linked probe and the product survive: the text file, the copy with a taken name and
    // the library without an entry point are each skipped with a note.
    ASSERT_EQ(effects.size(), 2u) << joined(notes);
    EXPECT_EQ(effects[0]->elementName, "ffgl-probe");
    EXPECT_EQ(effects[1]->elementName, "ffgl-qorkandorvale");
    EXPECT_TRUE(contains(notes, "skipped '" + bad + "': cannot load")) << joined(notes);
    EXPECT_TRUE(contains(notes, "skipped '" + again + "': ffgl-probe already comes from")) << joined(notes);
    EXPECT_TRUE(contains(notes, "does not export plugMain")) << joined(notes);
    // Effects that are kept are reported in the notes too.
    EXPECT_TRUE(contains(notes, "found ffgl-qorkandorvale")) << joined(notes);
}

// ---- checks in a process of their own --------------------------------------------------------

TEST(GstCheck, VerdictsFromWhatTheHelperSaidAndHowItEnded) {
    const int clean = 0;                  // exit status 0
    const int segv = SIGSEGV;             // killed by a signal (the status waitpid gives)
    const int failed = 3 << 8;            // exit status 3
    // Statuses are encoded as waitpid reports them: the exit code in the second byte, or the
    // signal number itself for a kill.
    struct Case {
        const char* what;
        std::string output;
        int status;
        bool timedOut;
        qkgst::CheckVerdict::Kind kind;
        std::string detail;
    };
    // The helper writes "step", "answered" and "refused" lines; an answer counts only with a clean
    // exit. The detail names the last step seen, "after it answered", or "while starting" when no
    // step came. A line cut off without its newline, such as "answ", is ignored. A time-out is
    // judged from the last step, whatever the status.
    const Case cases[] = {
        {"answered", "step loading it\nstep asking for its parameters\nanswered ffgl-x\n", clean, false,
         qkgst::CheckVerdict::Answered, "ffgl-x"},
        {"refused", "step loading it\nrefused cannot load plug-in 'x'\n", clean, false, qkgst::CheckVerdict::Refused,
         "cannot load plug-in 'x'"},
        {"crashed at a step", "step loading it\nstep asking for its information\n", segv, false,
         qkgst::CheckVerdict::Crashed, "Segmentation fault (SIGSEGV) while asking for its information"},
        {"crashed after answering", "answered ffgl-x\n", segv, false, qkgst::CheckVerdict::Crashed,
         "Segmentation fault (SIGSEGV) after it answered"},
        {"exit without an answer", "step loading it\n", failed, false, qkgst::CheckVerdict::Crashed,
         "exit status 3 while loading it"},
        {"silent exit 0", "", clean, false, qkgst::CheckVerdict::Crashed, "exit status 0 while starting"},
        {"cut line", "step loading it\nansw", clean, false, qkgst::CheckVerdict::Crashed, "exit status 0 while loading it"},
        {"hung", "step loading it\nstep asking for its parameters\n", 0, true, qkgst::CheckVerdict::Hung,
         "no answer within the time limit while asking for its parameters"},
    };
    for (const Case& c : cases) {
        const qkgst::CheckVerdict v = qkgst::verdictFrom(c.output, true, c.status, c.timedOut);
        EXPECT_EQ(v.kind, c.kind) << c.what;
        EXPECT_EQ(v.detail, c.detail) << c.what;
    }
}

// Each file is checked by the helper in a child process with a limit of 1.0, and the hanging
// plug-in must come back as hung. The final waitpid call also shows that the killed helper was
// waited for, since a child left unreaped would make it return 0, not -1.
TEST(GstCheck, TheHelperRunsEachFileAloneWithinItsTime) {
    qktest::TempDir dir("qk-gst-check-");
    const std::string broken = dir / "Broken.so";
    std::ofstream(broken) << "not a library";
    struct Case {
        std::string path;
        qkgst::CheckVerdict::Kind kind;
        std::string detail;  // a part of it
    };
    // The crash detail starts with a space so it matches both the signal form and the exit-status
    // form.
    const Case cases[] = {
        {QK_PLUGIN_QK_PROBE, qkgst::CheckVerdict::Answered, "ffgl-qk-probe"},
        {broken, qkgst::CheckVerdict::Refused, "cannot load plug-in"},
        {QK_PLUGIN_FXRENDER_NO_ENTRY, qkgst::CheckVerdict::Refused, "does not export plugMain"},
        // (a signal, or an exit status where a sanitizer catches the signal first)
        {QK_PLUGIN_GST_HOSTILE_CRASH, qkgst::CheckVerdict::Crashed, " while asking for its information"},
        {QK_PLUGIN_GST_HOSTILE_HANG, qkgst::CheckVerdict::Hung, "while asking for its parameters"},
    };
    for (const Case& c : cases) {
        // `ran` is true whenever the helper started, whatever it then said about the file.
        const qkgst::CheckVerdict v = qkgst::runCheck(QKGST_CHECKER, c.path, 1.0);
        EXPECT_TRUE(v.ran) << c.path;
        EXPECT_EQ(v.kind, c.kind) << c.path << ": " << v.detail;
        EXPECT_NE(v.detail.find(c.detail), std::string::npos) << c.path << ": " << v.detail;
    }
    // No helper: nothing is known of the file.
    const qkgst::CheckVerdict none = qkgst::runCheck(dir / "no-such-helper", QK_PLUGIN_QK_PROBE, 1.0);
    // A helper that cannot start gives no verdict on the file, only a note of why.
    EXPECT_FALSE(none.ran);
    EXPECT_NE(none.detail.find("cannot start the checker"), std::string::npos) << none.detail;
    // The hung helper was killed: no child of this process is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// Verdicts are kept by path with a stamp of the file. A lookup misses once the stamp differs, a
// file gone when the cache is read is dropped, and saving makes the cache's folders first.
TEST(GstCheck, TheCacheKeepsVerdictsWhileTheFileStaysTheSame) {
    qktest::TempDir dir("qk-gst-cache-");
    const std::string a = dir / "a.so", b = dir / "b.so", gone = dir / "gone.so";
    for (const std::string& f : {a, b, gone}) std::ofstream(f) << "x";
    const std::string file = (dir.path() / "cache" / "sub" / "checks").string();  // folders made on save
    qkgst::FileStamp sa, sb, sg;
    ASSERT_TRUE(qkgst::stampOf(a, sa) && qkgst::stampOf(b, sb) && qkgst::stampOf(gone, sg));
    {
        qkgst::CheckCache cache(file);
        // The tab and newline in this detail must not survive into the saved file.
        cache.remember(a, sa, {qkgst::CheckVerdict::Crashed, "Bus error\twhile\nloading", true});
        cache.remember(b, sb, {qkgst::CheckVerdict::Answered, "ffgl-b", true});
        cache.remember(gone, sg, {qkgst::CheckVerdict::Hung, "no answer", true});
        std::string error;
        ASSERT_TRUE(cache.save(error)) << error;
    }
    fs::remove(gone);
    {
        // Appending changes the size, so the fresh stamp differs from the saved one.
        std::ofstream(b, std::ios::app) << "changed";  // new size
        qkgst::FileStamp now;
        ASSERT_TRUE(qkgst::stampOf(b, now));
        qkgst::CheckCache cache(file);
        qkgst::CheckVerdict v;
        ASSERT_TRUE(cache.find(a, sa, v));
        EXPECT_EQ(v.kind, qkgst::CheckVerdict::Crashed);
        // The tab and newline come back as spaces, so the detail stays on one line.
        EXPECT_EQ(v.detail, "Bus error while loading");  // kept on one line
        EXPECT_FALSE(cache.find(b, now, v)) << "b changed: checked again";
        EXPECT_FALSE(cache.find(gone, sg, v)) << "gone: dropped";
        // A damaged line is left out, the rest read.
        std::ofstream(file, std::ios::app) << "crashed\tnot a line\n";
        // The cache is read again after a damaged line was appended; the good lines still load and
        // the bad one is left out, so saving writes the file without it.
        qkgst::CheckCache again(file);
        EXPECT_TRUE(again.find(a, sa, v));
        std::string error;
        ASSERT_TRUE(again.save(error)) << error;
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("not a line"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone.so"), std::string::npos) << text;
    // Nothing left of the writing beside it.
    int files = 0;
    // Only the cache file may be left in its folder after the saves; anything else would be a
    // leftover from writing it.
    for (const auto& entry : fs::directory_iterator(fs::path(file).parent_path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
    // A cache that cannot be written says why.
    qkgst::CheckCache blocked(a + "/checks");
    blocked.remember(b, sb, {qkgst::CheckVerdict::Answered, "ffgl-b", true});
    std::string error;
    EXPECT_FALSE(blocked.save(error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
}

}  // namespace
