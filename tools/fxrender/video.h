// Video files through the ffmpeg program: decoding into a pipe of RGBA frames and
// encoding RGBA frames from a pipe. ffmpeg runs as a child process with an argument
// list, never through a shell.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "process.h"

namespace fxrender {

// The message for a missing ffmpeg (or ffprobe) program.
std::string ffmpegMissingMessage(const std::string& program, const std::string& purpose);

// Output containers fxrender can encode, by file extension (".mp4", ".webm", ".mov",
// ".gif"); case-insensitive.
bool isVideoExtension(const std::string& path);

// What ffprobe tells about the first video stream (all optional).
struct VideoProbe {
    bool ok = false;
    std::string codec;  // "h264", "vp9", ...
    int width = 0, height = 0;
    double fps = 0.0;       // 0 when unknown
    long frameCount = -1;   // counted packets; -1 when unknown
};
// Runs ffprobe if it is installed; answers ok = false otherwise.
VideoProbe probeVideo(const std::string& path);

// Decodes a video into straight RGBA frames. ffmpeg writes one PAM picture per frame
// (-f image2pipe -c:v pam -pix_fmt rgba), whose header carries the frame size, so no
// separate size probe is needed and the size is checked on every frame.
class VideoReader {
public:
    // `codec` (from probeVideo, may be empty) picks a decoder that keeps alpha where
    // ffmpeg's default one would drop it (VP8/VP9).
    bool open(const std::string& path, const std::string& codec, std::string& error);
    // Answers true with the next frame, false at the end (error empty) or on failure.
    bool read(Image& frame, std::string& error);
    void close();

private:
    bool readHeader(int& width, int& height, bool& end, std::string& error);

    std::string path_;
    ChildProcess process_;
    long frames_ = 0;
    int width_ = 0, height_ = 0;
};

// Encodes RGBA frames (straight alpha, rows top to bottom) into a video file.
//
// Codecs: .mp4 libx264 (yuv420p) if ffmpeg has it, else mpeg4; .webm VP9 with alpha
// (yuva420p); .mov ProRes 4444 with alpha; .gif with a palette made for the clip.
// mp4 and gif carry no alpha: their frames are shown over black. yuv420p and yuva420p
// need even sizes: an odd width or height is padded by one transparent (black) column
// or row at the right or bottom.
class VideoWriter {
public:
    bool open(const std::string& path, int width, int height, double fps, std::string& error);
    // One frame; `frame` must be premultiplied, the writer converts it as the format needs.
    bool write(Image frame, std::string& error);
    bool close(std::string& error);

    // Whether the container keeps the alpha channel.
    static bool keepsAlpha(const std::string& path);

private:
    std::string path_;
    ChildProcess process_;
    bool alpha_ = false;
    int width_ = 0, height_ = 0;
};

}  // namespace fxrender
