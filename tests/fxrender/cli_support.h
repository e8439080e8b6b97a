// Helpers for the tests that run fxrender (and ffmpeg) as programs: starting a program
// with its own environment and limits, pictures through libpng and picture differences;
// each test writes into a temporary folder of the shared test support.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fxtest {

namespace fs = std::filesystem;

extern const std::string kProduct;  // the product plug-in
extern const std::string kStub;     // the stub plug-in

struct RunResult {
    int code = -1;  // exit code; 128 + signal when killed
    std::string out, err;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // replaces or adds environment variables
    long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored, so writes fail as on a full disk)
};

// Starts `argv` (argv[0] a full path) with stdin from /dev/null and stdout/stderr into
// files in `dir`; answers the process id, or -1.
pid_t startProgram(const std::vector<std::string>& argv, const RunOptions& options, const fs::path& dir);
// Waits for a started program and collects its output.
RunResult waitProgram(pid_t pid, const fs::path& dir);

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options, const fs::path& dir);
RunResult runFxrender(const std::vector<std::string>& args, const RunOptions& options, const fs::path& dir);
// ffmpeg with "-v error -y" and `args`; the test fails when it does.
void runFfmpeg(const std::vector<std::string>& args, const fs::path& dir);
// ffprobe's value for one entry ("stream=color_space", "format=duration") of the stream
// selected by `streams` ("v:0", "a:0"); "" when absent.
std::string probe(const std::string& file, const std::string& streams, const std::string& entry, const fs::path& dir);

std::string readFile(const std::string& path);

// Straight RGBA, rows top to bottom; 16-bit values for 16-bit files.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};
bool writePicture(const fs::path& path, const Picture& p);
bool readPicture(const fs::path& path, Picture& p);
// A PNG's raw samples as stored (no conversions): RGBA of 8 or 16 bits.
struct RawPng {
    int width = 0, height = 0, depth = 0;
    std::vector<uint16_t> rgba;
    bool hasGamma = false, hasSrgb = false;
    uint16_t at(int x, int y, int c) const { return rgba[(static_cast<size_t>(y) * width + x) * 4 + c]; }
};
// Writes RGBA samples of `depth` bits; `gamma` > 0 adds a gAMA chunk with that value.
bool writeRawPng(const fs::path& path, const RawPng& picture, double gamma = 0.0);
bool readRawPng(const fs::path& path, RawPng& picture);
// Average PSNR over Y, U and V of a video against a reference, from ffmpeg's psnr filter.
double videoPsnr(const std::string& video, const std::string& reference, const fs::path& dir);

// An opaque picture that differs along x and y and in every channel.
Picture gradient(int w, int h);

struct Difference {
    int worst = 0;
    int x = -1, y = -1;
    double mean = 0.0;  // mean absolute difference over the compared channels
};
Difference compare(const Picture& a, const Picture& b, int channels = 4);
std::string describe(const Difference& d);

// Processes whose command line mentions `text` (from /proc).
std::vector<std::string> processesMentioning(const std::string& text);

// The files in `dir` whose names contain `part`.
std::vector<std::string> filesContaining(const fs::path& dir, const std::string& part);

class FxrenderCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "no temporary folder"; }

    RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        RunOptions options;
        options.env = env;
        return runFxrender(args, options, dir_.path());
    }
    // Runs and expects success, with the messages shown on failure.
    void runOk(const std::vector<std::string>& args) {
        const RunResult r = run(args);
        ASSERT_EQ(r.code, 0) << "stderr:\n" << r.err;
    }

    qktest::TempDir dir_{"fxrender-test-"};
};

}  // namespace fxtest
