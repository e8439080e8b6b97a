// Video files through the ffmpeg program: decoding into a pipe of RGBA frames and
// encoding RGBA frames from a pipe. ffmpeg runs as a child process with an argument
// list, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "process.h"

namespace fxrender {

// The last few lines of a child's error output on one line, for messages.
std::string messageTail(const std::string& text, size_t lines = 3);

// The message for a missing ffmpeg (or ffprobe) program.
std::string ffmpegMissingMessage(const std::string& program, const std::string& purpose);

// True for ".jpg" and ".jpeg" names (any letter case).
bool isJpegName(const std::string& path);
// Writes one premultiplied frame as a JPEG (over black) through ffmpeg's encoder.
bool writeJpeg(const std::string& path, const FloatImage& premultiplied, std::string& error);

// Output containers fxrender can encode, by file extension (".mp4", ".webm", ".mov",
// ".gif"); case-insensitive.
bool isVideoExtension(const std::string& path);

// A frame rate as a fraction (30000/1001 stays exact).
struct Rate {
    long num = 0, den = 1;
    bool valid() const { return num > 0 && den > 0; }
    double value() const { return valid() ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
    std::string text() const;  // "30000/1001", "25"
};
// "30000/1001", "25", "29.97" (read as 2997/100); false when it is not a positive rate.
bool parseRate(const std::string& text, Rate& rate);

// What ffprobe tells about a file: its first video stream, its first audio stream and
// the container's duration. Colour tags are ffmpeg's names ("bt709", "tv", ...), empty
// when the file does not say.
struct VideoProbe {
    bool ok = false;        // ffprobe ran and read the file
    bool hasVideo = false;
    bool hasAudio = false;
    std::string codec;      // "h264", "vp9", ...
    std::string audioCodec; // "aac", "opus", ...
    int width = 0, height = 0;
    Rate fps;               // the nominal rate (r_frame_rate); invalid when unknown
    Rate averageFps;        // frames over duration (avg_frame_rate); invalid when unknown
    bool timeBaseRate = false;  // the nominal rate was a time base (90000/1), not a frame rate
    long frameCount = -1;   // frames the file says it holds (header or duration); -1 when unknown
    bool frameCountExact = false;  // from the header rather than from the duration
    double duration = 0.0;  // seconds of the video stream (else of the file); 0 when unknown
    double startTime = 0.0; // the file's first timestamp, which ffmpeg's output starts from
    std::string pixelFormat;  // "yuv420p", "yuvj420p", "yuv420p10le", ...
    int bitDepth = 8;         // bits per component of the pixel format
    std::string colorSpace, colorRange, colorTransfer, colorPrimaries;

    // A variable frame rate: the average rate differs from the nominal one.
    bool variableRate() const;
    // The constant rate a render of the video runs at: the nominal rate, or the average
    // of a variable rate (what ffmpeg keeps when it converts one to a constant rate).
    Rate renderRate() const;
};
// Runs ffprobe if it is installed; answers ok = false otherwise.
VideoProbe probeVideo(const std::string& path);

// Bits per component of an ffmpeg pixel format: 10 for "yuv420p10le", 16 for "rgb48le",
// 8 for "yuv420p" and formats it does not know.
int bitsOfPixelFormat(const std::string& format);

// When the last frame of the first video stream ends (its timestamp plus its duration),
// in seconds, from a scan of the file's packets (no decoding); 0 when unknown.
double videoEndTime(const std::string& path);

// Frames of a constant `rate` covering `seconds`, the way ffmpeg's -r conversion counts them.
long framesAtRate(double seconds, const Rate& rate);

// How YUV video maps to RGB: the matrix (swscale's name: "bt709", "bt601", "bt2020",
// ...), the range and the tags written into a file (ffmpeg's names).
struct ColourTags {
    std::string matrix;     // "bt709", "bt601", "bt2020", "smpte240m", "fcc"
    std::string range;      // "tv" (limited) or "pc" (full)
    std::string space;      // tag: "bt709", "smpte170m", "bt2020nc", ...
    std::string primaries;  // tag
    std::string transfer;   // tag
};
// The tags of a standard by name ("bt601", "bt709", "bt2020"); false for other names.
bool standardColours(const std::string& name, ColourTags& tags);
// What players assume for untagged video: BT.709 from 720 lines up, BT.601 below.
ColourTags defaultColours(int height);
// The input's own tags; what it does not say comes from the standard of its matrix, or
// from defaultColours(height).
ColourTags coloursOf(const VideoProbe& probe);

// Decodes a video into straight RGBA frames of 16 bits per channel. ffmpeg writes one
// PAM picture per frame (-f image2pipe -c:v pam -pix_fmt rgba64be), whose header carries
// the frame size, so the size is checked on every frame. YUV is converted with the
// input's own matrix and range.
class VideoReader {
public:
    // `probe` (may be empty) gives the colours and the codec, which picks a decoder that
    // keeps alpha where ffmpeg's default one would drop it (VP8/VP9). `start` seconds are
    // skipped. With a valid `rate` the frames are converted to that constant rate by their
    // timestamps, as ffmpeg's -r does (dropped or repeated); without, every decoded frame
    // comes once.
    bool open(const std::string& path, const VideoProbe& probe, double start, const Rate& rate,
              std::string& error);
    // Answers true with the next frame, false at the end (error empty) or on failure.
    bool read(FloatImage& frame, std::string& error);
    void close();

    // After the end: frames decoded, ffmpeg's exit code and what it reported.
    long framesRead() const { return frames_; }
    int exitCode() const { return exitCode_; }
    std::string errorText() const { return process_.errorText(); }

private:
    bool readHeader(int& width, int& height, bool& end, std::string& error);

    std::string path_;
    ChildProcess process_;
    long frames_ = 0;
    int exitCode_ = 0;
    int width_ = 0, height_ = 0;
};

// Encodes RGBA frames (straight alpha, rows top to bottom) into a video file.
//
// Codecs: .mp4 libx264 (yuv420p) if ffmpeg has it, else mpeg4; .webm VP9 with alpha
// (yuva420p); .mov ProRes 4444 with alpha; .gif with a palette made for the clip.
// mp4 and gif carry no alpha: their frames are shown over black. yuv420p and yuva420p
// need even sizes: an odd width or height is padded by one transparent (black) column
// or row at the right or bottom.
struct WriterSettings {
    Rate fps{30, 1};
    int depth = 8;           // bits per component the frames carry (the input's)
    ColourTags colours;      // matrix, range and tags of YUV outputs
    std::string audioFrom;   // a file whose first audio stream is copied in ("" = none)
    std::string audioCodec;  // its codec (from the probe), to copy it where the container allows
    double audioStart = 0.0; // seconds skipped in that file
    double duration = 0.0;   // seconds of audio to take (the video's length)
    bool damagedAudioOk = false;  // the sound's file is known to be damaged (--allow-short)
};

class VideoWriter {
public:
    bool open(const std::string& path, int width, int height, const WriterSettings& settings, std::string& error);
    // One frame; `frame` must be premultiplied, the writer converts it as the format needs.
    bool write(FloatImage frame, std::string& error);
    // Finishes the file and checks that it holds every frame written; false when ffmpeg
    // failed (a full disk, for example).
    bool close(std::string& error);
    // Stops ffmpeg without finishing the file (after an error or an interrupt).
    void abandon();

    // Whether the container keeps the alpha channel.
    static bool keepsAlpha(const std::string& path);
    // Bits per component a video output keeps of `depth`-bit frames with this ffmpeg:
    // mp4 10 where libx264 (else libx265) encodes yuv420p10le, mov 10 (ProRes 4444 from
    // 10-bit samples), webm and gif 8.
    static int keptDepth(const std::string& path, int depth);
    // Whether the container gets sound.
    static bool takesAudio(const std::string& path);

private:
    std::string path_;
    ChildProcess process_;
    bool alpha_ = false;
    bool damagedAudioOk_ = false;
    int width_ = 0, height_ = 0;
    long written_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace fxrender
