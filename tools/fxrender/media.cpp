/*
 * Reads and writes video files through the FFmpeg libraries. probeMedia and mediaVideoEndTime open
 * a file once and report its streams, rates, colour tags and timing. MediaReader decodes on its
 * own thread, passes each frame through a filter graph built from the first decoded frame, and
 * hands the frames to read() through a small queue. MediaWriter works the other way: write()
 * queues frames, and an encode thread converts them to YUV, encodes them and muxes the packets
 * together with the input's sound. Library messages at error level go into one shared buffer that
 * takeMediaErrors empties.
 */
#include "media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

namespace fxrender {

// The buffer starts zeroed, so the text is terminated even if av_strerror writes nothing.
std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

using Clock = std::chrono::steady_clock;
// Seconds since `t` as a double; the reader and writer threads use it to split their time into
// busy and waiting.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }


// What the libraries report at the error level is kept for messages, never printed.
std::mutex logMutex;
// Written by the library's callback from any thread, under logMutex; growth stops once it passes
// 16384 bytes, so a long run of errors keeps only the first of them.
std::string logText;

// Levels with higher numbers are less severe, so this keeps AV_LOG_ERROR and worse. Each call
// starts with prefix 1, so every line gets its context prefix, and a line is cut at 1024 bytes.
void logCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::lock_guard<std::mutex> lock(logMutex);
    if (logText.size() < 16384) logText += line;
}

// call_once makes the callback go in only once, even when a reader and a writer open at the same
// time on different threads.
void setUpLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

// Gives the forms the buffer source's arguments take: {1,1} becomes "1" and {1001,30000} becomes
// "1001/30000".
std::string rationalText(AVRational r) {
    return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

// The libraries' placeholder names count as no tag, so an unset colour property reads as an empty
// string.
std::string known(const char* name) {
    if (!name) return {};
    const std::string s = name;
    return s == "unknown" || s == "unspecified" || s == "reserved" ? std::string() : s;
}

// A filter graph from `args` of a buffer source through `filters` into a buffer sink.
bool buildGraph(const std::string& sourceArgs, const std::string& filters, AVFilterGraph*& graph,
                AVFilterContext*& source, AVFilterContext*& sink, std::string& error) {
    graph = avfilter_graph_alloc();
    if (!graph) {
        error = "out of memory";
        return false;
    }
    // The graph runs on the calling reader's or writer's thread and starts no worker threads of
    // its own.
    graph->nb_threads = 1;
    int ret = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", sourceArgs.c_str(),
                                           nullptr, graph);
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
    // These name the graph's open ends: "in" is the buffer source's output and "out" is the sink's
    // input, and the parsed filter string is linked between them.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (ret >= 0 && outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        // Parsing may use up or change both lists. Whatever is left in them is freed just below,
        // whether or not parsing worked.
        ret = avfilter_graph_parse_ptr(graph, filters.c_str(), &inputs, &outputs, nullptr);
        if (ret >= 0) ret = avfilter_graph_config(graph, nullptr);
    }
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    // On any failure the whole graph is freed, source and sink with it, and `graph` is set to
    // null.
    if (ret < 0) {
        error = "cannot set up the filters '" + filters + "': " + avErrorText(ret);
        avfilter_graph_free(&graph);
        return false;
    }
    return true;
}

}  // namespace

// The "file:" prefix stops a path with a colon in it from being read as a protocol name; "-" is
// standard input.
std::string mediaUrl(const std::string& path) { return path == "-" ? "pipe:0" : "file:" + path; }

// Parses the timecode at this rate and prints it moved by `frames`. For example, "01:00:00:00" at
// 25 fps moved by 50 frames gives "01:00:02:00". An invalid rate, a shift of 0 or a timecode that
// does not parse returns the text unchanged.
std::string shiftTimecode(const std::string& timecode, const Rate& rate, long frames) {
    if (!rate.valid() || frames == 0) return timecode;
    AVTimecode tc;
    const AVRational r{static_cast<int>(rate.num), static_cast<int>(rate.den)};
    if (av_timecode_init_from_string(&tc, r, timecode.c_str(), nullptr) < 0) return timecode;
    char text[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&tc, text, static_cast<int>(frames));
}

// The swap empties the buffer in the same locked step, so each message is taken once; callers also
// use this just to throw away what has built up.
std::string takeMediaErrors() {
    std::lock_guard<std::mutex> lock(logMutex);
    std::string text;
    text.swap(logText);
    return text;
}

// ---- probe -------------------------------------------------------------------------------

VideoProbe probeMedia(const std::string& path) {
    setUpLibraries();
    VideoProbe probe;
    AVFormatContext* fmt = nullptr;
    int ret = avformat_open_input(&fmt, mediaUrl(path).c_str(), nullptr, nullptr);
    if (ret < 0) {
        probe.error = avErrorText(ret);
        // Messages from a failed open are thrown away so that they do not show up in a later,
        // unrelated error.
        takeMediaErrors();
        return probe;
    }
    ret = avformat_find_stream_info(fmt, nullptr);
    if (ret < 0) {
        probe.error = avErrorText(ret);
        takeMediaErrors();
        avformat_close_input(&fmt);
        return probe;
    }
    // ok means the file could be read at all; a file with no video stream still reports ok, with
    // hasVideo left false.
    probe.ok = true;
    AVStream* video = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // The first video stream that is not an attached picture (cover art) is the one taken.
        // Audio streams are counted, and the codec of the first one is recorded.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && !video) {
            video = st;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (!probe.hasAudio) probe.audioCodec = avcodec_get_name(par->codec_id);
            probe.hasAudio = true;
            ++probe.audioStreams;
        }
    }
    // Container times come in AV_TIME_BASE units (microseconds), so they are divided to give
    // seconds.
    if (fmt->start_time != AV_NOPTS_VALUE) probe.startTime = static_cast<double>(fmt->start_time) / AV_TIME_BASE;
    const double formatDuration =
        fmt->duration != AV_NOPTS_VALUE ? static_cast<double>(fmt->duration) / AV_TIME_BASE : 0.0;
    if (!video) {
        avformat_close_input(&fmt);
        return probe;
    }
    probe.hasVideo = true;
    const AVCodecParameters* par = video->codecpar;
    probe.codec = avcodec_get_name(par->codec_id);
    probe.width = par->width;
    probe.height = par->height;
    auto asRate = [](AVRational r) {
        Rate rate;
        if (r.num > 0 && r.den > 0) rate = Rate{r.num, r.den};
        return rate;
    };
    // r_frame_rate is preferred and the average rate is the fallback; a rate above 1000 fps is not
    // used. timeBaseRate is set when the real rate was turned down but an average rate exists. For
    // example, r_frame_rate 90000/1 with an average of 30000/1001 gives fps and averageFps of
    // 30000/1001 and timeBaseRate true.
    const Rate real = asRate(video->r_frame_rate), avg = asRate(video->avg_frame_rate);
    if (real.valid() && real.value() <= 1000.0) probe.fps = real;
    else if (avg.valid() && avg.value() <= 1000.0) probe.fps = avg;
    if (avg.valid() && avg.value() <= 1000.0) probe.averageFps = avg;
    probe.timeBaseRate = !(real.valid() && real.value() <= 1000.0) && probe.averageFps.valid();
    const char* pixelFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
    probe.pixelFormat = pixelFormat ? pixelFormat : "";
    probe.bitDepth = bitsOfPixelFormat(probe.pixelFormat);
    if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format)))
        probe.hasAlpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // libvpx keeps VP8/VP9 alpha in a side channel the container marks.
    if (const AVDictionaryEntry* e = av_dict_get(video->metadata, "alpha_mode", nullptr, 0))
        probe.hasAlpha = probe.hasAlpha || std::string(e->value) == "1";
    // The stream's duration is in its own time base. If that is missing, zero or not a number, the
    // container's duration is used, and a negative value becomes 0.
    if (video->duration != AV_NOPTS_VALUE) probe.duration = static_cast<double>(video->duration) * av_q2d(video->time_base);
    if (!(probe.duration > 0.0)) probe.duration = std::max(0.0, formatDuration);
    probe.colorSpace = known(av_color_space_name(par->color_space));
    probe.colorRange = known(av_color_range_name(par->color_range));
    probe.colorTransfer = known(av_color_transfer_name(par->color_trc));
    probe.colorPrimaries = known(av_color_primaries_name(par->color_primaries));
    // These facts travel on to the writer, which puts them into its output file.
    FileFacts& facts = probe.facts;
    // Stored as AVFieldOrder's integer value, which the reader and writer compare against
    // AV_FIELD_TT and the other constants.
    facts.fieldOrder = static_cast<int>(par->field_order);
    auto tag = [&](AVDictionary* dict, const char* key) {
        const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
        return e ? std::string(e->value) : std::string();
    };
    // The search goes to the video stream, then the container, then every stream in order (a mov
    // timecode track, for one), and the first timecode found wins.
    facts.timecode = tag(video->metadata, "timecode");
    if (facts.timecode.empty()) facts.timecode = tag(fmt->metadata, "timecode");
    for (unsigned i = 0; facts.timecode.empty() && i < fmt->nb_streams; ++i)
        facts.timecode = tag(fmt->streams[i]->metadata, "timecode");
    facts.language = tag(video->metadata, "language");
    // "und" is the code for an undetermined language, so it is treated as no language.
    if (facts.language == "und") facts.language.clear();
    facts.title = tag(video->metadata, "title");
    size_t size = 0;
    // The side data is copied as raw bytes so that the writer can attach it unchanged.
    if (const uint8_t* d = av_stream_get_side_data(video, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size))
        facts.mastering.assign(d, d + size);
    if (const uint8_t* d = av_stream_get_side_data(video, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size))
        facts.lightLevel.assign(d, d + size);
    // The library combines the stream's and the codec's aspect ratios; only a positive ratio is
    // kept.
    const AVRational sar = av_guess_sample_aspect_ratio(fmt, video, nullptr);
    if (sar.num > 0 && sar.den > 0) probe.sar = Rate{sar.num, sar.den};

    // Samples flagged to be discarded (an edit list's trims) are no frames of the clip.
    long discarded = 0;
    // Counts the index entries that are flagged to be discarded.
    const int entries = avformat_index_get_entries_count(video);
    for (int i = 0; i < entries; ++i)
        if (const AVIndexEntry* e = avformat_index_get_entry(video, i))
            if (e->flags & AVINDEX_DISCARD_FRAME) ++discarded;
    // mov and mp4 with an edit list index every sample it shows (and, flagged, those it
    // hides but decoding needs): samples past the end of the edit are left out of the
    // index, not of the header's count, so the index counts the frames there.
    const bool editedIndex = std::strstr(fmt->iformat->name, "mov") != nullptr && discarded > 0;
    // For example, a mov with 300 index entries, 2 of them flagged, gives exactly 298 frames.
    // Without an edit list the header's nb_frames, minus any flagged entries, is taken as exact.
    // Otherwise the count is an estimate, not marked exact: duration times the render rate,
    // rounded, so 10 s at 25 fps gives 250.
    if (editedIndex) {
        probe.frameCount = static_cast<long>(entries) - discarded;
        probe.frameCountExact = true;
    } else if (video->nb_frames > 0) {
        probe.frameCount = static_cast<long>(video->nb_frames) - discarded;
        probe.frameCountExact = true;
    } else if (probe.fps.valid() && probe.duration > 0.0) {
        probe.frameCount = std::lround(probe.duration * probe.renderRate().value());
    }
    avformat_close_input(&fmt);
    return probe;
}

// Reads every packet of the best video stream and returns the latest pts plus duration in seconds,
// leaving out packets flagged to be discarded. The time counts from the stream's zero, not from
// the file's start. It returns 0 when the file cannot be opened or has no video stream.
double mediaVideoEndTime(const std::string& path) {
    setUpLibraries();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, mediaUrl(path).c_str(), nullptr, nullptr) < 0) return 0.0;
    double end = 0.0;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (stream >= 0 && av_read_frame(fmt, packet) >= 0) {
            if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                const double tb = av_q2d(fmt->streams[stream]->time_base);
                // A negative packet duration counts as 0. For example, pts 9960 with duration 40
                // in a 1/1000 time base ends at 10.0 s.
                end = std::max(end, (packet->pts + std::max<int64_t>(0, packet->duration)) * tb);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&fmt);
    return end;
}

// ---- frames ------------------------------------------------------------------------------

RgbaFrame::~RgbaFrame() { av_frame_free(&frame_); }
// The moved-from frame keeps no pointer, so its destructor frees nothing.
RgbaFrame::RgbaFrame(RgbaFrame&& other) noexcept : time(other.time), frame_(other.frame_) { other.frame_ = nullptr; }
// The current frame is freed before the other one is taken; the self-move check keeps a frame from
// freeing itself.
RgbaFrame& RgbaFrame::operator=(RgbaFrame&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = other.frame_;
        time = other.time;
        other.frame_ = nullptr;
    }
    return *this;
}
namespace {

// `frame` freed and made again with its own buffers in `format` at that size; null when
// memory runs out.
AVFrame* remake(AVFrame* frame, AVPixelFormat format, int width, int height) {
    // The frame passed in is always freed, so the caller has to use the pointer returned instead.
    // Buffers are aligned to 64 bytes, and a failed allocation frees the new frame and returns
    // null.
    av_frame_free(&frame);
    frame = av_frame_alloc();
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 64) < 0) av_frame_free(&frame);
    return frame;
}

}  // namespace

bool RgbaFrame::allocate(int width, int height) {
    // Four 16-bit channels interleaved in plane 0, which data() and stride() read.
    frame_ = remake(frame_, AV_PIX_FMT_RGBA64, width, height);
    return frame_ != nullptr;
}
bool RgbaFrame::allocatePlanar(int width, int height) {
    frame_ = remake(frame_, AV_PIX_FMT_YUV420P, width, height);
    return frame_ != nullptr;
}
bool RgbaFrame::planar() const {
    // YUVJ420P, the full-range form, also counts as planar.
    return frame_ && (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P);
}
int RgbaFrame::width() const { return frame_ ? frame_->width : 0; }
int RgbaFrame::height() const { return frame_ ? frame_->height : 0; }
const uint16_t* RgbaFrame::data() const { return frame_ ? reinterpret_cast<const uint16_t*>(frame_->data[0]) : nullptr; }
uint16_t* RgbaFrame::data() { return frame_ ? reinterpret_cast<uint16_t*>(frame_->data[0]) : nullptr; }
// linesize is in bytes, so halving it gives 16-bit values per row. For example, linesize 15360
// gives 7680 values, 1920 RGBA pixels. This only holds for RGBA64 frames.
int RgbaFrame::stride() const { return frame_ ? frame_->linesize[0] / 2 : 0; }
// av_frame_clone makes a new reference to the same pixel buffers, not a deep copy of the pixels.
RgbaFrame RgbaFrame::clone() const {
    RgbaFrame copy;
    if (frame_) copy.frame_ = av_frame_clone(frame_);
    copy.time = time;
    return copy;
}
// From here on the caller owns the AVFrame and has to free it.
AVFrame* RgbaFrame::release() {
    AVFrame* f = frame_;
    frame_ = nullptr;
    return f;
}
void RgbaFrame::adopt(AVFrame* frame) {
    av_frame_free(&frame_);
    frame_ = frame;
}
// Fills in only what the probe left empty, so values from the container come first. A field order
// of 0 or 1 (unknown or progressive) on a frame flagged interlaced becomes 2 (AV_FIELD_TT) or 3
// (AV_FIELD_BB), depending on which field comes first.
void RgbaFrame::addFacts(FileFacts& facts) const {
    if (!frame_) return;
    if (facts.mastering.empty())
        if (const AVFrameSideData* d = av_frame_get_side_data(frame_, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA))
            facts.mastering.assign(d->data, d->data + d->size);
    if (facts.lightLevel.empty())
        if (const AVFrameSideData* d = av_frame_get_side_data(frame_, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
            facts.lightLevel.assign(d->data, d->data + d->size);
    if (facts.fieldOrder <= 1 && frame_->interlaced_frame) facts.fieldOrder = frame_->top_field_first ? 2 : 3;
}
// Packs the rows tightly, skipping the stride's padding, and maps 0..65535 to 0..1, so 65535
// becomes 1.0.
void RgbaFrame::copyTo(std::vector<float>& rgba) const {
    const int w = width(), h = height();
    rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = data() + static_cast<size_t>(y) * stride();
        float* out = rgba.data() + static_cast<size_t>(y) * w * 4;
        for (int i = 0; i < w * 4; ++i) out[i] = static_cast<float>(row[i]) / 65535.0f;
    }
}

// ---- reader ------------------------------------------------------------------------------

struct MediaReader::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* decoder = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int stream = -1;
    // The offset is in the stream's time base.
    int64_t offset = 0;     // subtracted from every timestamp: the render starts at 0
    bool trim = false;      // frames before 0 are dropped (-ss)
    std::string filters;
    bool stop = false;
    // Freed in reverse order of setup: the graph, then the decoder, then the demuxer.
    ~State() {
        avfilter_graph_free(&graph);
        avcodec_free_context(&decoder);
        avformat_close_input(&fmt);
    }
};

MediaReader::MediaReader() = default;
MediaReader::~MediaReader() { close(); }

bool MediaReader::open(const std::string& path, const Settings& settings, std::string& error) {
    setUpLibraries();
    // close() stops and joins the thread of any earlier open before the state is replaced.
    close();
    path_ = path;
    frames_ = 0;
    failed_ = false;
    errors_.clear();
    // The state exists before anything is opened, so any early return leaves the partly opened
    // pieces for its destructor to free.
    state_ = std::make_unique<State>();
    State& s = *state_;
    int ret = avformat_open_input(&s.fmt, mediaUrl(path).c_str(), nullptr, nullptr);
    if (ret >= 0) ret = avformat_find_stream_info(s.fmt, nullptr);
    if (ret < 0) {
        error = "cannot read the video '" + path + "': " + avErrorText(ret);
        return false;
    }
    const AVCodec* codec = nullptr;
    s.stream = av_find_best_stream(s.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s.stream < 0) {
        error = "the input '" + path + "' has no video stream";
        return false;
    }
    AVStream* st = s.fmt->streams[s.stream];
    // Every other stream is marked to be discarded, so the demuxer does no work on it.
    for (unsigned i = 0; i < s.fmt->nb_streams; ++i)
        if (static_cast<int>(i) != s.stream) s.fmt->streams[i]->discard = AVDISCARD_ALL;
    // The libraries' own VP8/VP9 decoders drop the alpha channel of webm files; libvpx keeps it.
    if (settings.codec == "vp9") codec = avcodec_find_decoder_by_name("libvpx-vp9");
    else if (settings.codec == "vp8") codec = avcodec_find_decoder_by_name("libvpx");
    // If the libvpx decoder is not in this build, or another codec was asked for, the stream's
    // usual decoder is used.
    if (!codec) codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        error = "cannot decode the video '" + path + "': no decoder for " + avcodec_get_name(st->codecpar->codec_id);
        return false;
    }
    s.decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(s.decoder, st->codecpar);
    // pkt_timebase gives the decoder the stream's time base for the timestamps it reports; a
    // thread_count of 0 lets the library pick the number of threads.
    s.decoder->pkt_timebase = st->time_base;
    s.decoder->thread_count = 0;
    ret = avcodec_open2(s.decoder, codec, nullptr);
    if (ret < 0) {
        error = "cannot decode the video '" + path + "': " + avErrorText(ret);
        return false;
    }

    // Timestamps start at the file's start (as ffmpeg's output does) plus what -ss skips.
    const int64_t fileStart = s.fmt->start_time != AV_NOPTS_VALUE ? s.fmt->start_time : 0;
    // Seconds in microseconds: a start of 2.5 gives 2500000. The seek's upper bound is the target,
    // so it lands at or before it, and decodeLoop drops the frames decoded before 0.
    const int64_t skip = static_cast<int64_t>(std::llround(settings.start * AV_TIME_BASE));
    if (skip > 0) {
        avformat_seek_file(s.fmt, -1, INT64_MIN, fileStart + skip, fileStart + skip, 0);
        s.trim = true;
    }
    // For example, a file start of 0 with a 2.5 s skip in a 1/12800 time base gives an offset of
    // 32000.
    s.offset = av_rescale_q(fileStart + skip, AV_TIME_BASE_Q, st->time_base);

    const AVRational sar = st->codecpar->sample_aspect_ratio.num > 0 ? st->codecpar->sample_aspect_ratio : AVRational{1, 1};
    const std::string sourceArgs = "video_size=" + std::to_string(s.decoder->width) + "x" +
                                   std::to_string(s.decoder->height) + ":pix_fmt=" +
                                   std::to_string(static_cast<int>(s.decoder->pix_fmt)) +
                                   ":time_base=" + rationalText(st->time_base) + ":pixel_aspect=" + rationalText(sar);
    // A constant rate by the frames' timestamps: the fps filter puts each frame in the slot
    // nearest its time and repeats it until the next one's. Each chroma sample is taken for
    // its 2x2 block (and averaged back the same way on output), so a round trip keeps the colour.
    // Interlaced video made progressive first: bwdif, one frame out for each frame in.
    const int order = settings.deinterlace;
    // TT and TB have the top field first and give "tff"; BB and BT give "bff". Any value below
    // AV_FIELD_TT (unknown or progressive) adds no deinterlacer.
    const std::string deinterlace =
        order >= AV_FIELD_TT ? std::string("bwdif=mode=send_frame:deint=all:parity=") +
                                   (order == AV_FIELD_TT || order == AV_FIELD_TB ? "tff" : "bff") + ","
                             : std::string();
    // In planar mode the chain is only the fps filter, or "null" when there is no rate, so frames
    // leave in the decoder's own format. Otherwise there is the optional fps filter, then the key
    // filter on yuva444p if one is given, then a scale that uses the input's matrix and range and
    // ends in RGBA64.
    s.filters = deinterlace +
                (settings.planar ? (settings.rate.valid() ? "fps=fps=" + settings.rate.text() : std::string("null")) :
                (settings.rate.valid() ? "fps=fps=" + settings.rate.text() + "," : std::string()) +
                (settings.key.empty() ? std::string() : "format=yuva444p," + settings.key + ",") +
                "scale=in_color_matrix=" + settings.colours.matrix + ":in_range=" + settings.colours.range +
                ":flags=accurate_rnd+full_chroma_int+neighbor,format=" + av_get_pix_fmt_name(AV_PIX_FMT_RGBA64));
    // The graph is made with the first decoded frame, whose format the decoder settles.
    (void)sourceArgs;
    // A queue sized 3 carries frames from the decode thread to read(). The thread starts last,
    // once every member it reads has been set.
    queue_ = std::make_unique<FrameQueue<RgbaFrame>>(3);
    thread_ = std::thread([this] { decodeLoop(); });
    return true;
}

void MediaReader::decodeLoop() {
    State& s = *state_;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    AVStream* st = s.fmt->streams[s.stream];
    // nextPts predicts the time of a frame that carries none; endPts is the latest end time seen,
    // and closing the source there lets the fps filter fill the clip out to its last frame's end.
    int64_t nextPts = AV_NOPTS_VALUE, endPts = AV_NOPTS_VALUE;
    bool readEnd = false, flushed = false;
    Clock::time_point t0 = Clock::now();
    // Recording an error does not stop the loop by itself; read() looks at failed_ and errors_
    // only after joining this thread.
    auto fail = [&](const std::string& why) {
        failed_ = true;
        errors_ += why + "\n";
    };
    // Frames out of the filters into the queue; false when the renderer stopped listening.
    auto drain = [&]() {
        for (;;) {
            const int r = av_buffersink_get_frame(s.sink, out);
            // A negative result (EAGAIN or EOF) means the sink has no more frames for now.
            if (r < 0) return true;
            RgbaFrame rgba;
            // The time is in seconds, taken from the sink's time base; a frame without a pts gets
            // 0.
            rgba.time = out->pts != AV_NOPTS_VALUE ? out->pts * av_q2d(av_buffersink_get_time_base(s.sink)) : 0.0;
            // The move leaves `out` empty for the next call, and the new frame's reference goes to
            // the RgbaFrame.
            AVFrame* moved = av_frame_alloc();
            av_frame_move_ref(moved, out);
            rgba.adopt(moved);
            // Time up to the push counts as busy; time spent in the push, while the queue is full,
            // counts as waiting.
            clock_.busy += since(t0);
            t0 = Clock::now();
            // push fails once the queue has been aborted by close().
            if (!queue_->push(std::move(rgba))) return false;
            clock_.waiting += since(t0);
            t0 = Clock::now();
        }
    };
    auto feed = [&](AVFrame* f) {
        // The graph is built with the size, format and aspect ratio of the first frame that
        // reaches it.
        if (!s.graph) {
            const AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : AVRational{1, 1};
            const std::string args = "video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
                                     ":pix_fmt=" + std::to_string(f->format) + ":time_base=" +
                                     rationalText(st->time_base) + ":pixel_aspect=" + rationalText(sar);
            std::string error;
            if (!buildGraph(args, s.filters, s.graph, s.source, s.sink, error)) {
                fail(error);
                return false;
            }
        }
        if (av_buffersrc_add_frame_flags(s.source, f, 0) < 0) {
            fail("the filters refused a frame");
            return false;
        }
        return drain();
    };
    bool running = true;
    // Each pass feeds at most one packet and then takes every frame the decoder has ready.
    while (running && !s.stop) {
        if (!readEnd) {
            const int r = av_read_frame(s.fmt, packet);
            // A read error other than EOF is recorded. Either way, the null packet puts the
            // decoder into draining so it gives up the frames it still holds.
            if (r < 0) {
                readEnd = true;
                if (r != AVERROR_EOF) fail("reading stopped: " + avErrorText(r));
                avcodec_send_packet(s.decoder, nullptr);
            } else if (packet->stream_index != s.stream) {
                av_packet_unref(packet);
                continue;
            } else {
                const int sent = avcodec_send_packet(s.decoder, packet);
                av_packet_unref(packet);
                // Damaged data is recorded and decoding goes on; any other error except EAGAIN
                // ends the loop.
                if (sent < 0 && sent != AVERROR(EAGAIN)) {
                    if (sent != AVERROR_INVALIDDATA) {
                        fail("decoding failed: " + avErrorText(sent));
                        break;
                    }
                    fail("damaged data: " + avErrorText(sent));
                }
            }
        }
        for (;;) {
            const int r = avcodec_receive_frame(s.decoder, frame);
            if (r == AVERROR(EAGAIN)) break;
            if (r == AVERROR_EOF) {
                flushed = true;
                break;
            }
            if (r < 0) {
                fail("decoding failed: " + avErrorText(r));
                if (readEnd) flushed = true;
                break;
            }
            // Fallbacks in order: the best-effort timestamp, then the previous frame's end, then
            // the offset, so a first frame without a time lands at 0. For example, with offset
            // 32000 such a frame gets 32000, which becomes 0 below.
            int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = nextPts != AV_NOPTS_VALUE ? nextPts : s.offset;
            // The duration is 0 when unknown, and the predicted next time is then the same time.
            const int64_t length = frame->pkt_duration > 0 ? frame->pkt_duration : 0;
            nextPts = pts + length;
            pts -= s.offset;
            // Only after an -ss seek are frames before 0 dropped (those decoded from the earlier
            // keyframe); without a seek, frames with negative times are kept.
            if (s.trim && pts < 0) {
                av_frame_unref(frame);
                continue;
            }
            // endPts is the latest end after the offset is taken off. For example, frames at 0, 1
            // and 2, each lasting 1, give 3.
            endPts = endPts == AV_NOPTS_VALUE ? pts + length : std::max(endPts, pts + length);
            frame->pts = pts;
            // frames_ counts the frames handed to the filters; read() uses it to tell a file that
            // never decoded apart from one that failed later.
            ++frames_;
            const bool ok = feed(frame);
            av_frame_unref(frame);
            if (!ok) {
                running = false;
                break;
            }
        }
        // flushed is set only once the decoder has given up everything after the null packet.
        if (flushed) break;
    }
    // The source is closed and the rest drained only on a normal end; after a stop, or when the
    // renderer stopped listening, nothing more is pushed.
    if (running && !s.stop && s.graph) {
        av_buffersrc_close(s.source, endPts == AV_NOPTS_VALUE ? 0 : endPts, 0);
        drain();
    }
    clock_.busy += since(t0);
    // Library messages from the run are added to the recorded errors.
    errors_ += takeMediaErrors();
    av_frame_free(&out);
    av_frame_free(&frame);
    av_packet_free(&packet);
    // Closing lets read() take the frames still queued and then see the end.
    queue_->close();
}

bool MediaReader::read(RgbaFrame& frame, std::string& error) {
    error.clear();
    if (!state_) return false;
    // Once the queue is empty and closed, the join makes frames_, failed_ and errors_ final before
    // they are read.
    if (queue_->pop(frame)) return true;
    if (thread_.joinable()) thread_.join();
    // Only a clip that gave no frame at all is reported here; a failure after some frames is left
    // to errorText().
    if (frames_ == 0 && failed_) error = "cannot decode the video '" + path_ + "': " + messageTail(errors_);
    return false;
}

std::string MediaReader::errorText() const { return failed_ ? errors_ : std::string(); }

// The stop flag and the queue's abort free a decode thread blocked in push. The thread has to be
// joined before the state it uses is freed.
void MediaReader::close() {
    if (state_) state_->stop = true;
    if (queue_) queue_->abort();
    if (thread_.joinable()) thread_.join();
    state_.reset();
}

// ---- writer ------------------------------------------------------------------------------

namespace {

// File extension to muxer name; an empty result means the container is not written, which canWrite
// reports.
std::string formatOf(const std::string& container) {
    if (container == ".mp4") return "mp4";
    if (container == ".mov") return "mov";
    if (container == ".webm") return "webm";
    if (container == ".mkv") return "matroska";
    if (container == ".nut") return "nut";
    return {};
}

// Looks at the formats the encoder says it takes; it is false when the encoder is missing or lists
// no formats.
bool encoderTakes(const char* name, AVPixelFormat format) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec || !codec->pix_fmts) return false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format) return true;
    return false;
}

}  // namespace

struct MediaWriter::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFilterGraph* planarGraph = nullptr;  // for frames that come as 4:2:0 planes
    AVFilterContext* planarSource = nullptr;
    AVFilterContext* planarSink = nullptr;
    AVRational timeBase{1, 30};
    // The next pts at a constant rate, or the lowest pts allowed next when frames carry their own
    // times.
    int64_t index = 0;
    bool vfr = false;
    bool interlaced = false, topFirst = true;
    bool headerWritten = false;
    SoundTracks sound;  // the input's sound, written beside the picture
    // Frees an opened output file's I/O context before the muxer context, for writers that fail
    // partway or are abandoned.
    ~State() {
        avfilter_graph_free(&graph);
        avfilter_graph_free(&planarGraph);
        avcodec_free_context(&encoder);
        if (fmt) {
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }
};

bool MediaWriter::canWrite(const std::string& container) { return !formatOf(container).empty(); }

// An empty codec means the container's default: VP9 for webm and ProRes 4444 for mov, both with
// alpha. VP9 keeps alpha everywhere except mp4, where it is written as yuv420p.
bool MediaWriter::keepsAlpha(const std::string& container, const std::string& codec, const std::string& profile) {
    if (codec.empty()) return container == ".webm" || container == ".mov";
    if (codec == "ffv1") return true;
    if (codec == "prores_ks") return profile.empty() || profile == "4444" || profile == "4444xq";
    if (codec == "libvpx-vp9") return container != ".mp4";
    return false;
}

// For example, depth 16 in .mov gives 10. In mp4, mkv and nut it is 10 only if a libx264 or
// libx265 in this build takes 10-bit 4:2:0, and 8 otherwise. Every other container gives 8.
int MediaWriter::keptDepth(const std::string& container, int depth) {
    if (depth <= 8) return depth;
    if (container == ".mov") return std::min(depth, 10);
    if (container == ".mp4" || container == ".mkv" || container == ".nut")
        return encoderTakes("libx264", AV_PIX_FMT_YUV420P10LE) || encoderTakes("libx265", AV_PIX_FMT_YUV420P10LE)
                   ? std::min(depth, 10)
                   : 8;
    return 8;
}

MediaWriter::MediaWriter() = default;
MediaWriter::~MediaWriter() { abandon(); }

bool MediaWriter::open(const std::string& path, const std::string& container, int width, int height,
                       const WriterSettings& settings, std::string& error) {
    setUpLibraries();
    path_ = path;
    failed_ = false;
    error_.clear();
    packets_ = 0;
    state_ = std::make_unique<State>();
    State& s = *state_;
    const std::string formatName = formatOf(container);
    if (formatName.empty()) {
        error = "cannot write '" + path + "': unknown video type (use .mp4, .mov, .mkv, .webm or .gif)";
        return false;
    }
    // "-" is the standard output: a pipe, which cannot be sought back into.
    const bool pipe = path == "-";
    const std::string url = pipe ? "pipe:1" : path;
    // The muxer is picked by name; the URL only goes with the context for the later avio_open.
    int ret = avformat_alloc_output_context2(&s.fmt, nullptr, formatName.c_str(), url.c_str());
    if (ret < 0 || !s.fmt) {
        error = "cannot write '" + path + "': " + avErrorText(ret);
        return false;
    }

    // The codec by container unless one is asked for: mp4 and mkv H.264 (10-bit where the
    // input has more than 8 bits), webm VP9 with alpha, mov ProRes 4444 with alpha.
    const bool deep = settings.depth > 8;
    std::string codecName = settings.codec;
    if (codecName.empty()) {
        if (container == ".mp4" || container == ".mkv" || container == ".nut") {
            if (deep)
                for (const char* e : {"libx264", "libx265"})
                    if (encoderTakes(e, AV_PIX_FMT_YUV420P10LE)) {
                        codecName = e;
                        break;
                    }
            // Without libx264 in the build the fallback is mpeg4.
            if (codecName.empty()) codecName = avcodec_find_encoder_by_name("libx264") ? "libx264" : "mpeg4";
        } else if (container == ".webm") {
            codecName = avcodec_find_encoder_by_name("libvpx-vp9") ? "libvpx-vp9" : "libvpx";
        } else {
            // formatOf has already turned down every other container, so this branch is only for
            // .mov.
            codecName = "prores_ks";
        }
    }
    const bool webm = container == ".webm", mp4 = container == ".mp4";
    // Turns down pairs the muxer cannot carry. For example, .webm with libx264 or .mov with
    // libvpx-vp9 fails here before anything is written.
    if ((webm && codecName != "libvpx-vp9" && codecName != "libvpx") ||
        (mp4 && (codecName == "ffv1")) ||
        ((codecName == "libvpx-vp9" || codecName == "libvpx") && container == ".mov")) {
        error = "cannot write '" + path + "': " + container + " cannot hold " + codecName +
                " (mkv holds every codec; mp4: libx264, libx265, vp9; mov: libx264, libx265, prores_ks, ffv1; webm: vp9)";
        return false;
    }
    std::string pixelFormat;
    AVDictionary* options = nullptr;
    // A negative crf means none was given, so each codec's own default below is used.
    const std::string crf = settings.crf >= 0 ? std::to_string(settings.crf) : std::string();
    if (codecName == "libx264" || codecName == "libx265") {
        const AVPixelFormat tenBit = AV_PIX_FMT_YUV420P10LE;
        // 10-bit output needs both a deep input and an encoder build that takes yuv420p10le.
        pixelFormat = deep && encoderTakes(codecName.c_str(), tenBit) ? "yuv420p10le" : "yuv420p";
        av_dict_set(&options, "preset", settings.preset.empty() ? "medium" : settings.preset.c_str(), 0);
        // crf is set only when no bitrate is given; a given bitrate is set for every codec further
        // down.
        if (settings.bitrate <= 0) av_dict_set(&options, "crf", crf.empty() ? "18" : crf.c_str(), 0);
        if (codecName == "libx265") av_dict_set(&options, "x265-params", "log-level=error", 0);
    } else if (codecName == "mpeg4") {
        pixelFormat = "yuv420p";
        if (settings.bitrate <= 0) av_dict_set(&options, "qscale", "2", 0);
    } else if (codecName == "libvpx-vp9") {
        // In mp4, VP9 is written without the alpha plane.
        pixelFormat = container == ".mp4" ? "yuv420p" : "yuva420p";
        if (settings.bitrate <= 0) {
            av_dict_set(&options, "crf", crf.empty() ? "30" : crf.c_str(), 0);
            av_dict_set(&options, "b", "0", 0);
        }
        av_dict_set(&options, "row-mt", "1", 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
    } else if (codecName == "libvpx") {
        pixelFormat = "yuva420p";
        // VP8 always gets a crf, and b=4M as well when no bitrate is given.
        av_dict_set(&options, "crf", crf.empty() ? "10" : crf.c_str(), 0);
        if (settings.bitrate <= 0) av_dict_set(&options, "b", "4M", 0);
        av_dict_set(&options, "auto-alt-ref", "0", 0);
    } else if (codecName == "prores_ks") {
        const std::string profile = settings.profile.empty() ? "4444" : settings.profile;
        const bool alpha = profile == "4444" || profile == "4444xq";
        // Only the 4444 profiles carry alpha; any other profile, "hq" for one, gets 4:2:2 10-bit
        // without alpha.
        pixelFormat = alpha ? "yuva444p10le" : "yuv422p10le";
        av_dict_set(&options, "profile", profile.c_str(), 0);
    } else if (codecName == "ffv1") {
        // Lossless, with alpha and the input's depth.
        pixelFormat = deep ? "yuva444p16le" : "yuva444p";
        av_dict_set(&options, "level", "3", 0);
    }
    if (settings.bitrate > 0) av_dict_set(&options, "b", std::to_string(settings.bitrate).c_str(), 0);
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName.c_str());
    if (!codec) {
        av_dict_free(&options);
        error = "cannot write '" + path + "': no " + codecName + " encoder in this build of the libraries";
        return false;
    }
    // 4:2:0 needs even sizes, so each side is rounded up: 1919x1080 becomes 1920x1080 and sets
    // `odd`.
    const int paddedWidth = (width + 1) / 2 * 2, paddedHeight = (height + 1) / 2 * 2;
    const bool odd = paddedWidth != width || paddedHeight != height;
    s.encoder = avcodec_alloc_context3(codec);
    AVCodecContext* e = s.encoder;
    e->width = paddedWidth;
    e->height = paddedHeight;
    e->pix_fmt = av_get_pix_fmt(pixelFormat.c_str());
    // Frames at a constant rate are counted; frames with their own times are placed in
    // steps of 1/90000 s (mpeg's clock), which every container here keeps.
    s.vfr = settings.vfr;
    // At a constant rate the time base is one frame: 30000/1001 fps gives 1001/30000, so pts goes
    // up by 1 per frame.
    s.timeBase = settings.vfr ? AVRational{1, 90000}
                              : AVRational{static_cast<int>(settings.fps.den), static_cast<int>(settings.fps.num)};
    e->time_base = s.timeBase;
    e->framerate = AVRational{static_cast<int>(settings.fps.num), static_cast<int>(settings.fps.den)};
    const AVRational sar{static_cast<int>(settings.sar.num), static_cast<int>(settings.sar.den)};
    e->sample_aspect_ratio = settings.sar.valid() ? sar : AVRational{1, 1};
    const ColourTags& c = settings.colours;
    e->colorspace = static_cast<AVColorSpace>(av_color_space_from_name(c.space.c_str()));
    e->color_primaries = static_cast<AVColorPrimaries>(av_color_primaries_from_name(c.primaries.c_str()));
    e->color_trc = static_cast<AVColorTransferCharacteristic>(av_color_transfer_from_name(c.transfer.c_str()));
    // "pc" selects full range; any other value selects limited (tv) range.
    e->color_range = c.range == "pc" ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (s.fmt->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Interlaced input stays interlaced: its fields are coded as fields, in their order.
    const FileFacts& facts = settings.facts;
    if (facts.interlaced()) {
        e->field_order = static_cast<AVFieldOrder>(facts.fieldOrder);
        e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        s.interlaced = true;
        // TT and TB have the top field first.
        s.topFirst = facts.fieldOrder == AV_FIELD_TT || facts.fieldOrder == AV_FIELD_TB;
    } else {
        e->field_order = AV_FIELD_PROGRESSIVE;
    }
    // avcodec_open2 takes the options it uses out of the dictionary; what is left over is freed
    // just after.
    ret = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (ret < 0) {
        error = "cannot write '" + path + "': the " + codecName + " encoder refused its settings: " + avErrorText(ret) +
                " " + messageTail(takeMediaErrors(), 1);
        return false;
    }
    s.stream = avformat_new_stream(s.fmt, nullptr);
    // The stream takes its parameters from the opened encoder, so extradata and the pixel format
    // set at open go into the file.
    avcodec_parameters_from_context(s.stream->codecpar, e);
    s.stream->time_base = e->time_base;
    s.stream->avg_frame_rate = e->framerate;
    s.stream->r_frame_rate = e->framerate;
    s.stream->sample_aspect_ratio = e->sample_aspect_ratio;
    // Outside mkv, libx265 output gets the 'hvc1' codec tag.
    if (codecName == "libx265" && container != ".mkv") s.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    // HDR mastering and light levels, the timecode (a timecode track in mov) and the tags.
    if (!facts.mastering.empty())
        if (uint8_t* d = av_stream_new_side_data(s.stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, facts.mastering.size()))
            std::memcpy(d, facts.mastering.data(), facts.mastering.size());
    if (!facts.lightLevel.empty())
        if (uint8_t* d = av_stream_new_side_data(s.stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, facts.lightLevel.size()))
            std::memcpy(d, facts.lightLevel.data(), facts.lightLevel.size());
    if (!facts.timecode.empty()) av_dict_set(&s.stream->metadata, "timecode", facts.timecode.c_str(), 0);
    if (!facts.language.empty()) av_dict_set(&s.stream->metadata, "language", facts.language.c_str(), 0);
    if (!facts.title.empty()) av_dict_set(&s.stream->metadata, "title", facts.title.c_str(), 0);

    // The sound joins the picture in this file: its streams go in before the header.
    if (!settings.audioFrom.empty() && !s.sound.open(settings, container, s.fmt, error)) return false;

    // Standard output is opened as "pipe:1"; everything else is opened at the path as given.
    ret = avio_open(&s.fmt->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        error = "cannot write '" + path + "': " + avErrorText(ret);
        return false;
    }
    AVDictionary* muxOptions = nullptr;
    // mp4 and mov on a pipe are written as fragments, each complete as it goes out.
    if (pipe && (mp4 || container == ".mov"))
        av_dict_set(&muxOptions, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    else if (mp4)
        av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    ret = avformat_write_header(s.fmt, &muxOptions);
    av_dict_free(&muxOptions);
    if (ret < 0) {
        error = "cannot write '" + path + "': " + avErrorText(ret);
        return false;
    }
    // close() writes a trailer only when this is set.
    s.headerWritten = true;

    // RGB to YUV with the chosen matrix and range, and the same tags on the frames (some
    // encoders, ProRes, take them only from there). An odd size is padded by a transparent
    // column or row at the right or bottom.
    const std::string pad = odd ? "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=black@0," : "";
    // For example, with matrix bt709, range tv and yuv420p, the chain runs pad (only for odd
    // sizes), scale to the bt709 limited-range matrix with area scaling, format=yuv420p, then
    // setparams with the same colour tags.
    const std::string filters = pad + "scale=out_color_matrix=" + c.matrix + ":out_range=" + c.range +
                                ":flags=accurate_rnd+area,format=" + pixelFormat + ",setparams=colorspace=" + c.space +
                                ":color_primaries=" + c.primaries + ":color_trc=" + c.transfer + ":range=" + c.range;
    // The source takes RGBA64 frames of the unpadded size, timed in the writer's time base.
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=" + std::to_string(static_cast<int>(AV_PIX_FMT_RGBA64)) +
                             ":time_base=" + rationalText(s.timeBase) +
                             ":pixel_aspect=" + rationalText(e->sample_aspect_ratio);
    if (!buildGraph(args, filters, s.graph, s.source, s.sink, error)) {
        error = "cannot write '" + path + "': " + error;
        return false;
    }
    // Frames converted on the GPU already are 4:2:0 planes: only the tags go on them.
    takesPlanar_ = pixelFormat == "yuv420p" && !odd;
    if (takesPlanar_) {
        const std::string planarArgs = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                                       ":pix_fmt=" + std::to_string(static_cast<int>(AV_PIX_FMT_YUV420P)) +
                                       ":time_base=" + rationalText(s.timeBase) +
                                       ":pixel_aspect=" + rationalText(e->sample_aspect_ratio);
        const std::string tags = "setparams=colorspace=" + c.space + ":color_primaries=" + c.primaries +
                                 ":color_trc=" + c.transfer + ":range=" + c.range;
        if (!buildGraph(planarArgs, tags, s.planarGraph, s.planarSource, s.planarSink, error)) {
            error = "cannot write '" + path + "': " + error;
            return false;
        }
    }
    queue_ = std::make_unique<FrameQueue<RgbaFrame>>(3);
    thread_ = std::thread([this] { encodeLoop(); });
    return true;
}

// Only the first message is kept. It always returns false so callers can write `return fail(...)`.
// The lock is there because write() reads the state from another thread.
bool MediaWriter::fail(const std::string& message) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (!failed_) error_ = "cannot write the video '" + path_ + "': " + message;
    failed_ = true;
    return false;
}

void MediaWriter::encodeLoop() {
    State& s = *state_;
    AVPacket* packet = av_packet_alloc();
    AVFrame* filtered = av_frame_alloc();
    auto receivePackets = [&]() {
        for (;;) {
            const int r = avcodec_receive_packet(s.encoder, packet);
            // EAGAIN (wants more input) and EOF (flushed) are the normal ends of a round.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("the encoder failed: " + avErrorText(r));
            // Packets go from the encoder's time base to the stream's, which the muxer may have
            // changed when it wrote the header.
            av_packet_rescale_ts(packet, s.encoder->time_base, s.stream->time_base);
            packet->stream_index = s.stream->index;
            // For example, dts 90 in a 1/30 time base is 3.0 s, so sound is written up to 3.5 s.
            const double time = packet->dts != AV_NOPTS_VALUE ? packet->dts * av_q2d(s.stream->time_base) : 0.0;
            const int w = av_interleaved_write_frame(s.fmt, packet);
            if (w < 0) return fail(avErrorText(w) + " (is the disk full?)");
            ++packets_;
            // The sound goes in as the picture does, a little ahead of it.
            std::string soundError;
            if (!s.sound.writeUntil(time + 0.5, soundError)) return fail(soundError);
        }
    };
    auto encodeFiltered = [&](AVFilterContext* sink) {
        for (;;) {
            const int r = av_buffersink_get_frame(sink, filtered);
            if (r < 0) return true;
            // Every frame that reaches the encoder is marked interlaced with the file's field
            // order.
            if (s.interlaced) {
                filtered->interlaced_frame = 1;
                filtered->top_field_first = s.topFirst ? 1 : 0;
            }
            const int sent = avcodec_send_frame(s.encoder, filtered);
            // `filtered` is emptied so the next frame from the sink can reuse it.
            av_frame_unref(filtered);
            if (sent < 0) return fail("the encoder refused a frame: " + avErrorText(sent));
            if (!receivePackets()) return false;
        }
    };
    bool ok = true, usedRgba = false, usedPlanar = false;
    Clock::time_point t0 = Clock::now();
    RgbaFrame frame;
    for (;;) {
        clock_.busy += since(t0);
        t0 = Clock::now();
        // pop fails once the queue is closed and empty, or aborted.
        const bool got = queue_->pop(frame);
        clock_.waiting += since(t0);
        t0 = Clock::now();
        if (!got) break;
        // After a failure, frames are still taken off the queue and dropped, so the loop goes on
        // until the queue is closed or aborted.
        if (!ok) continue;
        const double time = frame.time;
        AVFrame* f = frame.release();
        if (s.vfr) {
            // Times are counted in 1/90000 s, and each pts is at least one above the last. For
            // example, times 0.0 and 0.00001 give 0 and 1; had the second rounded to 0 it would
            // still become 1.
            const int64_t pts = std::llround(time / av_q2d(s.timeBase));
            f->pts = s.index > 0 ? std::max(pts, s.index) : pts;
            s.index = f->pts + 1;
        } else {
            // At a constant rate the pts is the frame's number, whatever its time.
            f->pts = s.index++;
        }
        const bool planar = f->format == AV_PIX_FMT_YUV420P && s.planarGraph;
        usedRgba = usedRgba || !planar;
        usedPlanar = usedPlanar || planar;
        // Only frames that are YUV420P go to the planar graph, and only when that graph exists;
        // all others go to the RGBA graph.
        const int r = av_buffersrc_add_frame_flags(planar ? s.planarSource : s.source, f, 0);
        av_frame_free(&f);
        if (r < 0) ok = fail("the filters refused a frame: " + avErrorText(r));
        else ok = encodeFiltered(planar ? s.planarSink : s.sink);
    }
    // The end runs in order: each graph that got frames receives a null frame (EOF) and has its
    // last frames encoded, then the encoder is flushed with a null frame, then the sound is
    // finished.
    if (ok) {
        if (usedRgba)
            ok = av_buffersrc_add_frame_flags(s.source, nullptr, 0) >= 0 ? encodeFiltered(s.sink) : fail("the filters failed");
        if (ok && usedPlanar)
            ok = av_buffersrc_add_frame_flags(s.planarSource, nullptr, 0) >= 0 ? encodeFiltered(s.planarSink)
                                                                               : fail("the filters failed");
        if (ok) {
            avcodec_send_frame(s.encoder, nullptr);
            ok = receivePackets();
        }
        std::string soundError;
        if (ok && !s.sound.finish(soundError)) ok = fail(soundError);
    }
    clock_.busy += since(t0);
    av_frame_free(&filtered);
    av_packet_free(&packet);
}

// After a failure the first recorded message is returned at once and the frame is not queued.
bool MediaWriter::write(RgbaFrame&& frame, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        if (failed_) {
            error = error_;
            return false;
        }
    }
    // A push fails once the encode thread's queue has been closed or aborted.
    if (!queue_->push(std::move(frame))) {
        error = "cannot write the video '" + path_ + "': the encoder stopped";
        return false;
    }
    return true;
}

// Closing the queue lets the encode thread finish the frames already queued and flush. The join
// has to come before the trailer, because the trailer needs every packet written. A writer that
// never opened returns true.
bool MediaWriter::close(std::string& error) {
    if (!state_ || !queue_) return true;
    queue_->close();
    if (thread_.joinable()) thread_.join();
    State& s = *state_;
    if (!failed_ && s.headerWritten) {
        const int r = av_write_trailer(s.fmt);
        if (r < 0) fail("cannot finish the file: " + avErrorText(r) + " (is the disk full?)");
    }
    if (s.fmt && s.fmt->pb) {
        // Flushing first makes write errors held back by buffering show up in pb->error before the
        // file is closed.
        avio_flush(s.fmt->pb);
        if (!failed_ && s.fmt->pb->error < 0) fail(avErrorText(s.fmt->pb->error) + " (is the disk full?)");
        const int r = avio_closep(&s.fmt->pb);
        if (!failed_ && r < 0) fail(avErrorText(r) + " (is the disk full?)");
    }
    state_.reset();
    // Library messages left over from this file are thrown away so they do not reach later
    // messages.
    takeMediaErrors();
    if (failed_) {
        error = error_;
        return false;
    }
    return true;
}

// Aborts instead of closing, so the encode thread stops without flushing, and no trailer is
// written; the destructor takes this path for a writer that was never closed.
void MediaWriter::abandon() {
    if (queue_) queue_->abort();
    if (thread_.joinable()) thread_.join();
    state_.reset();
}

}  // namespace fxrender
