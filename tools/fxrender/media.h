// Video files through the libav libraries, in this process: probing (libavformat),
// decoding into straight RGBA frames of 16 bits per channel (libavcodec, libavfilter) on
// a thread of its own, and encoding such frames into a file on another thread. A short
// queue between each thread and the renderer keeps decoding, drawing and encoding
// working at the same time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video.h"

struct AVFrame;

namespace fxrender {

// The libav libraries' text for an error code (AVERROR).
std::string avErrorText(int code);

// "-" stands for the standard input (or output); anything else is a file.
std::string mediaUrl(const std::string& path);

// Reads what a file says about its first video stream, its sound streams and the
// container (see VideoProbe). Answers ok = false when the file cannot be read.
VideoProbe probeMedia(const std::string& path);

// When the last frame of the first video stream ends (its timestamp plus its duration,
// packets flagged to be discarded left out), in seconds, from a scan of the file's packets
// (no decoding); 0 when unknown.
double mediaVideoEndTime(const std::string& path);

// A timecode ("01:00:00:00", ';' before the frames for drop frame) moved on by `frames`
// frames at `rate`; the timecode itself when it cannot be read.
std::string shiftTimecode(const std::string& timecode, const Rate& rate, long frames);

// The errors the libraries reported since the last call, one line each (and clears them).
std::string takeMediaErrors();

// One picture: straight RGBA, 16 bits per channel in the machine's order, rows top to
// bottom, `stride` samples (not pixels) from one row to the next. The libraries' buffer is
// held, not copied.
class RgbaFrame {
public:
    RgbaFrame() = default;
    ~RgbaFrame();
    RgbaFrame(RgbaFrame&& other) noexcept;
    RgbaFrame& operator=(RgbaFrame&& other) noexcept;
    RgbaFrame(const RgbaFrame&) = delete;
    RgbaFrame& operator=(const RgbaFrame&) = delete;

    // A frame with a buffer of its own (for frames read back from GL): RGBA, or 8-bit YUV
    // 4:2:0 planes.
    bool allocate(int width, int height);
    bool allocatePlanar(int width, int height);
    // 8-bit YUV 4:2:0 planes (as decoded) rather than RGBA.
    bool planar() const;
    AVFrame* frame() { return frame_; }
    const AVFrame* frame() const { return frame_; }
    bool valid() const { return frame_ != nullptr; }
    int width() const;
    int height() const;
    const uint16_t* data() const;
    uint16_t* data();
    int stride() const;  // in uint16_t samples
    // The frame's time in seconds from the start of the render.
    double time = 0.0;

    RgbaFrame clone() const;      // another reference to the same picture
    AVFrame* release();           // hands the frame over (the caller frees it)
    void adopt(AVFrame* frame);   // takes a frame (rgba64 in the machine's order)
    void copyTo(std::vector<float>& rgba) const;  // 0..1 floats, 4 per pixel
    // What the frame says that `facts` does not yet hold (HDR metadata, interlacing).
    void addFacts(FileFacts& facts) const;

private:
    AVFrame* frame_ = nullptr;
};

// A bounded queue between two threads. close() ends it for the reader once it is drained;
// abort() ends it at once for both sides.
template <typename T>
class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : capacity_(capacity) {}
    bool push(T&& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return aborted_ || items_.size() < capacity_; });
        if (aborted_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    // False at the end (closed and drained) or after abort().
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return aborted_ || closed_ || !items_.empty(); });
        if (aborted_ || items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    void abort() {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        items_.clear();
        ready_.notify_all();
        space_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<T> items_;
    size_t capacity_;
    bool closed_ = false, aborted_ = false;
};

// Seconds spent in each stage, for -v.
struct StageClock {
    double busy = 0.0;     // working
    double waiting = 0.0;  // waiting for the queue (an empty one, or a full one)
};

// Decodes the first video stream on a thread of its own into RgbaFrames.
class MediaReader {
public:
    struct Settings {
        double start = 0.0;   // seconds skipped (-ss)
        Rate rate;            // valid: converted to this constant rate by the frames' times
        ColourTags colours;   // the matrix and range of YUV video
        std::string codec;    // the probe's codec name (picks a decoder that keeps alpha)
        std::string key;      // a chroma key filter ("chromakey=..."), "" = none
        bool planar = false;  // 8-bit 4:2:0 frames handed out as decoded (the GPU converts them)
        int deinterlace = 0;  // AVFieldOrder of interlaced video made progressive by bwdif, 0 = kept
    };
    MediaReader();
    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    bool open(const std::string& path, const Settings& settings, std::string& error);
    // The next frame; false at the end (error empty) or on failure.
    bool read(RgbaFrame& frame, std::string& error);
    void close();

    long framesRead() const { return frames_; }
    // After the end: 0 when the file decoded cleanly, else 1, and what the libraries said.
    int exitCode() const { return failed_ ? 1 : 0; }
    std::string errorText() const;
    const StageClock& clock() const { return clock_; }

private:
    struct State;
    void decodeLoop();

    std::string path_;
    std::unique_ptr<State> state_;
    std::thread thread_;
    std::unique_ptr<FrameQueue<RgbaFrame>> queue_;
    std::atomic<long> frames_{0};
    bool failed_ = false;
    std::string errors_;
    StageClock clock_;
};

// Encodes RgbaFrames (straight or flattened RGBA, rows top to bottom) into a video file on
// a thread of its own: .mp4, .mov, .webm and .mkv, with the input's sound (see SoundTracks).
class MediaWriter {
public:
    MediaWriter();
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // `container` is the output's extension (".mp4" ...) which picks the format and codecs.
    bool open(const std::string& path, const std::string& container, int width, int height,
              const WriterSettings& settings, std::string& error);
    // Queues one frame; false when the encoder has failed (error says why).
    bool write(RgbaFrame&& frame, std::string& error);
    // Finishes the file; false when anything could not be written (a full disk).
    bool close(std::string& error);
    void abandon();

    // Whether this build of the libraries can write the container.
    static bool canWrite(const std::string& container);
    // Whether the file keeps an alpha channel with this codec ("" = the container's own).
    static bool keepsAlpha(const std::string& container, const std::string& codec, const std::string& profile);
    // Bits per component a container keeps of `depth`-bit frames.
    static int keptDepth(const std::string& container, int depth);
    long framesWritten() const { return packets_; }
    // Whether write() also takes 8-bit YUV 4:2:0 frames as they go to the encoder.
    bool takesPlanar() const { return takesPlanar_; }
    const StageClock& clock() const { return clock_; }

private:
    struct State;
    void encodeLoop();
    bool fail(const std::string& message);

    std::string path_;
    std::unique_ptr<State> state_;
    std::thread thread_;
    std::unique_ptr<FrameQueue<RgbaFrame>> queue_;
    std::mutex errorMutex_;
    std::string error_;
    bool failed_ = false;
    std::atomic<long> packets_{0};
    bool takesPlanar_ = false;
    StageClock clock_;
};

}  // namespace fxrender
