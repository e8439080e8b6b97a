// What fxrender does to files: it never writes onto an input, replaces an existing output
// only with -y, leaves no partial output after an error, an interrupt or a full disk, and
// treats a truncated or damaged input as an error.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace fxtest;

class FxrenderSafety : public FxrenderCli {
protected:
    // A 20-frame clip of 32x18 with sound, its index at the front (so a cut-off copy
    // still starts to decode).
    std::string makeClip(const std::string& name) {
        const std::string path = dir_ / name;
        runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x18:rate=10", "-f", "lavfi", "-i", "sine=f=440:r=22050",
                   "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
                   path},
                  dir_.path());
        return path;
    }
    // Checks that no hidden temporary file of fxrender is left in the folder.
    void expectNoTemporaries(const fs::path& dir) {
        EXPECT_TRUE(filesContaining(dir, ".fxrender-").empty())
            << "a temporary file was left behind: " << filesContaining(dir, ".fxrender-").front();
    }
};

// ---- outputs that are inputs ----------------------------------------------------------------

struct SameFileCase {
    const char* name;
    const char* input;   // relative to the test folder
    const char* output;  // relative to the test folder
};

std::ostream& operator<<(std::ostream& s, const SameFileCase& c) { return s << c.name; }

class FxrenderOutputIsInput : public FxrenderSafety, public ::testing::WithParamInterface<SameFileCase> {};

// The same file by name, by another spelling, through a hard link and through a symbolic
// link, and a sequence whose output pattern names its own frames: refused even with -y,
// the inputs untouched.
TEST_P(FxrenderOutputIsInput, IsRefusedAndTheInputStays) {
    const SameFileCase& c = GetParam();
    fs::create_directory(dir_.path() / "seq");
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(writePicture(dir_.path() / "seq" / ("f000" + std::to_string(i) + ".png"), gradient(8, 8)));
    makeClip("clip.mp4");
    fs::create_hard_link(dir_.path() / "clip.mp4", dir_.path() / "hard.mp4");
    fs::create_symlink(dir_.path() / "clip.mp4", dir_.path() / "soft.mp4");
    const std::string clipBefore = readFile(dir_ / "clip.mp4");
    const std::string frameBefore = readFile(dir_ / "seq/f0001.png");

    const RunResult r = run({"--plugin", kStub, dir_ / c.input, "-o", dir_ / c.output, "-y"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("would destroy the input"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir_ / "clip.mp4"), clipBefore);
    EXPECT_EQ(readFile(dir_ / "seq/f0001.png"), frameBefore);
    EXPECT_FALSE(fs::exists(dir_.path() / "seq" / "f0004.png"));
    EXPECT_FALSE(fs::exists(dir_.path() / "seq" / "f0000.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FxrenderOutputIsInput,
    ::testing::Values(SameFileCase{"SameName", "clip.mp4", "clip.mp4"},
                      SameFileCase{"OtherSpelling", "clip.mp4", "seq/../clip.mp4"},
                      SameFileCase{"HardLink", "clip.mp4", "hard.mp4"},
                      SameFileCase{"SymbolicLink", "soft.mp4", "clip.mp4"},
                      SameFileCase{"SequenceOntoItself", "seq/f%04d.png", "seq/f%04d.png"},
                      SameFileCase{"FolderOntoAPatternInIt", "seq", "seq/f%d.png"}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) { return std::string(info.param.name); });

// ---- existing outputs ---------------------------------------------------------------------

// Without -y an existing output is refused with a message naming -y, -n refuses too, and
// -y replaces it. The same holds for every frame name of a sequence.
TEST_F(FxrenderSafety, ExistingOutputsAreReplacedOnlyWithY) {
    ASSERT_TRUE(writePicture(dir_.path() / "in.png", gradient(16, 16)));
    const std::string kept = "an existing file\n";
    std::ofstream(dir_ / "out.png") << kept;
    std::ofstream(dir_ / "seq2.png") << kept;

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool replaced;
        const char* message;
    };
    for (const Case& c : {Case{"no flag", {}, false, "add -y"}, Case{"-n", {"-n"}, false, "-n says never"}}) {
        for (const std::string output : {"out.png", "seq%d.png"}) {
            std::vector<std::string> args = {"--plugin", kStub, dir_ / "in.png", "--frames", "3", "-o", dir_ / output};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const RunResult r = run(args);
            EXPECT_EQ(r.code, 1) << c.name << " " << output << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << " " << output << ": " << r.err;
        }
        EXPECT_EQ(readFile(dir_ / "out.png"), kept) << c.name;
        EXPECT_EQ(readFile(dir_ / "seq2.png"), kept) << c.name;
        EXPECT_FALSE(fs::exists(dir_.path() / "seq1.png")) << c.name << ": a sequence was half written";
    }
    runOk({"--plugin", kStub, dir_ / "in.png", "-o", dir_ / "out.png", "-y"});
    Picture replaced;
    EXPECT_TRUE(readPicture(dir_ / "out.png", replaced)) << "-y did not replace the file";
    expectNoTemporaries(dir_.path());
}

// ---- interrupts and write errors ------------------------------------------------------------

// Ctrl-C or SIGTERM in the middle of writing a video: ffmpeg is stopped (no process is
// left writing the temporary file), the partial file is removed, and the exit code says
// which signal ended the run.
TEST_F(FxrenderSafety, InterruptRemovesThePartialOutput) {
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string output = dir_ / "long.mp4";
        const pid_t pid = startProgram(
            {FXRENDER_EXE, "--plugin", kStub, "--size", "32x18", "--frames", "1000000", "-o", output}, {}, dir_.path());
        ASSERT_GT(pid, 0);
        // Wait (at most a minute) until the temporary video exists and ffmpeg has written into it.
        bool writing = false;
        for (int i = 0; i < 2400 && !writing; ++i) {
            for (const std::string& name : filesContaining(dir_.path(), ".fxrender-"))
                writing = writing || fs::file_size(dir_.path() / name) > 0;
            if (!writing) usleep(25000);
        }
        EXPECT_TRUE(writing) << "the video was never started";
        kill(pid, signal);
        const RunResult r = waitProgram(pid, dir_.path());
        EXPECT_EQ(r.code, 128 + signal) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(output));
        expectNoTemporaries(dir_.path());
        const std::vector<std::string> left = processesMentioning(dir_.path().string() + "/.long.fxrender-");
        EXPECT_TRUE(left.empty()) << "ffmpeg is still running: " << left.front();
    }
}

// A write that fails (here a file size limit, which fails writes as a full disk does) for
// each kind of output: no broken file under the real name, no temporary file, exit 1.
TEST_F(FxrenderSafety, FailedWritesLeaveNoFile) {
    for (const std::string output : {"full.png", "full.mp4", "full%d.png"}) {
        RunOptions options;
        options.fileSizeLimit = 4096;
        // In sanitizer builds the leak checker's own work at exit can fail under the file
        // size limit (its tracer crashes); leaks are checked by every other run.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        const RunResult r = runFxrender({"--size", "160x90", "--frames", "12", "-o", dir_ / output}, options, dir_.path());
        EXPECT_EQ(r.code, 1) << output << ": " << r.err;
        EXPECT_NE(r.err.find("fxrender: error: "), std::string::npos) << output << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / output)) << output;
        EXPECT_FALSE(fs::exists(dir_ / "full1.png")) << output;
        expectNoTemporaries(dir_.path());
    }
}

// ---- damaged inputs ---------------------------------------------------------------------------

// A clip cut short ends before the frames its header announces: an error, unless
// --allow-short asks for what there is. A file with sound only has no video to render.
TEST_F(FxrenderSafety, TruncatedAndAudioOnlyInputsAreErrors) {
    const std::string clip = makeClip("clip.mp4");
    const std::string whole = readFile(clip);
    std::ofstream(dir_ / "cut.mp4", std::ios::binary) << whole.substr(0, whole.size() * 3 / 4);

    const RunResult cut = run({"--plugin", kStub, dir_ / "cut.mp4", "-o", dir_ / "out.mp4"});
    EXPECT_EQ(cut.code, 1) << cut.err;
    EXPECT_NE(cut.err.find("--allow-short"), std::string::npos) << cut.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.mp4"));
    expectNoTemporaries(dir_.path());

    const RunResult allowed = run({"--plugin", kStub, dir_ / "cut.mp4", "--allow-short", "-o", dir_ / "out.mp4"});
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_NE(allowed.err.find("ended after"), std::string::npos) << allowed.err;
    const long frames = std::atol(probe(dir_ / "out.mp4", "v:0", "stream=nb_frames", dir_.path()).c_str());
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 20);

    runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=22050", "-t", "1", dir_ / "sound.wav"}, dir_.path());
    const RunResult sound = run({"--plugin", kStub, dir_ / "sound.wav", "-o", dir_ / "x.mp4"});
    EXPECT_EQ(sound.code, 1) << sound.err;
    EXPECT_NE(sound.err.find("has no video stream"), std::string::npos) << sound.err;
}

}  // namespace
