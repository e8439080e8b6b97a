// Where the frames come from: a PNG still, a folder or numbered pattern of PNGs, a video
// decoded by ffmpeg, or the built-in demo scene.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "image.h"
#include "media.h"
#include "video.h"

namespace fxrender {

// printf-style numbered names: exactly one %d conversion, optionally with a 0 flag and a
// width (%d, %4d, %04d); "%%" stands for a percent sign. Nothing else may follow a '%'.
bool isNumberPattern(const std::string& path);
bool checkNumberPattern(const std::string& pattern, std::string& error);
std::string formatNumberPattern(const std::string& pattern, long number);  // pattern must be valid
// The fixed text before and after the number of a valid pattern ("%%" read as '%').
bool splitNumberPattern(const std::string& pattern, std::string& before, std::string& after);

// True when the path ends in ".png" (any letter case).
bool hasPngExtension(const std::string& path);

// Orders names the way people count: "frame2.png" before "frame10.png".
bool naturalLess(const std::string& a, const std::string& b);

class FrameSource {
public:
    static constexpr long kEndless = -2;  // a still or the demo: as many frames as asked for
    static constexpr long kUnknown = -1;

    virtual ~FrameSource() = default;
    // Checks the input and learns the frame size.
    virtual bool open(std::string& error) = 0;
    // The next frame as straight RGBA, rows top to bottom. Answers false at the end
    // (error empty) or on failure (error says why).
    virtual bool next(FloatImage& frame, std::string& error) = 0;
    // Video inputs also hand out their frames as the libraries decoded them (16 bits per
    // channel, straight alpha, rows top to bottom), without a conversion to floats.
    virtual bool givesRgba() const { return false; }
    virtual bool nextRgba(RgbaFrame&, std::string&) { return false; }
    // The matrix and range of frames handed out as YUV planes.
    virtual ColourTags planeColours() const { return ColourTags{}; }
    // Time spent decoding and waiting (video inputs only).
    virtual const StageClock* decodeClock() const { return nullptr; }
    virtual void close() {}

    // Number of frames the input holds, kUnknown, or kEndless.
    virtual long available() const = 0;
    // Frames rendered when neither --frames nor --seconds is given (kUnknown: all there are).
    virtual long defaultFrames(double fps) const = 0;
    // The input's own frame rate, invalid if it has none.
    virtual Rate nativeFps() const { return Rate{}; }
    // What ffprobe told about a video input (null for other inputs).
    virtual const VideoProbe* videoProbe() const { return nullptr; }
    // The pixels' aspect ratio (1:1 unless a video says otherwise).
    virtual Rate sampleAspect() const { return Rate{1, 1}; }
    // Bits per channel of the input's pictures (16 for 16-bit PNGs).
    virtual int bitDepth() const { return 8; }
    // The file a video's frames and sound are read from ("" for other inputs).
    virtual std::string mediaFile() const { return {}; }
    // The files this input reads (none for the demo).
    virtual std::vector<std::string> files() const { return {}; }
    // Something the user should know about how the input is read ("" when nothing): a
    // numbered sequence that stops at a gap, a variable frame rate made constant.
    virtual std::string note() const { return {}; }
    virtual std::string describe() const = 0;

    int width() const { return width_; }
    int height() const { return height_; }

protected:
    int width_ = 0, height_ = 0;
};

struct SourceSettings {
    int demoWidth = 640, demoHeight = 360;  // the demo's size
    double fps = 30.0;                      // the demo's clock
    Rate rate;                // --fps: a video is converted to it (invalid: its own rate)
    double plateAlpha = 0.5;                // alpha of the demo's background plate
    bool allowShort = false;  // a video that ends before the frames it announced is no error
    double start = 0.0;       // seconds of the input skipped (-ss)
    bool vfr = false;         // a video's own frame times kept (no constant rate)
    std::string key;          // a chroma key filter making the matte ("" = none)
    bool planar = false;      // a video may hand out 8-bit YUV planes (only nextRgba is used)
    bool deinterlace = false; // interlaced video made progressive (--deinterlace)
};

// The source for INPUT ("" means the demo). Only classifies; open() does the checking.
std::unique_ptr<FrameSource> makeSource(const std::string& input, const SourceSettings& settings);

}  // namespace fxrender
