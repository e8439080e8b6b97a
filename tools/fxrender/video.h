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

// The extension of a file name with its dot, in lower case (".mp4"); "" when it has none.
std::string extensionOf(const std::string& path);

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

// What a file says about its video beyond the pictures, kept in the output.
struct FileFacts {
    int fieldOrder = 0;  // libavcodec's AVFieldOrder: 0 unknown, 1 progressive, 2 tff, 3 bff, ...
    std::vector<uint8_t> mastering;   // AVMasteringDisplayMetadata, empty when none
    std::vector<uint8_t> lightLevel;  // AVContentLightMetadata, empty when none
    std::string timecode;             // "01:00:00:00" of a timecode track or tag
    std::string language, title;      // the video stream's tags
    bool interlaced() const { return fieldOrder >= 2; }
    bool hdr() const { return !mastering.empty() || !lightLevel.empty(); }
};

// What the libraries tell about a file: its first video stream, its first audio stream and
// the container's duration. Colour tags are ffmpeg's names ("bt709", "tv", ...), empty
// when the file does not say.
struct VideoProbe {
    bool ok = false;        // the file could be read
    std::string error;      // why not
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
    Rate sar;                 // the pixels' aspect ratio when the file gives one
    int audioStreams = 0;     // sound streams in the file
    bool hasAlpha = false;    // the pixel format carries alpha
    FileFacts facts;          // field order, HDR metadata, timecode and tags

    // A variable frame rate: the average rate differs from the nominal one.
    bool variableRate() const;
    // The constant rate a render of the video runs at: the nominal (top) rate, or the
    // average where the file tells only a time base.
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
    std::string audioFrom;   // a file whose sound streams (audioStream) go in ("" = none)
    double audioStart = 0.0; // seconds skipped in that file
    double duration = 0.0;   // seconds of audio to take (the video's length)
    bool damagedAudioOk = false;  // the sound's file is known to be damaged (--allow-short)
    Rate sar{1, 1};          // the pixels' aspect ratio
    FileFacts facts;         // kept from the input
    bool vfr = false;        // frames carry their own times (RgbaFrame::time)
    std::string codec;       // -c:v: "" = the container's own
    int crf = -1;            // -1 = the codec's default here
    long bitrate = 0;        // bits per second, 0 = constant quality
    std::string preset;      // x264/x265 preset, "" = medium
    std::string profile;     // ProRes profile, "" = 4444
    int audioStream = 0;     // the input's sound stream kept, -1 = all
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
    int width_ = 0, height_ = 0;
    long written_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace fxrender
