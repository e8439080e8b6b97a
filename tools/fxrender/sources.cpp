/*
 * Turns an INPUT argument into a FrameSource that hands out frames one at a time. An empty input
 * gives the demo scene, a pattern like frame%04d.png gives a numbered PNG sequence, and a folder
 * gives its PNGs in natural order. A single PNG gives a still, and anything else is read as a
 * video through MediaReader. makeSource picks among these and returns a BadSource carrying the
 * message when the input cannot be read, so the failure surfaces when open() is called. A source
 * is opened once, then next or nextRgba is called until it returns false, with an empty error
 * meaning a plain end. The pattern helpers all rest on parsePattern, which accepts exactly one %d
 * conversion with an optional 0 flag and width.
 */
#include "sources.h"

#include "media.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <future>
#include <cstdlib>
#include <cstring>

#include "params.h"

namespace fxrender {
namespace {

// Where the number conversion sits in a pattern and how it is printed: start..end is the half-open
// range of its characters, zero is the 0 flag, and width is the minimum field width (0 when none
// is given).
struct PatternPart {
    size_t start = 0, end = 0;  // the conversion's characters
    bool zero = false;
    int width = 0;
};

// Finds the single %d conversion; false with an error otherwise.
bool parsePattern(const std::string& p, PatternPart& part, std::string& error) {
    // Each %% pair is skipped as a literal percent sign, and every other % must be followed by an
    // optional 0, digits and d. Example: for "img%04d_%%.png" the conversion gives {3, 7, true,
    // 4}, the %% at 8 is skipped, and the count is 1.
    int conversions = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (i + 1 < p.size() && p[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zero = false;
        if (j < p.size() && p[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        // The width < 100 guard stops reading digits before the int can overflow. A digit left
        // unread then fails the 'd' check, and any width over 16 is refused.
        while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])) && width < 100)
            width = width * 10 + (p[j++] - '0');
        if (j >= p.size() || p[j] != 'd' || width > 16) {
            error = "the name pattern '" + p +
                    "' may only hold one number conversion like %d or %04d ('%%' for a percent sign)";
            return false;
        }
        // part keeps the last conversion found; a second one raises conversions to 2 and the
        // pattern is refused below. i jumps to the 'd' so scanning resumes after it.
        part = PatternPart{i, j + 1, zero, width};
        ++conversions;
        i = j;
    }
    if (conversions != 1) {
        error = "the name pattern '" + p + "' needs exactly one number conversion like %04d";
        return false;
    }
    return true;
}

// Collapses each %% into a single %, and keeps a lone % as it is; "50%%_" becomes "50%_". It is
// applied only to the literal text around the conversion.
std::string unescapePercent(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    }
    return out;
}

// S_ISREG admits only regular files (stat follows symlinks), so a folder named like a frame does
// not extend a sequence.
bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Files in the pattern's folder that it names with a number above `number`: what a gap in
// a numbered sequence leaves unread.
long numberedFilesAfter(const std::string& pattern, long number) {
    // The text before the conversion is split at its last slash into a folder and a name prefix,
    // and the text after it is the suffix every counted name must end with.
    std::string before, after;
    if (!splitNumberPattern(pattern, before, after)) return 0;
    const size_t slash = before.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : before.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? before : before.substr(slash + 1);
    if (after.find('/') != std::string::npos) return 0;  // a number in a folder name: not scanned
    long count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            // A name must be longer than prefix plus suffix, so at least one character lies
            // between them to be read as the number.
            if (name.size() <= prefix.size() + after.size() || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - after.size(), after.size(), after) != 0)
                continue;
            const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - after.size());
            // Only runs of plain digits count; the 12-digit limit bounds the value atol has to
            // parse.
            if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string path = (slash == std::string::npos ? "" : dir) + name;
            // Re-formatting the number and comparing the whole path keeps only names the pattern
            // itself would produce. With %04d, "frame00012.png" gives 12, which formats as
            // "frame0012.png", so it is not counted.
            if (std::atol(digits.c_str()) > number && path == formatNumberPattern(pattern, std::atol(digits.c_str())))
                ++count;
        }
        closedir(d);
    }
    return count;
}

// ---- sources --------------------------------------------------------------------------

class StillSource : public FrameSource {
public:
    // One PNG is decoded at open and copied out on every next call. It never runs out (kEndless),
    // and by default it renders a single frame.
    explicit StillSource(std::string path) : path_(std::move(path)) {}
    bool open(std::string& error) override {
        // readPng also reports the file's bit depth into depth_, and that depth is what bitDepth
        // returns.
        if (!readPng(path_, image_, error, &depth_)) return false;
        width_ = image_.width;
        height_ = image_.height;
        return true;
    }
    bool next(FloatImage& frame, std::string&) override {
        frame = image_;
        return true;
    }
    long available() const override { return kEndless; }
    long defaultFrames(double) const override { return 1; }
    int bitDepth() const override { return depth_; }
    std::vector<std::string> files() const override { return {path_}; }
    std::string describe() const override { return "'" + path_ + "' (" + sizeText(width_, height_) + ")"; }

private:
    std::string path_;
    FloatImage image_;
    int depth_ = 8;
};

// Plays a list of PNG files in order, one frame per file, with the file after the current one
// decoded on another thread.
class SequenceSource : public FrameSource {
public:
    SequenceSource(std::string description, std::vector<std::string> files, std::string note = {})
        : description_(std::move(description)), files_(std::move(files)), note_(std::move(note)) {}
    // Only the first file is decoded here, to learn the size and bit depth. Every later file must
    // match that size, and an empty list fails at once.
    bool open(std::string& error) override {
        if (files_.empty()) {
            error = "cannot read input " + description_ + ": it has no PNG files";
            return false;
        }
        if (!readPng(files_[0], first_, error, &depth_)) return false;
        width_ = first_.width;
        height_ = first_.height;
        return true;
    }
    bool next(FloatImage& frame, std::string& error) override {
        error.clear();
        if (index_ >= files_.size()) return false;
        // The first frame was decoded in open and is moved out here, so first_ is empty from then
        // on.
        if (index_ == 0) {
            frame = std::move(first_);
        } else if (!(ahead_.valid() ? ahead_.get() : readAhead(files_[index_]))(frame, error)) {
            return false;
        } else if (frame.width != width_ || frame.height != height_) {
            error = "frame " + std::to_string(index_) + " '" + files_[index_] + "' is " +
                    sizeText(frame.width, frame.height) + " but the first frame is " + sizeText(width_, height_) +
                    ": all frames need the same size";
            return false;
        }
        ++index_;
        // The next file is read and decoded while this frame renders.
        if (index_ < files_.size()) ahead_ = std::async(std::launch::async, readAhead, files_[index_]);
        return true;
    }
    long available() const override { return static_cast<long>(files_.size()); }
    long defaultFrames(double) const override { return static_cast<long>(files_.size()); }
    std::vector<std::string> files() const override { return files_; }
    int bitDepth() const override { return depth_; }
    std::string note() const override { return note_; }
    std::string describe() const override {
        return description_ + " (" + std::to_string(files_.size()) + " PNG files, " + sizeText(width_, height_) + ")";
    }

private:
    std::string description_;
    std::vector<std::string> files_;
    std::string note_;
    // A file read: hands its picture or its error over once.
    struct Read {
        FloatImage image;
        std::string error;
        bool ok = false;
        bool operator()(FloatImage& frame, std::string& message) {
            frame = std::move(image);
            message = error;
            return ok;
        }
    };
    // Static and taking only the path, so std::async can run it with nothing shared with the
    // source. ok is readPng's result, and its error travels in the Read.
    static Read readAhead(const std::string& path) {
        Read r;
        r.ok = readPng(path, r.image, r.error);
        return r;
    }

    FloatImage first_;
    int depth_ = 8;
    size_t index_ = 0;
    std::future<Read> ahead_;  // the next file
};

// Decodes a video file, or the standard input by way of a temporary copy, through MediaReader. It
// hands out RgbaFrames, optionally at a converted constant rate.
class VideoSource : public FrameSource {
public:
    // vfr_ holds only when no --fps rate is given, so an asked rate always wins over keeping each
    // frame's own time.
    VideoSource(std::string path, const SourceSettings& settings)
        : path_(std::move(path)), allowShort_(settings.allowShort), start_(settings.start), asked_(settings.rate),
          vfr_(settings.vfr && !settings.rate.valid()), key_(settings.key), planarOk_(settings.planar),
          deinterlace_(settings.deinterlace) {}
    // The reader is closed before the spooled copy of the standard input is deleted.
    ~VideoSource() override {
        reader_.close();
        if (!spool_.empty()) unlink(spool_.c_str());
    }
    bool open(std::string& error) override {
        // "-" names the standard input, which has no path to check.
        if (path_ != "-" && access(path_.c_str(), R_OK) != 0) {
            error = "cannot read input '" + path_ + "': " + std::strerror(errno);
            return false;
        }
        // The standard input is kept in a temporary file first: containers like mp4 are read
        // out of order, and the sound is read once more when it joins the output.
        if (path_ == "-" && !spoolStandardInput(error)) return false;
        probe_ = probeVideo(file());
        if (!probe_.ok) {
            error = "cannot decode the video '" + path_ + "': " + probe_.error +
                    " (is it a video file? fxrender reads what ffmpeg reads)";
            return false;
        }
        if (!probe_.hasVideo) {
            error = "the input '" + path_ + "' has no video stream" +
                    (probe_.hasAudio ? std::string(" (it holds only sound)") : std::string()) +
                    ": give a video, a PNG, a folder of PNGs or a pattern like frame%04d.png";
            return false;
        }
        // Frames are taken by their times at a constant rate: the video's own (a constant
        // rate passes unchanged, a hidden variable one is evened out), its average, or the
        // rate asked for. A variable or another rate is counted from the last frame's end.
        rate_ = asked_.valid() ? asked_ : probe_.renderRate();
        // Rates are compared by cross-multiplying. For a file at 30000/1001 asked for 30/1,
        // 30·1001 differs from 30000·1, so frames are converted. 60000/2002 gives 60000·1001 =
        // 30000·2002, so it passes unchanged.
        converting_ = !vfr_ && rate_.valid() &&
                      (probe_.variableRate() || !probe_.fps.valid() ||
                       rate_.num * probe_.fps.den != probe_.fps.num * rate_.den);
        if (converting_) {
            const double end = videoEndTime(file());
            // The length is taken from the last frame's end when videoEndTime finds one, else from
            // the probed duration, measured from the stream's start time and less -ss. Nothing
            // left means kUnknown, and anything positive gives at least one frame.
            const double seconds = (end > 0.0 ? end : probe_.duration + probe_.startTime) - probe_.startTime - start_;
            expected_ = seconds > 0.0 ? std::max(1L, framesAtRate(seconds, rate_)) : kUnknown;
        }
        MediaReader::Settings settings;
        settings.start = start_;
        // An empty Rate leaves frames unconverted when converting_ is false.
        settings.rate = converting_ ? rate_ : Rate{};
        settings.colours = coloursOf(probe_);
        settings.codec = probe_.codec;
        settings.key = key_;
        // 8-bit 4:2:0 video goes to the GPU as its planes where only the renderer reads it.
        const std::string& f = probe_.pixelFormat;
        // Planes are used only without a --key filter, only for yuv420p or yuvj420p, and only with
        // even width and height, since 4:2:0 halves both chroma dimensions.
        settings.planar = planarOk_ && key_.empty() && (f == "yuv420p" || f == "yuvj420p") &&
                          probe_.width % 2 == 0 && probe_.height % 2 == 0;
        // The field order of an interlaced video is passed as the deinterlace setting; otherwise
        // it stays at its default.
        if (deinterlace_ && probe_.facts.interlaced()) settings.deinterlace = probe_.facts.fieldOrder;
        colours_ = settings.colours;
        if (!reader_.open(file(), settings, error)) return false;
        // Reading the first frame here makes open fail at once for an empty video or an -ss past
        // the end. An empty error from read means there was no frame rather than a decoder
        // failure.
        if (!reader_.read(first_, error)) {
            if (error.empty() && start_ > 0.0 && probe_.duration > 0.0)
                error = "-ss " + formatNumber(start_) + " starts past the end of '" + path_ + "', which is " +
                        formatNumber(std::round(probe_.duration * 1000.0) / 1000.0) + " s long";
            else if (error.empty())
                error = "the video '" + path_ + "' has no frames";
            return false;
        }
        width_ = first_.width();
        height_ = first_.height();
        first_.addFacts(probe_.facts);
        if (settings.deinterlace) probe_.facts.fieldOrder = 1;  // progressive frames from here on
        return true;
    }
    bool givesRgba() const override { return true; }
    // The first call hands out the frame read in open; later calls read from the reader. given_
    // counts both, and it is what the repeat below is measured against.
    bool nextRgba(RgbaFrame& frame, std::string& error) override {
        error.clear();
        if (!started_) {
            started_ = true;
            frame = std::move(first_);
        } else if (!reader_.read(frame, error)) {
            if (!error.empty()) return false;
            // A count worked out from times (not told by the file) can be a frame or two more
            // than the conversion gives: the last frame is held up to it, as its time asks.
            const long wanted = available();
            const bool clean = reader_.exitCode() == 0;
            // The repeat happens only when the count is estimated, the reader exited cleanly and
            // came within 2 frames. Example: wanted 250 and 248 read gives 249 and 250 as copies
            // of last_.
            if (estimated() && clean && reader_.framesRead() + 2 >= wanted) {
                if (given_ >= wanted || !last_.valid()) return false;
                frame = last_.clone();
                ++given_;
                return true;
            }
            checkEnd(error);
            return false;
        }
        if (frame.width() != width_ || frame.height() != height_) {
            error = "video '" + path_ + "': frame " + std::to_string(given_) + " is " +
                    sizeText(frame.width(), frame.height()) + " but the first frame is " + sizeText(width_, height_);
            return false;
        }
        // last_ is kept only when the count is estimated, since only then can it be repeated. It
        // is cloned because frame itself is handed to the caller.
        if (estimated()) last_ = frame.clone();
        ++given_;
        return true;
    }
    ColourTags planeColours() const override { return colours_; }
    // The float path reads through nextRgba and copies the pixels into a new FloatImage of the
    // same size.
    bool next(FloatImage& frame, std::string& error) override {
        RgbaFrame rgba;
        if (!nextRgba(rgba, error)) return false;
        frame = FloatImage(rgba.width(), rgba.height());
        rgba.copyTo(frame.rgba);
        return true;
    }
    void close() override { reader_.close(); }
    // Without conversion, this is the header's count less the frames -ss skips at the file's rate:
    // 300 frames at 30 fps with -ss 2 gives 300 − 60 = 240. A negative header count means unknown.
    long available() const override {
        if (converting_) return expected_;
        if (probe_.frameCount < 0) return kUnknown;
        return std::max(0L, probe_.frameCount - std::lround(start_ * probe_.fps.value()));
    }
    long defaultFrames(double) const override { return available(); }
    Rate nativeFps() const override { return probe_.renderRate(); }
    const VideoProbe* videoProbe() const override { return &probe_; }
    const StageClock* decodeClock() const override { return &reader_.clock(); }
    // Any source deeper than 8 bits is reported as 16.
    int bitDepth() const override { return probe_.bitDepth > 8 ? 16 : 8; }
    Rate sampleAspect() const override { return probe_.sar.valid() ? probe_.sar : Rate{1, 1}; }
    // The standard input has no file name to list.
    std::vector<std::string> files() const override {
        if (path_ == "-") return {};
        return {path_};
    }
    std::string mediaFile() const override { return file(); }
    std::string describe() const override { return "'" + path_ + "' (video, " + sizeText(width_, height_) + ")"; }
    // The message exists only for a variable-rate file. Its wording follows the path open took:
    // --vfr, an asked --fps, the average rate when timeBaseRate is set, or the probed rate
    // otherwise.
    std::string note() const override {
        if (!probe_.variableRate()) return {};
        const std::string upTo =
            probe_.timeBaseRate ? std::string() : " (up to " + formatNumber(probe_.fps.value()) + " fps)";
        if (vfr_)
            return "'" + path_ + "' has a variable frame rate" + upTo +
                   ": every frame rendered once at its own time (--vfr)";
        const std::string how = asked_.valid() ? "at the " + asked_.text() + " fps asked for, frames dropped or repeated by their time"
                                : probe_.timeBaseRate
                                    ? "at its average rate, " + formatNumber(rate_.value()) + " fps (" + rate_.text() +
                                          "), frames dropped or repeated by their time"
                                    : "at " + formatNumber(rate_.value()) + " fps" +
                                          (rate_.den == 1 ? std::string() : " (" + rate_.text() + ")") +
                                          ", each frame shown for its own time";
        return "'" + path_ + "' has a variable frame rate" + upTo + ": rendered " + how +
               " (--vfr keeps its own frame times, --fps sets a rate)";
    }

private:
    std::string file() const { return spool_.empty() ? path_ : spool_; }

    // mkstemp creates the file and fills in the XXXXXX. spool_ is set before copying, so the
    // destructor removes the file even when the copy fails.
    bool spoolStandardInput(std::string& error) {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/fxrender-stdin-XXXXXX";
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = mkstemp(buffer.data());
        if (fd < 0) {
            error = "cannot keep the standard input in '" + name + "': " + std::strerror(errno);
            return false;
        }
        spool_ = buffer.data();
        // The input is copied in 1 MiB chunks until end of file. An interrupted read is retried,
        // and a short write counts as a failure.
        std::vector<char> chunk(1 << 20);
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (n == 0) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || ::write(fd, chunk.data(), static_cast<size_t>(n)) != n) {
                error = std::string("cannot read the standard input into a temporary file: ") + std::strerror(errno);
                ::close(fd);
                return false;
            }
        }
        ::close(fd);
        return true;
    }

    // Whether the frame count comes from times rather than from the file's header.
    bool estimated() const { return converting_ || !probe_.frameCountExact; }

    // At the end of the decoded frames: a decoder error, or fewer frames than the file
    // announced, means a damaged or truncated file.
    void checkEnd(std::string& error) const {
        // With --allow-short, an early end is never reported as an error.
        if (allowShort_) return;
        const long got = reader_.framesRead();
        const std::string reported = reader_.errorText();
        // Allowed shortfall: 2 frames when converting, 0 for an exact header count, 1 otherwise.
        // For 100 announced frames, 99 is an error only when the count is exact.
        const long tolerance = converting_ ? 2 : probe_.frameCountExact ? 0 : 1;
        // A nonzero reader exit is reported first, before any count is compared.
        if (reader_.exitCode() != 0) {
            error = "the video '" + path_ + "' could not be decoded after frame " + std::to_string(got) + ": " +
                    messageTail(reported, 1) + " (the file looks damaged; --allow-short renders the frames that decode)";
        } else if (available() > 0 && got + tolerance < available()) {
            error = "the video '" + path_ + "' ended after " + std::to_string(got) + " of the " +
                    std::to_string(available()) +
                    " frames it announces: the file looks truncated (--allow-short renders the frames there are)";
        }
    }

    std::string path_;
    bool allowShort_ = false;
    double start_ = 0.0;
    Rate asked_;              // --fps, invalid when not given
    bool vfr_ = false;        // --vfr: every frame once, at its own time
    std::string spool_;       // the standard input kept in a file
    std::string key_;         // --key: the chroma key filter
    bool planarOk_ = false;   // frames may come as YUV planes (nextRgba only)
    bool deinterlace_ = false;  // --deinterlace
    ColourTags colours_;      // how the planes map to RGB
    Rate rate_;               // the rate frames come at
    bool converting_ = false; // converted to rate_ by the frames' times
    long expected_ = kUnknown;  // frames of the conversion
    long given_ = 0;          // frames handed out
    MediaReader reader_;
    VideoProbe probe_;
    RgbaFrame first_, last_;
    bool started_ = false;
};

class DemoSource : public FrameSource {
public:
    // index_ starts at -ss in frames, and each next renders the scene at index_/fps seconds. With
    // -ss 1.5 at 24 fps the first frame is index 36, at 1.5 s.
    DemoSource(int width, int height, double fps, double plateAlpha, double start)
        : scene_(width, height, plateAlpha), fps_(fps), index_(std::lround(start * fps)) {
        width_ = scene_.width();
        height_ = scene_.height();
    }
    bool open(std::string&) override { return true; }
    bool next(FloatImage& frame, std::string&) override {
        Image picture;
        scene_.render(static_cast<double>(index_++) / fps_, picture);
        frame = toFloat(picture);
        return true;
    }
    long available() const override { return kEndless; }
    // By default one full cycle of the scene is rendered, and never fewer than 1 frame.
    long defaultFrames(double fps) const override {
        return std::max(1L, std::lround(DemoScene::kCycleSeconds * fps));
    }
    std::string describe() const override { return "the demo scene (" + sizeText(width_, height_) + ")"; }

private:
    DemoScene scene_;
    double fps_;
    long index_ = 0;
};

// Carries an error message, so makeSource can report a bad input as a source instead of returning
// null. open and next both fail with that message.
class BadSource : public FrameSource {
public:
    explicit BadSource(std::string message) : message_(std::move(message)) {}
    bool open(std::string& error) override {
        error = message_;
        return false;
    }
    bool next(FloatImage&, std::string& error) override {
        error = message_;
        return false;
    }
    long available() const override { return 0; }
    long defaultFrames(double) const override { return 0; }
    std::string describe() const override { return "-"; }

private:
    std::string message_;
};

}  // namespace

// True at the first % that is not part of a %% pair. It does not check the conversion itself;
// checkNumberPattern does that.
bool isNumberPattern(const std::string& path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        if (i + 1 < path.size() && path[i + 1] == '%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

bool checkNumberPattern(const std::string& pattern, std::string& error) {
    PatternPart part;
    return parsePattern(pattern, part, error);
}

// An invalid pattern is returned unchanged. Padding follows printf: zeros go after the sign, then
// spaces to the width. %04d with −5 gives "-005", %4d with 7 gives "   7", and %02d with 123 gives
// "123".
std::string formatNumberPattern(const std::string& pattern, long number) {
    PatternPart part;
    std::string error;
    if (!parsePattern(pattern, part, error)) return pattern;
    std::string digits = std::to_string(number < 0 ? -number : number);
    const size_t width = static_cast<size_t>(part.width);
    const size_t signWidth = number < 0 ? 1 : 0;
    if (part.zero && digits.size() + signWidth < width) digits.insert(0, width - digits.size() - signWidth, '0');
    if (number < 0) digits.insert(0, "-");
    if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
    return unescapePercent(pattern.substr(0, part.start)) + digits + unescapePercent(pattern.substr(part.end));
}

// Gives the pattern's literal text on either side of the conversion, with %% already collapsed;
// false for an invalid pattern.
bool splitNumberPattern(const std::string& pattern, std::string& before, std::string& after) {
    PatternPart part;
    std::string error;
    if (!parsePattern(pattern, part, error)) return false;
    before = unescapePercent(pattern.substr(0, part.start));
    after = unescapePercent(pattern.substr(part.end));
    return true;
}

// Case-insensitive match on the last four characters, so "A.PNG" counts.
bool hasPngExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// Runs of digits compare by value, with leading zeros dropped and the shorter run ordering first,
// so "f9" sorts before "f10". Runs of equal value, like "01" and "1", tie and the scan goes on.
bool naturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one name runs out first, the shorter remainder is less. The final plain comparison
    // breaks ties such as "f01" against "f1" the same way every time.
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

std::unique_ptr<FrameSource> makeSource(const std::string& input, const SourceSettings& settings) {
    if (input.empty())
        return std::make_unique<DemoSource>(settings.demoWidth, settings.demoHeight, settings.fps, settings.plateAlpha,
                                            settings.start);
    // Pictures skipped by -ss, at the clip's frame rate.
    const size_t skipped = static_cast<size_t>(std::max(0L, std::lround(settings.start * settings.fps)));
    // Drops at most every file, so an -ss past the end leaves an empty list, which
    // SequenceSource::open then reports.
    auto trimmed = [&](std::vector<std::string> files) {
        files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, files.size())));
        return files;
    };

    if (isNumberPattern(input)) {
        std::string error;
        if (!checkNumberPattern(input, error)) return std::make_unique<BadSource>("cannot read input: " + error);
        // A sequence may begin at 0 or 1, and 0 is tried first.
        long start = -1;
        for (long first = 0; first <= 1 && start < 0; ++first)
            if (fileExists(formatNumberPattern(input, first))) start = first;
        if (start < 0)
            return std::make_unique<BadSource>("cannot read input '" + input + "': no files match it (tried '" +
                                               formatNumberPattern(input, 0) + "' and '" +
                                               formatNumberPattern(input, 1) + "')");
        std::vector<std::string> files;
        // Files are collected while consecutive numbers exist, stopping at the first gap.
        for (long n = start; fileExists(formatNumberPattern(input, n)); ++n) files.push_back(formatNumberPattern(input, n));
        // The first absent number. For frames 1 to 120 it is 121, and numbered files above it are
        // counted for the note, which is built from the list before -ss trims it.
        const long missing = start + static_cast<long>(files.size());
        std::string note;
        const long after = numberedFilesAfter(input, missing);
        if (after > 0)
            note = "'" + input + "' stops at '" + files.back() + "' (" + std::to_string(files.size()) +
                   " frames found): '" + formatNumberPattern(input, missing) + "' is missing, so " +
                   std::to_string(after) + " numbered file" + (after == 1 ? " after it is" : "s after it are") +
                   " not read (rename them to close the gap)";
        return std::make_unique<SequenceSource>("'" + input + "'", trimmed(std::move(files)), note);
    }

    if (isDirectory(input)) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(input.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                // Hidden names are skipped, and fileExists keeps only regular files.
                if (name[0] != '.' && hasPngExtension(name) && fileExists(input + "/" + name)) names.push_back(name);
            }
            closedir(dir);
        } else {
            return std::make_unique<BadSource>("cannot read input folder '" + input + "': " + std::strerror(errno));
        }
        std::sort(names.begin(), names.end(), naturalLess);
        std::vector<std::string> files;
        for (const std::string& n : names) files.push_back(input + "/" + n);
        return std::make_unique<SequenceSource>("folder '" + input + "'", trimmed(std::move(files)));
    }

    struct stat st {};
    // "-" skips the stat, since the standard input has no path. Any other input that cannot be
    // stat'ed becomes a BadSource.
    if (input != "-" && stat(input.c_str(), &st) != 0)
        return std::make_unique<BadSource>("cannot read input '" + input + "': " + std::strerror(errno) +
                                           " (give a PNG, a folder of PNGs, a pattern like frame%04d.png or a "
                                           "video file; no INPUT renders the demo)");
    // A .png name is a still; anything else, including "-", is opened as a video.
    if (hasPngExtension(input)) return std::make_unique<StillSource>(input);
    return std::make_unique<VideoSource>(input, settings);
}

}  // namespace fxrender
