/*
 * Test helpers that run fxrender, ffmpeg and ffprobe as child processes and handle PNG pictures.
 * runProgram forks through startProgram, which sends the child's output to run.stdout and
 * run.stderr in the given directory. waitProgram then reaps the child and reads those files back,
 * so both calls need the same directory. runFxrender, runFfmpeg, probe and videoPsnr only build
 * argument lists for it. The remaining helpers read and write RGBA PNGs through libpng, compare
 * pictures channel by channel, and scan /proc or a directory for names.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fxtest {

const std::string kProduct = QK_PLUGIN_QORKANDORVALE;
const std::string kStub = QK_PLUGIN_FXRENDER_STUB;

// A file that cannot be opened yields an empty string, so a missing output file reads as no
// output.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Argument and environment arrays are built before fork, because the child may use only
// async-signal-safe calls. A variable in options.env replaces an inherited one with the same key
// rather than appearing twice.
pid_t startProgram(const std::vector<std::string>& argv, const RunOptions& options, const fs::path& dir) {
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The key is the text before the first '='; an entry without '=' is its whole text.
        const std::string key = entry.substr(0, entry.find('='));
        if (!options.env.count(key)) envStrings.push_back(entry);
    }
    for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);
    std::vector<char*> cenv;
    for (auto& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    const std::string outPath = (dir / "run.stdout").string(), errPath = (dir / "run.stderr").string();
    const pid_t pid = fork();
    // The parent returns here with the child's pid, or with -1 if fork failed, which waitProgram
    // reports as a start failure.
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls from here on.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit code 126 tells the parent the redirect files could not be opened, as distinct from 127
    // for a failed exec.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // A negative limit means none. SIGXFSZ is ignored so that a write past the limit fails with an
    // error the program can report, instead of killing it.
    if (options.fileSizeLimit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // execve does not search PATH, so argv[0] must be a full path, as runFfmpeg and probe give.
    execve(argv[0].c_str(), cargs.data(), cenv.data());
    _exit(127);
}

RunResult waitProgram(pid_t pid, const fs::path& dir) {
    RunResult result;
    if (pid < 0) {
        result.err = "cannot start the program";
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is mapped to 128 plus the signal number, as shells do: a SIGKILL (9) reads
    // as 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile((dir / "run.stdout").string());
    result.err = readFile((dir / "run.stderr").string());
    return result;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options, const fs::path& dir) {
    return waitProgram(startProgram(argv, options, dir), dir);
}

RunResult runFxrender(const std::vector<std::string>& args, const RunOptions& options, const fs::path& dir) {
    std::vector<std::string> argv = {FXRENDER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, options, dir);
}

// -y overwrites outputs and -nostdin keeps ffmpeg from reading the terminal. The ASSERT returns
// only from this helper, so a caller that must stop checks HasFatalFailure.
void runFfmpeg(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = runProgram(argv, {}, dir);
    ASSERT_EQ(r.code, 0) << "ffmpeg failed:\n" << r.err;
}

// Only the value of the first line printed is returned, since nokey drops the key. A failed probe
// returns an empty string, and an empty streams argument probes all streams.
std::string probe(const std::string& file, const std::string& streams, const std::string& entry, const fs::path& dir) {
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
    if (!streams.empty()) argv.insert(argv.end(), {"-select_streams", streams});
    argv.insert(argv.end(), {"-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1", file});
    const RunResult r = runProgram(argv, {}, dir);
    std::string value = r.out.substr(0, r.out.find('\n'));
    return r.code == 0 ? value : std::string();
}

// A row stride of 0 means tightly packed rows of width times four bytes.
bool writePicture(const fs::path& path, const Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr) != 0;
}

bool readPicture(const fs::path& path, Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE is taken after the format is set, so the buffer fits RGBA output whatever the
    // file stores.
    p.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) != 0;
}

// Writes 8- or 16-bit RGBA through libpng's low-level API. A gamma above zero adds a gAMA chunk;
// zero or less writes none.
bool writeRawPng(const fs::path& path, const RawPng& p, double gamma) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int bytes = p.depth / 8;
    std::vector<uint8_t> data(p.rgba.size() * static_cast<size_t>(bytes));
    for (size_t i = 0; i < p.rgba.size(); ++i) {
        // PNG stores 16-bit samples big-endian, so the high byte goes first.
        if (bytes == 2) {
            data[2 * i] = static_cast<uint8_t>(p.rgba[i] >> 8);
            data[2 * i + 1] = static_cast<uint8_t>(p.rgba[i] & 0xff);
        } else {
            data[i] = static_cast<uint8_t>(p.rgba[i]);
        }
    }
    std::vector<png_bytep> rows(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y) rows[static_cast<size_t>(y)] = data.data() + static_cast<size_t>(y) * p.width * 4 * bytes;
    // libpng reports errors by longjmp to this point, which frees the structures and closes the
    // file before returning false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), p.depth,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (gamma > 0.0) png_set_gAMA(png, info, gamma);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

bool readRawPng(const fs::path& path, RawPng& p) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> data;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    // Only RGB-with-alpha files are read; palette, grey or RGB files return false instead of being
    // converted.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    p.width = static_cast<int>(png_get_image_width(png, info));
    p.height = static_cast<int>(png_get_image_height(png, info));
    p.depth = png_get_bit_depth(png, info);
    p.hasGamma = png_get_valid(png, info, PNG_INFO_gAMA) != 0;
    p.hasSrgb = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
    const size_t rowBytes = png_get_rowbytes(png, info);
    data.resize(rowBytes * static_cast<size_t>(p.height));
    rows.resize(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y) rows[static_cast<size_t>(y)] = data.data() + static_cast<size_t>(y) * rowBytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    p.rgba.assign(static_cast<size_t>(p.width) * p.height * 4, 0);
    for (size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = p.depth == 16 ? static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]) : data[i];
    return true;
}

// ffmpeg's psnr filter prints its summary to stderr, and the number after "average:" is parsed. If
// that text is missing, for example because ffmpeg failed, the result is 0.
double videoPsnr(const std::string& video, const std::string& reference, const fs::path& dir) {
    const RunResult r = runProgram({"/usr/bin/ffmpeg", "-nostdin", "-i", video, "-i", reference, "-lavfi", "psnr",
                                    "-f", "null", "-"},
                                   {}, dir);
    const size_t at = r.err.find("average:");
    return at == std::string::npos ? 0.0 : std::atof(r.err.c_str() + at + 8);
}

// A picture whose channels differ across it, so misplaced or flipped pixels show up. At (10, 4)
// the pixel is (50, 50, 206, 255). Values wrap modulo 256 on large pictures: red wraps once x
// reaches 79.
Picture gradient(int w, int h) {
    Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* c = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
            c[0] = static_cast<uint8_t>(20 + x * 3);
            c[1] = static_cast<uint8_t>(30 + y * 5);
            c[2] = static_cast<uint8_t>(230 - x * 2 - y);
            c[3] = 255;
        }
    return p;
}

// Pictures of different sizes report a worst difference of 256, above any real 0–255 difference.
// The channels argument lets callers leave out alpha by passing 3.
Difference compare(const Picture& a, const Picture& b, int channels) {
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        d.worst = 256;
        return d;
    }
    double sum = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int diff = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                sum += diff;
                // The strict comparison keeps the first pixel with the largest difference; mean is
                // filled in after the loop.
                if (diff > d.worst) d = Difference{diff, x, y, 0.0};
            }
    d.mean = sum / (static_cast<double>(a.width) * a.height * channels);
    return d;
}

std::string describe(const Difference& d) {
    std::ostringstream s;
    s << "worst difference " << d.worst << "/255 at (" << d.x << ", " << d.y << "), mean " << d.mean;
    return s.str();
}

std::vector<std::string> processesMentioning(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ignored;
    // Only all-digit entries in /proc are processes. Errors are ignored, and a process that exits
    // during the scan reads as an empty command line.
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = readFile((entry.path() / "cmdline").string());
        // The arguments in cmdline are separated by NUL bytes; turning them into spaces lets text
        // spanning two arguments match.
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.find(text) != std::string::npos) found.push_back(name + ": " + line);
    }
    return found;
}

// Matches part anywhere in a file name, without descending into subdirectories. A missing
// directory gives an empty list.
std::vector<std::string> filesContaining(const fs::path& dir, const std::string& part) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

}  // namespace fxtest
