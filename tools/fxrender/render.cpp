/*
 * Renders one input through a FreeFrame GL effect plug-in into a picture, a numbered picture
 * sequence or a video, with an optional contact sheet and beat file. run() at the bottom parses
 * the arguments and hands the options to a Renderer, whose run() loads and checks the plug-in,
 * opens the source, settles frame rate, size and frame count, checks every output path, and then
 * creates the GL context, textures and plug-in instance in that order. renderFrames() then loops
 * over the frames: it fetches and uploads a frame, sets time, beat and animated parameters, draws,
 * and reads the result back into the encoder, the writer, the picture workers or the sheet.
 * Everything is written under temporary names and renamed only at the end, and any failure goes
 * through fail(), which removes the partial files.
 */
#include "render.h"

#include <GL/glew.h>
#include <dlfcn.h>
#include <fxhost/fxhost.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "beat.h"
#include "gpu_frames.h"
#include "image.h"
#include "interrupt.h"
#include "media.h"
#include "options.h"
#include "outputs.h"
#include "params.h"
#include "process.h"
#include "sound.h"
#include "sources.h"
#include "video.h"
#include "worker_pool.h"

#ifndef FXRENDER_VERSION
#define FXRENDER_VERSION "unknown"
#endif
#ifndef FXRENDER_INSTALL_PLUGIN_DIR
#define FXRENDER_INSTALL_PLUGIN_DIR "lib/freeframe"
#endif
#ifndef FXRENDER_DEFAULT_PLUGIN
#define FXRENDER_DEFAULT_PLUGIN "QorKandorvale.so"
#endif

namespace fxrender {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

using Clock = std::chrono::steady_clock;
// Seconds passed since t on the steady clock, as a fraction.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// readlink does not end the text with a null, so its length n is used; when the link cannot be
// read the current folder is assumed.
std::string executableDir() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folder an output file goes into must exist and be writable.
bool checkWritable(const std::string& path, const std::string& what, std::string& error) {
    const size_t slash = path.find_last_of('/');
    // The folder of the path: "out.png" gives ".", "/out.png" gives "/", "a/b/out.png" gives
    // "a/b".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot write " + what + " '" + path + "': the folder '" + dir +
                "' does not exist (create it first or choose another path)";
        return false;
    }
    if (access(dir.c_str(), W_OK) != 0) {
        error = "cannot write " + what + " '" + path + "': no permission to write in '" + dir + "'";
        return false;
    }
    // A path that does not exist yet passes; only an existing folder or read-only file there is
    // refused.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "cannot write " + what + " '" + path + "': it is a folder";
            return false;
        }
        if (access(path.c_str(), W_OK) != 0) {
            error = "cannot write " + what + " '" + path + "': the file is not writable";
            return false;
        }
    }
    return true;
}

std::string duration(double seconds) {
    // Negative times are clamped to 0 and the rest rounded to whole seconds: 65 s shows as "1:05",
    // 3725 s as "1:02:05".
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Frames done, frames per second and time left: a bar on a terminal, otherwise one line
// at the end.
class Progress {
public:
    // The bar is drawn only when not quiet and stderr is a terminal; otherwise update() does
    // nothing and only the summary of finish() appears, unless quiet.
    Progress(FILE* err, long total, bool quiet)
        : err_(err), total_(total), tty_(!quiet && isatty(fileno(err)) != 0), quiet_(quiet), start_(Clock::now()),
          last_(start_) {}

    void update(long done) {
        if (!tty_) return;
        const auto now = Clock::now();
        // Redrawn at most every 100 ms so drawing costs little, but the final frame is always
        // drawn so the bar ends full.
        if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const double elapsed = seconds();
        const double rate = elapsed > 0.0 ? done / elapsed : 0.0;
        std::string line = "\r";
        if (total_ > 0) {
            const int width = 30;
            // The fill is truncated: 15 of 60 frames fills 7 of the 30 places (30 × 0.25 = 7.5).
            const int filled = static_cast<int>(width * std::min(1.0, static_cast<double>(done) / total_));
            line += "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') + "] ";
            line += std::to_string(done) + "/" + std::to_string(total_) + " frames";
        } else {
            line += std::to_string(done) + " frames";
        }
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f fps", rate);
        line += text;
        // Time left is the frames still to do divided by the average rate so far: 40 frames left
        // at 20 fps shows "0:02 left".
        if (total_ > 0 && rate > 0.0) line += "  " + duration((total_ - done) / rate) + " left";
        // Each line starts with a carriage return and ends by erasing to the end of the line, so a
        // shorter line leaves nothing of the last one behind.
        line += "\033[K";
        std::fputs(line.c_str(), err_);
        std::fflush(err_);
        shown_ = true;
    }

    void finish(const std::string& summary) {
        // The bar is erased first so the summary takes its place instead of following it.
        if (shown_) std::fputs("\r\033[K", err_);
        if (!quiet_) std::fprintf(err_, "%s\n", summary.c_str());
    }

    void clearLine() {
        // Moves below the bar so an error message that follows does not overwrite it.
        if (shown_) std::fputs("\n", err_);
        shown_ = false;
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    FILE* err_;
    long total_;
    bool tty_;
    bool quiet_;
    bool shown_ = false;
    Clock::time_point start_, last_;
};

class Renderer {
public:
    Renderer(const Options& options, FILE* out, FILE* err) : o_(options), out_(out), err_(err) {}

    int run() {
        std::string error;
        if (!loadPlugin(error)) return fail(kExitFailure, error);
        // Listing parameters needs only the plug-in, so it answers before any input or output is
        // touched.
        if (o_.listParams) return listParams();

        // Standard output, "-", has no folder to check.
        if (!toStdout() && !checkWritable(o_.output, "output", error)) return fail(kExitFailure, error);
        // When the built-in writer cannot write this container, the video is written by running
        // ffmpeg, which must be found in $PATH first.
        if (o_.outputKind == OutputKind::Video && !MediaWriter::canWrite(container_) &&
            findExecutable("ffmpeg").empty())
            return fail(kExitFailure, ffmpegMissingMessage("ffmpeg", "to write the video '" + o_.output + "'"));
        if (!o_.contactSheet.empty() && !checkWritable(o_.contactSheet, "contact sheet", error))
            return fail(kExitFailure, error);

        SourceSettings sourceSettings;
        // Sizes for generated input when no size is given; a negative side is derived at 16:9, so
        // a size of -1x720 gives a 1280x720 demo.
        sourceSettings.demoWidth = o_.width > 0 ? o_.width : 640;
        sourceSettings.demoHeight = o_.height > 0 ? o_.height : 360;
        if (o_.width < 0 && o_.height > 0) sourceSettings.demoWidth = std::max(1, o_.height * 16 / 9);
        if (o_.height < 0 && o_.width > 0) sourceSettings.demoHeight = std::max(1, o_.width * 9 / 16);
        sourceSettings.fps = o_.fps.value();
        sourceSettings.plateAlpha = o_.demoAlpha;
        sourceSettings.allowShort = o_.allowShort;
        sourceSettings.start = o_.start;
        sourceSettings.vfr = o_.vfr;
        sourceSettings.key = o_.key;
        sourceSettings.deinterlace = o_.deinterlace;
        // Only the GPU reads a video's frames when they go to a video file and nowhere else.
        sourceSettings.planar = o_.outputKind == OutputKind::Video && o_.contactSheet.empty() &&
                                MediaWriter::canWrite(container_) && std::getenv("FXRENDER_RGBA") == nullptr;
        // The source is held to a rate only when one was given; otherwise it keeps its own.
        if (o_.fpsGiven) sourceSettings.rate = o_.fps;
        source_ = makeSource(o_.input, sourceSettings);
        if (!source_->open(error)) return fail(kExitFailure, error);
        if (!source_->note().empty()) say(1, "fxrender: note: %s\n", source_->note().c_str());

        // A wrong --audio-stream is a mistake in the arguments, hence the usage exit code.
        if (!checkSound(error)) return fail(kExitUsage, error);

        fps_ = o_.fps;
        // The input's own rate is used unless a rate was given, and it must be set before the
        // frame count, which multiplies seconds by it.
        if (!o_.fpsGiven && source_->nativeFps().valid()) fps_ = source_->nativeFps();
        chooseSize();
        chooseFrameCount();
        // Checked after the frame count because a sequence's file names depend on how many frames
        // there will be.
        if (!checkOutputs(error)) return fail(kExitFailure, error);
        noteDepth();
        noteHdr();
        // The beat is found after the frame count because the sound is decoded only as far as the
        // render reaches.
        if (o_.bpmAuto && !findBeat(error)) return fail(kExitFailure, error);
        say(2, "fxrender: input %s\n", source_->describe().c_str());
        say(2, "fxrender: rendering %s frames at %dx%d, %s fps, through '%s'\n",
            frames_ >= 0 ? std::to_string(frames_).c_str() : "all", width_, height_, fps_.text().c_str(),
            pluginPath_.c_str());

        // The context comes first: the texture, framebuffer, instance and GPU converter below all
        // need a current GL context.
        if (!context_.create(false)) return fail(kExitFailure, "no OpenGL context: " + context_.error());
        // Half floats in and out: 16-bit sources and premultiplied colour under a low
        // alpha keep their precision until the one conversion to the output's depth.
        if (!texture_.create(static_cast<uint32_t>(source_->width()), static_cast<uint32_t>(source_->height()), 0, 0,
                             fxhost::PixelFormat::RGBA16F))
            return fail(kExitFailure, "cannot create the input texture: " + texture_.error());
        if (!target_.create(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), fxhost::PixelFormat::RGBA16F))
            return fail(kExitFailure, "cannot create a " + std::to_string(width_) + "x" + std::to_string(height_) +
                                          " framebuffer: " + target_.error());
        // The instance is created at the output size, which is also the size of the framebuffer it
        // draws into.
        if (!instance_.create(plugin_, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)))
            return fail(kExitFailure, "the plug-in could not create an instance at " + std::to_string(width_) + "x" +
                                          std::to_string(height_) + " (code 18 failed): " + instance_.error());

        // Decoded video goes up as it comes and is premultiplied on the GPU; video outputs
        // are converted there too and read back through pixel buffers.
        rgbaIn_ = source_->givesRgba();
        mediaOut_ = o_.outputKind == OutputKind::Video && MediaWriter::canWrite(container_);
        // The GPU converter is needed only when frames come in as RGBA or go out to the built-in
        // writer.
        if ((rgbaIn_ || mediaOut_) && !gpu_.create(source_->width(), source_->height(), width_, height_, error))
            return fail(kExitFailure, error);
        if (rgbaIn_) gpu_.setInputColours(source_->planeColours());

        // Applied after the instance exists, because the settings are matched against the
        // instance's parameters.
        const int settingsResult = applySettings();
        if (settingsResult != kExitOk) return settingsResult;
        noteMatte();
        return renderFrames();
    }

private:
    int fail(int code, const std::string& message) {
        // An interrupt wins over the message given: the user is told of the signal and the exit
        // code becomes 128 plus its number, 130 for SIGINT (2).
        const int signal = interruptSignal();
        if (signal) {
            std::fprintf(err_, "fxrender: interrupted by %s: nothing was written%s\n", signalName(signal),
                         hasPartialOutput() ? " (the partial output was removed)" : "");
            code = 128 + signal;
        } else {
            std::fprintf(err_, "fxrender: error: %s\n", message.c_str());
        }
        cleanup();
        return code;
    }

    // A message for the given verbosity (1: normal, 2: -v); -q keeps only errors.
    void say(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        // Level 1 is shown from verbosity 1 up and level 2 only from 2 up, so verbosity 0 shows
        // neither.
        if (o_.verbosity < level) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(err_, format, args);
        va_end(args);
    }

    bool toStdout() const { return o_.output == "-"; }
    // A name of the output's container for the helpers that go by file names.
    std::string containerName() const { return "output" + container_; }

    // True while any output has been begun under a temporary name, which is what cleanup()
    // removes.
    bool hasPartialOutput() const { return output_.active() || sheetFile_.active() || !sequence_.empty(); }

    // Nothing written may be an input, and existing files are only replaced with -y.
    bool checkOutputs(std::string& error) {
        const std::vector<std::string> inputs = source_->files();
        const bool pattern = o_.outputKind == OutputKind::PngSequence;
        // A sequence's output is a numbered pattern, so it is compared with the inputs as a
        // pattern, not as one name.
        if (!toStdout() && !checkNotAnInput(o_.output, pattern, inputs, "output", error)) return false;
        if (!o_.contactSheet.empty()) {
            if (!checkNotAnInput(o_.contactSheet, false, inputs, "contact sheet", error)) return false;
            // A sequence's pattern never names one file, so the sheet can only clash with the
            // output of a single-file render.
            if (!pattern && (o_.contactSheet == o_.output || sameFile(o_.contactSheet, o_.output))) {
                error = "the contact sheet and the output are the same file '" + o_.output + "': give two names";
                return false;
            }
            if (!mayWrite(o_.contactSheet, o_.overwrite, "contact sheet", error)) return false;
        }
        if (!o_.beatsOut.empty()) {
            const std::string& b = o_.beatsOut;
            if (!checkWritable(b, "beats file", error) || !checkNotAnInput(b, false, inputs, "beats file", error))
                return false;
            // The beat file must differ from the output, the sheet and the --beats file read in,
            // by name or by being the same file.
            for (const std::string& other : {o_.output, o_.contactSheet, o_.beatsIn})
                if (!other.empty() && (b == other || sameFile(b, other))) {
                    error = "--beats-out '" + b + "' names a file that this run also reads or writes: give another name";
                    return false;
                }
            if (!mayWrite(b, o_.overwrite, "beats file", error)) return false;
        }
        if (toStdout()) return true;
        if (!pattern) return mayWrite(o_.output, o_.overwrite, "output", error);
        // A sequence: every name it will write when the length is known, else the first.
        const long count = frames_ > 0 ? frames_ : 1;
        for (long i = 0; i < count; ++i)
            if (!mayWrite(frameName(i), o_.overwrite, "output frame", error)) return false;
        return true;
    }

    // The pattern is filled with the start number plus the index, so with --start-number 1 frame 0
    // gets the number 1.
    std::string frameName(long index) const { return formatNumberPattern(o_.output, o_.startNumber + index); }

    // Renames every finished output to its real name; the sequence's names are all checked
    // before the first is renamed, so a refused name leaves no half-renamed sequence.
    bool commitOutputs(std::string& error) {
        // Without -y every frame name is checked again before any is renamed; lstat makes a
        // dangling link count as an existing file too.
        const bool replace = o_.overwrite == Overwrite::Yes;
        if (!replace) {
            for (const OutputFile& f : sequence_) {
                struct stat st {};
                if (lstat(f.target().c_str(), &st) == 0) {
                    error = "output frame '" + f.target() + "' appeared while rendering: add -y to overwrite it";
                    return false;
                }
            }
        }
        // Frames are committed first, then the single output and the sheet; a failure stops at
        // once and leaves the rest to cleanup().
        for (OutputFile& f : sequence_)
            if (!f.commit(replace, error)) return false;
        // Emptied once committed, so a later cleanup() does not discard frames that are already in
        // place.
        sequence_.clear();
        if (output_.active() && !output_.commit(replace, error)) return false;
        if (sheetFile_.active() && !sheetFile_.commit(replace, error)) return false;
        return true;
    }

    void cleanup() {
        // Writers are abandoned before their temporary files are discarded, so nothing is still
        // writing into a file being removed.
        writer_.abandon();
        mediaWriter_.abandon();
        output_.discard();
        sheetFile_.discard();
        sequence_.clear();
        if (source_) source_->close();
        // GL objects are destroyed with the context made current, and the instance before the GPU
        // converter, while the context still exists.
        if (instance_.valid() && context_.valid()) {
            context_.makeCurrent();
            instance_.destroy();
        }
        if (context_.valid()) {
            context_.makeCurrent();
            gpu_.release();
        }
        if (plugin_.loaded()) plugin_.call(ffgl::kDeinitialise);  // frees the plug-in's prototype
    }

    bool loadPlugin(std::string& error) {
        // Without --plugin the plug-in is looked for next to the program and in its install
        // folders.
        const std::string path = o_.plugin.empty() ? defaultPluginPath() : o_.plugin;
        if (!fileExists(path)) {
            error = "plug-in '" + path + "' not found: give --plugin FILE.so" +
                    (o_.plugin.empty() ? std::string(" or build the plug-in first (cmake --build build)") : "");
            return false;
        }
        if (!plugin_.load(path)) {
            error = plugin_.error() + " (fxrender needs a FreeFrame GL 2.x plug-in: a .so exporting plugMain)";
            return false;
        }
        // Keep the library mapped until the process ends: its process-wide state (program
        // cache, shared targets) stays reachable and its static destructors run at exit.
        if (void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(again);
        if (!plugin_.info(info_)) {
            error = plugin_.error() + "; is '" + path + "' a FreeFrame GL plug-in?";
            return false;
        }
        // Only type 0 is accepted; the message names 1 and 2 as source and mixer plug-ins.
        if (info_.type != 0) {
            error = "'" + path + "' (" + info_.name + ") is a " + (info_.type == 1 ? "source" : info_.type == 2 ? "mixer" : "non-effect") +
                    " plug-in; fxrender renders effect plug-ins with one input";
            return false;
        }
        const uint64_t minInputs = plugin_.call(ffgl::kGetPluginCaps, 10);
        const uint64_t maxInputs = plugin_.call(ffgl::kGetPluginCaps, 11);
        // A maximum of 0 inputs or a minimum above 1 is refused; a minimum answered as FF_FAIL is
        // not held against the plug-in.
        if (maxInputs == 0 || (minInputs != FF_FAIL && minInputs > 1)) {
            error = "'" + path + "' (" + info_.name + ") takes " + std::to_string(minInputs) + " to " +
                    std::to_string(maxInputs) + " inputs; fxrender renders effect plug-ins with one input";
            return false;
        }
        pluginPath_ = path;
        return true;
    }

    int listParams() {
        std::vector<fxhost::ParamInfo> params;
        if (context_.create(false)) {
            // A small instance is made only to ask its parameters, which include display names;
            // any failure falls back to the list the plug-in gives without one.
            if (instance_.create(plugin_, 64, 64)) params = instance_.parameters();
            else say(1, "fxrender: note: no instance (%s); display names are not shown\n", instance_.error().c_str());
        } else {
            say(1, "fxrender: note: no OpenGL context (%s); display names are not shown\n",
                         context_.error().c_str());
        }
        if (params.empty()) params = plugin_.parameters();
        std::fputs((o_.json ? formatParamJson(info_, params) : formatParamList(info_, params)).c_str(), out_);
        // The GL objects made for the listing are released before answering.
        cleanup();
        return kExitOk;
    }

    // --size: as given, one side from the input's display aspect ratio, or the input's
    // size with its pixel aspect ratio kept. A size given makes square pixels. An explicit
    // size that changes the aspect ratio stretches the picture: say so.
    void chooseSize() {
        const int sw = source_->width(), sh = source_->height();
        const Rate sar = source_->sampleAspect();
        const double aspect = sar.valid() ? sar.value() : 1.0;
        width_ = o_.width > 0 ? o_.width : sw;
        height_ = o_.height > 0 ? o_.height : sh;
        // The input's pixel aspect ratio is kept only when no size was given at all; any given
        // size produces square pixels.
        sar_ = o_.width == 0 && o_.height == 0 ? sar : Rate{1, 1};
        // A side of -1 is rounded to at least 1, a side of -2 to an even number of at least 2: an
        // exact 721.3 gives 721 or 722.
        auto fit = [](double exact, int mode) {
            long v = std::max(1L, std::lround(exact));
            if (mode == -2) v = std::max(2L, 2 * std::lround(exact / 2.0));
            return static_cast<int>(v);
        };
        // With width -1, a 1920x1080 input of square pixels and height 720, the width is 720 ×
        // 1920 / 1080 = 1280.
        if (o_.width < 0) width_ = fit(static_cast<double>(height_) * sw * aspect / sh, o_.width);
        // Runs after the width, so when only the height is derived it follows the width already
        // chosen.
        if (o_.height < 0) height_ = fit(static_cast<double>(width_) * sh / (sw * aspect), o_.height);
        if (o_.width > 0 && o_.height > 0) {
            const double given = static_cast<double>(width_) / height_, own = static_cast<double>(sw) * aspect / sh;
            // Warns when the ratios differ by more than 1%: 1000x1000 for a 1920x1080 input gives
            // 1.0 against 1.78.
            if (std::fabs(given / own - 1.0) > 0.01)
                say(1,
                    "fxrender: warning: --size %dx%d changes the aspect ratio of the %dx%d input (%.3g instead of "
                    "%.3g), so the picture is stretched; %dx-1 keeps it\n",
                    width_, height_, sw, sh, given, own, width_);
        }
    }

    // --frames, else --seconds, else the input's own length (a still: 1, the demo: one
    // cycle), never more than the input holds.
    void chooseFrameCount() {
        long wanted = -1;
        // With --seconds 2.5 at 30 fps this asks for lround(75) = 75 frames; a tiny duration still
        // gives 1.
        if (o_.frames > 0) wanted = o_.frames;
        else if (o_.seconds > 0.0) wanted = std::max(1L, std::lround(o_.seconds * fps_.value()));
        else wanted = source_->defaultFrames(fps_.value());

        const long available = source_->available();
        frames_ = wanted;
        if (available >= 0) {
            // An available count of -1 means unknown; when it is known, an unknown or larger wish
            // is cut to it.
            if (wanted < 0 || wanted > available) frames_ = available;
            // The shortening is mentioned only when a length was asked for, not when the input's
            // own length was wanted.
            if (wanted > available && (o_.frames > 0 || o_.seconds > 0.0))
                say(1, "fxrender: note: the input has only %ld frames; rendering %ld\n", available, available);
        }
    }

    // Video of more than 8 bits keeps its depth where the output can carry it; say where
    // it cannot.
    void noteDepth() {
        const VideoProbe* probe = source_->videoProbe();
        if (!probe || probe->bitDepth <= 8) return;
        const int depth = probe->bitDepth;
        int kept = depth;
        std::string better = ".mov (ProRes, 10 bits) or 16-bit PNGs";
        if (o_.outputKind == OutputKind::Video) {
            kept = VideoWriter::keptDepth(containerName(), depth);
            // When the video output keeps 10 bits, only 16-bit PNGs are suggested as better.
            if (kept == 10) better = "16-bit PNGs (out%04d.png)";
        } else if (isJpegName(o_.output)) {
            kept = 8;
        } else {
            // PNGs keep --depth when given, else the source's own depth.
            kept = pngDepth();
            better = "--depth 16";
        }
        if (kept < depth)
            say(1, "fxrender: note: the input has %d bits per channel; '%s' keeps %d (for more: %s)\n", depth,
                o_.output.c_str(), kept, better.c_str());
    }

    // PQ (HDR10) and HLG video keeps its coded values: an output that cannot say so (PNG,
    // JPEG, GIF) holds them as they are, not as sRGB.
    bool hdrTransfer() const {
        const VideoProbe* probe = source_->videoProbe();
        return probe && (probe->colorTransfer == "smpte2084" || probe->colorTransfer == "arib-std-b67");
    }
    void noteHdr() {
        // An output written by the built-in writer carries the transfer with it, so only the other
        // outputs need the note.
        if (!hdrTransfer() || mediaOut()) return;
        const std::string transfer = source_->videoProbe()->colorTransfer == "smpte2084" ? "PQ" : "HLG";
        say(1,
            "fxrender: note: '%s' is HDR video (%s, BT.2020); '%s' holds its %s coded values as they are, not "
            "sRGB, so it looks flat and dim unless read as %s (for HDR output: .mp4, .mov or .mkv)\n",
            o_.input.c_str(), transfer.c_str(), o_.output.c_str(), transfer.c_str(), transfer.c_str());
    }
    bool mediaOut() const { return o_.outputKind == OutputKind::Video && MediaWriter::canWrite(container_); }

    int applySettings() {
        const std::vector<fxhost::ParamInfo> params = instance_.parameters();
        // Every setting is parsed and checked before any is sent, so one bad setting stops the run
        // before the plug-in is changed.
        for (const std::string& text : o_.settings) {
            ParamSetting s;
            std::string error;
            if (!parseSetting(text, params, s, error)) return fail(kExitUsage, error);
            // A ramp runs from the first to the last frame, so it cannot be used while the length
            // is -1.
            if (s.ramp && frames_ < 0)
                return fail(kExitUsage, "--set " + text +
                                            ": a ramp needs the clip length, which is unknown for this input: "
                                            "give --frames N or --seconds S");
            settings_.push_back(s);
        }
        for (const ParamSetting& s : settings_) {
            // Animated settings are sent on every frame in renderFrames(); only fixed ones are
            // sent here, once.
            if (s.animated()) continue;
            const uint64_t answer = s.kind == ParamSetting::Kind::Text ? instance_.setText(s.index, s.text.c_str())
                                                                      : instance_.setParam(s.index, s.valueAt(0, 1));
            if (answer == FF_FAIL) return fail(kExitFailure, "the plug-in refused --set " + s.given + " (code 8 failed)");
        }
        return kExitOk;
    }

    int renderFrames() {
        std::string error;
        const bool sheet = !o_.contactSheet.empty();
        const WriterSettings writing = writerSettings();
        if (o_.outputKind == OutputKind::Video) {
            // A file output first gets its temporary name; standard output is written directly.
            if (!toStdout() && !output_.begin(o_.output, error)) return fail(kExitFailure, error);
            if (mediaOut_) {
                // The sound goes into the same file as the picture, as it is encoded.
                const std::string target = toStdout() ? "-" : output_.temporary();
                if (!mediaWriter_.open(target, container_, width_, height_, writing, error))
                    return fail(kExitFailure, renamedError(error, output_));
                // Opaque 8-bit 4:2:0 output is converted on the GPU and read back as its planes.
                planarOut_ = mediaWriter_.takesPlanar() && gpu_.planarOut() && !outputKeepsAlpha() &&
                             std::getenv("FXRENDER_RGBA") == nullptr;
                if (planarOut_) gpu_.setOutputColours(writing.colours);
            } else if (!writer_.open(output_.temporary(), width_, height_, writing, error)) {
                return fail(kExitFailure, renamedError(error, output_));
            }
        }
        if (sheet) {
            // Started with 0 frames when the length is unknown.
            sheet_.begin(frames_ > 0 ? frames_ : 0, o_.sheetColumns, o_.sheetColumns * o_.sheetRows);
            // The sheet shows the frames as the output does: flattened over the background,
            // over black where the output has no alpha, else over a checkerboard.
            const uint8_t black[3] = {0, 0, 0};
            // The flattening background wins; otherwise black is used only where the output drops
            // alpha, and the sheet keeps its checkerboard.
            if (o_.flatten) sheet_.setBackground(o_.background);
            else if (!outputKeepsAlpha()) sheet_.setBackground(black);
        }
        // The background from 0–255 to 0–1: 255,128,0 becomes 1.0, 0.502, 0.0.
        const float background[3] = {o_.background[0] / 255.0f, o_.background[1] / 255.0f, o_.background[2] / 255.0f};

        Progress progress(err_, frames_, o_.verbosity == 0);
        FloatImage last;
        long done = 0;
        // With the length unknown (-1) the loop runs until the source reports its end.
        for (long i = 0; frames_ < 0 || i < frames_; ++i) {
            if (interruptSignal()) return failRendering(progress, "interrupted");
            ffgl::TextureDescription input = texture_.info();
            auto t0 = Clock::now();
            if (rgbaIn_) {
                RgbaFrame frame;
                if (!source_->nextRgba(frame, error)) {
                    // A false answer with an empty error is the end of the input and ends the
                    // loop; a false answer with text is a failure.
                    if (!error.empty()) return failRendering(progress, error);
                    break;
                }
                split_.waitInput += since(t0);
                t0 = Clock::now();
                frameTime_ = frame.time;
                if (!gpu_.upload(frame, error))
                    return failRendering(progress, "cannot upload frame " + std::to_string(i) + ": " + error);
                input = gpu_.input();
            } else {
                FloatImage frame;
                if (!source_->next(frame, error)) {
                    if (!error.empty()) return failRendering(progress, error);
                    break;
                }
                split_.waitInput += since(t0);
                t0 = Clock::now();
                // The CPU path premultiplies here and flips the rows so they reach the texture in
                // GL's bottom-up order.
                premultiply(frame);
                flipRows(frame);
                if (!texture_.upload(frame.rgba.data()))
                    return failRendering(progress, "cannot upload frame " + std::to_string(i) + ": " + texture_.error());
            }
            // The GPU is waited on only with -v, so the split times charge its work to the right
            // step; otherwise the work stays queued.
            if (o_.verbosity >= 2) glFinish();
            split_.upload += since(t0);
            t0 = Clock::now();

            // Frame time is the index times den/num: frame 45 at 30000/1001 fps is 45 × 1001 /
            // 30000 = 1.5015 s; with --vfr the decoded frame's own time is used.
            const double t = o_.vfr && rgbaIn_ ? frameTime_ : static_cast<double>(i) * fps_.den / fps_.num;
            instance_.setTime(t);
            if (o_.bpmAuto) {
                // Outside the beat (silence, no steady beat) the tempo is kept and the bar
                // phase stands still, so the effect does not pulse.
                const double bpm = beat_.bpmAt(t);
                // When the beat grid gives no tempo at t, the --bpm value is sent instead.
                instance_.setBeat(static_cast<float>(bpm > 0.0 ? bpm : o_.bpm),
                                  static_cast<float>(beat_.barPhase(t, o_.beatOffset)));
            } else {
                // A fixed tempo: at 120 bpm and t = 3 s this gives 1.5 bars, so the bar phase sent
                // is 0.5.
                const double bars = t * o_.bpm / 240.0;
                instance_.setBeat(static_cast<float>(o_.bpm), static_cast<float>(bars - std::floor(bars)));
            }
            // Keyframes take precedence over a ramp; fixed settings were already sent once and are
            // not sent again.
            for (const ParamSetting& s : settings_)
                if (!s.keys.empty()) instance_.setParam(s.index, s.valueAtTime(t));
                else if (s.ramp) instance_.setParam(s.index, s.valueAt(i, frames_));

            ffgl::TextureDescription* inputs[1] = {&input};
            const uint64_t answer = instance_.drawFrame(inputs, 1, target_);
            if (o_.verbosity >= 2) glFinish();
            split_.plugin += since(t0);
            t0 = Clock::now();
            if (answer != FF_SUCCESS)
                return failRendering(progress, "the plug-in failed to render frame " + std::to_string(i) +
                                                   " (code 17 answered " + (answer == FF_FAIL ? std::string("FF_FAIL") : std::to_string(answer)) + ")");

            if (mediaOut_) {
                // Straight where the file keeps alpha, else over black or the --background.
                const bool straight = outputKeepsAlpha() && !o_.flatten;
                const float black[3] = {0.0f, 0.0f, 0.0f};
                // Planar output is always flattened, over the --background or black; RGBA output
                // stays straight only where the file keeps alpha.
                if (planarOut_ ? !gpu_.readBackPlanar(target_.texture(), o_.flatten ? background : black, error) :
                    !gpu_.readBack(target_.texture(), straight ? GpuFrames::Output::Straight : GpuFrames::Output::Flattened,
                                   o_.flatten ? background : black, error))
                    return failRendering(progress, error + " (frame " + std::to_string(i) + ")");
                // Times are queued in read-back order, so sendReadyFrame() can pair each finished
                // read back with the oldest time.
                readTimes_.push_back(t);
                // False with an empty error only means no read back has finished yet, so the loop
                // goes on.
                if (!sendReadyFrame(false, error) && !error.empty())
                    return failRendering(progress, renamedError(error, output_));
            }
            FloatImage result;
            // The CPU read back is skipped when the built-in writer takes the frame, unless the
            // sheet wants this frame.
            const bool wantFloat = !mediaOut_ || (sheet && sheet_.wants(i));
            if (wantFloat) {
                result = FloatImage(width_, height_);
                result.rgba = target_.readFloat();
                // A read back of the wrong size is taken as a failed read.
                if (result.rgba.size() != static_cast<size_t>(width_) * height_ * 4)
                    return failRendering(progress, "cannot read back frame " + std::to_string(i) + ": " + target_.error());
                flipRows(result);  // premultiplied, rows top to bottom
                if (o_.flatten) flattenOver(result, background);
            }
            split_.readBack += since(t0);

            if (sheet && sheet_.wants(i)) sheet_.add(i, toImage8(result));
            if (o_.outputKind == OutputKind::PngSequence) {
                // Compressed and written on the workers while the next frames render.
                OutputFile file;
                if (!file.begin(frameName(i), error)) return failRendering(progress, error);
                const int depth = pngDepth();
                const bool srgb = !hdrTransfer();
                // The job takes its names and the image by value, so it runs without the renderer;
                // its error names the target, not the temporary file.
                auto job = [temp = file.temporary(), target = file.target(), depth, srgb,
                            image = std::move(result)]() mutable {
                    std::string failure;
                    if (!writePicture(temp, std::move(image), depth, srgb, failure))
                        for (size_t at = failure.find(temp); at != std::string::npos; at = failure.find(temp, at))
                            failure.replace(at, temp.size(), target);
                    return failure;
                };
                // Recorded before submitting, so a failed submit still leaves the file in
                // sequence_ for cleanup() to remove.
                sequence_.push_back(std::move(file));
                if (!pictures_.submit(std::move(job), error)) return failRendering(progress, error);
            } else if (o_.outputKind == OutputKind::Video && !mediaOut_) {
                if (!writer_.write(result, error)) return failRendering(progress, renamedError(error, output_));
            }
            // A single PNG keeps only the last frame rendered, which is written after the loop.
            if (o_.outputKind == OutputKind::Png) last = std::move(result);
            done = i + 1;
            progress.update(done);
        }

        if (interruptSignal()) return failRendering(progress, "interrupted");
        if (done == 0) return failRendering(progress, "the input gave no frames to render");
        // All pictures must be written before anything is committed or the sheet finished.
        if (!pictures_.finish(error)) return failRendering(progress, error);
        if (o_.outputKind == OutputKind::Png) {
            if (!output_.begin(o_.output, error)) return failRendering(progress, error);
            if (!writePicture(output_.temporary(), std::move(last), pngDepth(), !hdrTransfer(), error))
                return failRendering(progress, renamedError(error, output_));
        }
        if (o_.outputKind == OutputKind::Video && mediaOut_) {
            // Drains every read back still pending; the loop ends when none is left or on failure.
            while (sendReadyFrame(true, error)) {
            }
            if (!error.empty()) return failRendering(progress, renamedError(error, output_));
            if (!mediaWriter_.close(error)) return failRendering(progress, renamedError(error, output_));
            // The writer's own count must match the frames handed over, or the file is taken as
            // incomplete.
            if (mediaWriter_.framesWritten() != sent_)
                return failRendering(progress, "cannot write the video '" + o_.output + "': the file holds " +
                                                   std::to_string(mediaWriter_.framesWritten()) + " of the " +
                                                   std::to_string(sent_) + " frames written (is the disk full?)");
        } else if (o_.outputKind == OutputKind::Video && !writer_.close(error)) {
            return failRendering(progress, renamedError(error, output_));
        }
        if (sheet) {
            if (!sheetFile_.begin(o_.contactSheet, error)) return failRendering(progress, error);
            if (!sheet_.write(sheetFile_.temporary(), error)) return failRendering(progress, renamedError(error, sheetFile_));
        }
        // Checked once more just before committing, so an interrupt during the final writes leaves
        // no output in place.
        if (interruptSignal()) return failRendering(progress, "interrupted");
        if (!commitOutputs(error)) return failRendering(progress, error);
        if (frames_ > 0 && done < frames_)
            say(1, "fxrender: note: the input ended after %ld of %ld frames\n", done, frames_);

        reportSplit(done, progress.seconds());
        const double elapsed = progress.seconds();
        char summary[512];
        std::snprintf(summary, sizeof summary, "fxrender: %ld frame%s %dx%d in %.2f s (%.1f frames/s) -> %s%s%s", done,
                      done == 1 ? "" : "s", width_, height_, elapsed, elapsed > 0.0 ? done / elapsed : 0.0,
                      o_.output.c_str(), sheet ? ", contact sheet " : "", sheet ? o_.contactSheet.c_str() : "");
        // The progress line is replaced by the summary before cleanup() releases the GL objects
        // and the plug-in.
        progress.finish(summary);
        cleanup();
        return kExitOk;
    }

    // --bpm auto: the beats of the input's sound, from where the render starts to a little
    // past where it ends (the tracker needs some sound after the last beat it reports), or
    // the beats of a --beats file.
    bool findBeat(std::string& error) {
        if (!o_.beatsIn.empty()) {
            // A --beats file replaces finding the beat; it is read relative to the same start as
            // the render.
            if (!readBeatsFile(o_.beatsIn, o_.start, beat_, error)) return false;
            say(1, "fxrender: beats of '%s': %s\n", o_.beatsIn.c_str(), describeBeat(beat_, o_.beatOffset).c_str());
            return writeBeats(error);
        }
        const VideoProbe* probe = source_->videoProbe();
        if (!probe || !probe->hasAudio) {
            error = "--bpm auto follows the beat of the input's sound, but " +
                    (probe ? "'" + o_.input + "' has no sound" : std::string("this input is not a video with sound")) +
                    ": give --bpm N instead";
            return false;
        }
        say(1, "fxrender: finding the beat of '%s'...\n", o_.input.c_str());
        const unsigned rate = 22050;
        // Sound is decoded to 8 s past the render's end: 300 frames at 30 fps asks for 18 s; with
        // the length unknown, 0 is passed.
        const double seconds = frames_ > 0 ? static_cast<double>(frames_) * fps_.den / fps_.num + 8.0 : 0.0;
        std::vector<float> samples;
        if (!decodeAudio(o_.input, o_.start, seconds, rate, samples, error)) return false;
        bool sound = false;
        beat_ = trackBeats(samples, rate, &sound);
        // A grid with no usable beat does not fail the run; the effect gets a fixed tempo and a
        // phase that stands still.
        if (!beat_.usable()) {
            say(1,
                "fxrender: no steady beat in the sound of '%s' (%s): the effect gets a tempo of %s bpm and a bar "
                "phase that stands still, so it does not pulse; give --bpm N for a pulse at a fixed tempo\n",
                o_.input.c_str(), sound ? "there is sound, but no beat that repeats" : "it is silent",
                formatNumber(o_.bpm).c_str());
        } else {
            say(1, "fxrender: %s\n", describeBeat(beat_, o_.beatOffset).c_str());
        }
        return writeBeats(error);
    }

    // --beats-out: the beat times, one a line, in seconds from the start of the clip.
    bool writeBeats(std::string& error) {
        if (o_.beatsOut.empty()) return true;
        OutputFile file;
        if (!file.begin(o_.beatsOut, error)) return false;
        if (!writeBeatsFile(file.temporary(), o_.start, beat_, error)) return false;
        // Replaced without asking: the beat file was already checked against -y in checkOutputs(),
        // which runs before findBeat().
        if (!file.commit(true, error)) return false;
        say(2, "fxrender: %zu beat times written to '%s'\n", beat_.beats().size(), o_.beatsOut.c_str());
        return true;
    }

    // One picture output from a premultiplied frame: PNG with straight alpha, or JPEG.
    // PNGs of `depth` bits, labelled sRGB when `srgb`. Runs on the picture workers too: it uses
    // nothing of the renderer.
    static bool writePicture(const std::string& path, FloatImage premultiplied, int depth, bool srgb,
                             std::string& error) {
        // JPEG receives the premultiplied frame as it is; PNG gets straight alpha first.
        if (isJpegName(path)) return writeJpeg(path, premultiplied, error);
        unpremultiply(premultiplied);
        return writePng(path, premultiplied, depth, error, srgb);
    }

    bool outputKeepsAlpha() const {
        // The built-in writer judges alpha by container, codec and profile; the other writer only
        // by the container's name.
        if (o_.outputKind == OutputKind::Video && MediaWriter::canWrite(container_))
            return MediaWriter::keepsAlpha(container_, o_.codec, o_.profile);
        if (o_.outputKind == OutputKind::Video) return VideoWriter::keepsAlpha(containerName());
        return !isJpegName(o_.output);
    }

    int pngDepth() const { return o_.depth > 0 ? o_.depth : source_->bitDepth(); }

    // Frame rate, colours and sound of a video output.
    WriterSettings writerSettings() const {
        WriterSettings w;
        w.fps = fps_;
        w.sar = sar_;
        w.codec = o_.codec;
        w.crf = o_.crf;
        w.bitrate = o_.bitrate;
        w.preset = o_.preset;
        w.profile = o_.profile;
        w.audioStream = o_.audioStream;
        if (const VideoProbe* p = source_->videoProbe()) {
            w.facts = p->facts;
            // The timecode of the first frame rendered: -ss moves it on by the frames skipped.
            if (!w.facts.timecode.empty() && o_.start > 0.0 && p->fps.valid())
                w.facts.timecode = shiftTimecode(w.facts.timecode, p->fps, std::lround(o_.start * p->fps.value()));
        }
        // Variable frame times come only from the RGBA path, which carries each frame's time.
        w.vfr = o_.vfr && rgbaIn_;
        if (const VideoProbe* p = source_->videoProbe()) w.depth = p->bitDepth;
        const VideoProbe* probe = source_->videoProbe();
        w.colours = probe ? coloursOf(*probe) : defaultColours(height_);
        // --colorspace and --color-range override the input's colours.
        if (!o_.colorspace.empty()) standardColours(o_.colorspace, w.colours);
        if (!o_.colorRange.empty()) w.colours.range = o_.colorRange;
        if (probe && probe->hasAudio && !o_.noAudio) {
            // Sound comes from the media file behind the source when it has one, else from the
            // input as given.
            w.audioFrom = source_->mediaFile().empty() ? o_.input : source_->mediaFile();
            w.audioStart = o_.start;
            w.damagedAudioOk = o_.allowShort;
            // With a known length the sound is cut to the picture: 300 frames at 30 fps gives 10
            // s.
            if (frames_ > 0) w.duration = static_cast<double>(frames_) * fps_.den / fps_.num;
        }
        return w;
    }

    // Hands the oldest finished read back (or, at the end, each one left) to the encoder;
    // false when none is waiting or on failure (error set).
    bool sendReadyFrame(bool last, std::string& error) {
        RgbaFrame frame;
        // Nothing is popped unless a frame was taken, so readTimes_ stays paired with the pending
        // read backs.
        if (!gpu_.takeReady(frame, last, error)) return false;
        frame.time = readTimes_.front();
        readTimes_.pop_front();
        if (!mediaWriter_.write(std::move(frame), error)) return false;
        // Counted only after the writer accepted the frame; renderFrames() compares this with what
        // the file holds.
        ++sent_;
        return true;
    }

    // Looks that work on the subject find none in opaque footage: say so once, and how to
    // give them a matte.
    void noteMatte() {
        const VideoProbe* probe = source_->videoProbe();
        if (!probe || probe->hasAlpha || !o_.key.empty()) return;
        // A parameter the plug-in does not have reads as 0, so a plug-in without these names gets
        // no note.
        auto value = [&](const char* name) {
            const int index = instance_.findParameter(name);
            return index < 0 ? 0.0f : instance_.getParam(static_cast<uint32_t>(index));
        };
        if (value("Mask_Source") >= 0.5f) return;  // the luma key makes its own matte
        std::vector<std::string> uses;
        if (value("Scope") >= 0.5f) uses.push_back("Scope \"Person\"");
        if (value("Material") > 0.01f && value("Debris") > 0.0f) uses.push_back("the debris material");
        if (value("Studio_3D") > 0.0f) uses.push_back("Studio 3D");
        if (uses.empty()) return;
        std::string list;
        for (size_t i = 0; i < uses.size(); ++i)
            list += (i == 0 ? "" : i + 1 == uses.size() ? " and " : ", ") + uses[i];
        say(1,
            "fxrender: note: '%s' has no alpha channel, so %s find%s no subject and show%s nothing of it; give it a "
            "matte: a video with alpha (ProRes 4444 .mov, VP9 .webm), --set Mask_Source=\"Luma Key\", or --key "
            "green (a chroma key of a green or blue screen)\n",
            o_.input.c_str(), list.c_str(), uses.size() == 1 ? "s" : "", uses.size() == 1 ? "s" : "");
    }

        // --audio-stream names a stream the input has; when some are left out, say so.
    bool checkSound(std::string& error) {
        const VideoProbe* probe = source_->videoProbe();
        // Only video outputs whose container takes sound, with sound not switched off, have a
        // stream to check.
        if (!probe || o_.noAudio || o_.outputKind != OutputKind::Video || !VideoWriter::takesAudio(containerName()))
            return true;
        const int streams = probe->audioStreams;
        // A stream count of 0 is not checked against, so only a known count can reject the number.
        if (o_.audioStream >= 0 && streams > 0 && o_.audioStream >= streams) {
            error = "--audio-stream " + std::to_string(o_.audioStream) + ": '" + o_.input + "' has " +
                    std::to_string(streams) + " sound stream" + (streams == 1 ? "" : "s") + " (0 to " +
                    std::to_string(streams - 1) + ")";
            return false;
        }
        if (o_.audioStream >= 0 && streams > 1)
            say(1, "fxrender: note: '%s' has %d sound streams; stream %d goes into the output (--audio-stream N picks "
                   "another, --audio-stream all keeps every one)\n",
                o_.input.c_str(), streams, o_.audioStream);
        return true;
    }

    // -v: where the time went.
    void reportSplit(long done, double elapsed) {
        if (o_.verbosity < 2 || done == 0) return;
        say(2, "fxrender: split of %.2f seconds for %ld frames (per frame, ms):\n", elapsed, done);
        // Converts totals to milliseconds per frame: over 500 frames k is 2, so 10 s of decoding
        // shows as 20.0.
        const double k = 1000.0 / static_cast<double>(done);
        if (const StageClock* d = source_->decodeClock())
            say(2, "fxrender: split decode thread: decode+convert %.1f, waiting for room %.1f\n", d->busy * k, d->waiting * k);
        say(2, "fxrender: split render thread: waiting for input %.1f, upload %.1f, plug-in %.1f, read-back %.1f\n",
            split_.waitInput * k, split_.upload * k, split_.plugin * k, split_.readBack * k);
        if (mediaOut_) {
            const StageClock& e = mediaWriter_.clock();
            say(2, "fxrender: split encode thread: convert+encode+write %.1f, waiting for frames %.1f\n", e.busy * k,
                e.waiting * k);
        }
    }

    int failRendering(Progress& progress, const std::string& message) {
        std::string ignored;
        // Waits for the picture workers, so no job is still writing a temporary file while fail()
        // removes it.
        pictures_.finish(ignored);  // before the partial outputs are removed
        progress.clearLine();
        writer_.abandon();
        mediaWriter_.abandon();
        return fail(kExitFailure, message);
    }

    // Messages name the file the user asked for, not its temporary name.
    static std::string renamedError(std::string message, const OutputFile& file) {
        const std::string& temp = file.temporary();
        // An empty temporary name is skipped, since finding "" would match at every position.
        for (size_t at = message.find(temp); !temp.empty() && at != std::string::npos; at = message.find(temp, at))
            message.replace(at, temp.size(), file.target());
        return message;
    }

    const Options& o_;
    // Initialized from o_, so o_ must stay declared above it.
    const std::string container_ = outputContainer(o_);
    FILE* out_;
    FILE* err_;

    // Declaration order matters: the instance goes before the context, the context before
    // the plug-in library is closed.
    fxhost::Plugin plugin_;
    fxhost::PluginInfo info_;
    std::string pluginPath_;
    fxhost::GLContext context_;
    fxhost::Texture texture_;
    fxhost::Framebuffer target_;
    fxhost::Instance instance_;
    std::unique_ptr<FrameSource> source_;
    VideoWriter writer_;
    MediaWriter mediaWriter_;
    GpuFrames gpu_;
    // Chosen once in run(): frames come in as RGBA, go to the built-in writer, or are read back as
    // planes.
    bool rgbaIn_ = false, mediaOut_ = false, planarOut_ = false;
    // Frames handed to the built-in writer, compared with its own count at the end.
    long sent_ = 0;
    Rate sar_{1, 1};         // the output's pixel aspect ratio
    double frameTime_ = 0.0; // the time of the video frame drawn (--vfr)
    std::deque<double> readTimes_;  // times of the frames being read back
    struct Split {
        double waitInput = 0.0, upload = 0.0, plugin = 0.0, readBack = 0.0;
    } split_;
    OutputFile output_;     // the .png or video being written
    OutputFile sheetFile_;  // the contact sheet
    // Each frame joins here before its picture is written, so an interrupt removes every one begun
    // so far.
    std::vector<OutputFile> sequence_;  // the frames of a numbered sequence written so far
    WorkerPool pictures_{WorkerPool::pictureWorkers()};  // writes the sequence's frames
    ContactSheet sheet_;
    std::vector<ParamSetting> settings_;
    BeatGrid beat_;
    Rate fps_{30, 1};
    int width_ = 0, height_ = 0;
    // -1 while the input's length is unknown.
    long frames_ = -1;
};

}  // namespace

std::string defaultPluginPath() {
    const std::string dir = executableDir();
    // Tried in order: next to the program, the install folder, and one and two folders up; the
    // first found is answered as a full path.
    for (const std::string& candidate :
         {dir + "/QorKandorvale.so", dir + "/../" FXRENDER_INSTALL_PLUGIN_DIR "/QorKandorvale.so",
          dir + "/../QorKandorvale.so", dir + "/../../QorKandorvale.so"})
        if (fileExists(candidate)) {
            char resolved[PATH_MAX];
            return realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
        }
    // When none is found the bare default name is answered.
    return FXRENDER_DEFAULT_PLUGIN;
}

int run(const std::vector<std::string>& args, FILE* out, FILE* err) {
    signal(SIGPIPE, SIG_IGN);  // a vanished ffmpeg shows as a failed write, not a dead process
    installInterruptHandlers();
    Options options;
    std::string error;
    if (!parseArguments(args, options, error)) {
        std::fprintf(err, "fxrender: error: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        // Only a plug-in that is really there is named, never the folder fxrender was built in.
        const std::string plugin = defaultPluginPath();
        // The help text names the default plug-in only when it was found as a file.
        std::fputs(usageText(plugin == FXRENDER_DEFAULT_PLUGIN || !fileExists(plugin) ? std::string() : plugin).c_str(),
                   out);
        return kExitOk;
    }
    if (options.version) {
        std::fprintf(out, "fxrender %s (FreeFrame GL 2.x renderer of Qor Kandorvale)\n", FXRENDER_VERSION);
        return kExitOk;
    }
    // With -v every command started is logged to stderr.
    if (options.verbosity >= 2) setCommandLog(err);
    // The last argument 0 keeps a value already set in the environment.
    setenv("FX_DEMO_CLOCK", "1", 0);
    Renderer renderer(options, out, err);
    return renderer.run();
}

}  // namespace fxrender
