/*
 * Gathers the video helpers: file-name tests, error-message trimming, frame-rate parsing,
 * pixel-format depth and colour-tag choice, plus two writers. writeJpeg encodes one image
 * in-process with libavcodec and swscale, and writes the packet with stdio. VideoWriter runs the
 * ffmpeg program as a child, feeding it raw 16-bit little-endian RGBA on stdin. Calls go open,
 * then write for each frame, then close, which also counts the file's packets with ffprobe;
 * abandon replaces close after a failure. The encoder lists and pixel-format answers of ffmpeg are
 * cached in function statics for the life of the process.
 */
#include "video.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "media.h"
#include "params.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace fxrender {
namespace {

// The encoders or decoders of this ffmpeg build ("ffmpeg -encoders" / "-decoders"), read once each.
bool hasCodec(const std::string& ffmpeg, const std::string& kind, const std::string& name) {
    // Slot 0 holds the encoder list and slot 1 the decoder list; any kind other than "-encoders"
    // maps to slot 1.
    static std::string lists[2];
    static bool read[2] = {false, false};
    const int which = kind == "-encoders" ? 0 : 1;
    if (!read[which]) {
        // The flag is set before ffmpeg runs, so a failed run is not retried: its empty list makes
        // every later lookup answer false.
        read[which] = true;
        std::string errors;
        runCapture({ffmpeg, "-hide_banner", kind}, lists[which], errors);
    }
    std::istringstream lines(lists[which]);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string flags, codec;
        // Only a line whose second word is exactly the name counts, so "libx264" does not match
        // "libx264rgb".
        if (words >> flags >> codec && codec == name) return true;
    }
    return false;
}

bool hasEncoder(const std::string& ffmpeg, const std::string& name) { return hasCodec(ffmpeg, "-encoders", name); }

// Whether an encoder of this ffmpeg build takes a pixel format ("ffmpeg -h encoder=NAME").
bool encoderTakes(const std::string& ffmpeg, const std::string& encoder, const std::string& format) {
    // Keyed by encoder name. An encoder this ffmpeg lacks is never asked about and caches "", so
    // it takes no format.
    static std::map<std::string, std::string> formats;
    if (!formats.count(encoder)) {
        std::string text, errors;
        if (hasEncoder(ffmpeg, encoder)) runCapture({ffmpeg, "-hide_banner", "-h", "encoder=" + encoder}, text, errors);
        const size_t at = text.find("Supported pixel formats:");
        // Keeps only the "Supported pixel formats:" line, plus a trailing space, so every name has
        // a space on both sides: " yuv420p10le " then matches, but " yuv420p " is not found inside
        // "yuv420p10le".
        formats[encoder] = at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at) + " ";
    }
    return formats[encoder].find(" " + format + " ") != std::string::npos;
}

// The encoder of 10-bit mp4 video: libx264, else libx265; "" when neither takes it.
std::string tenBitMp4Encoder(const std::string& ffmpeg) {
    // The order gives libx264 precedence when both encoders take 10-bit 4:2:0.
    for (const char* encoder : {"libx264", "libx265"})
        if (encoderTakes(ffmpeg, encoder, "yuv420p10le")) return encoder;
    return {};
}

}  // namespace

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash: "clips.v2/take" gives "", and "a/b.tar.MP4" gives
    // ".mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The last few lines of a child's error output, for messages.
std::string messageTail(const std::string& text, size_t lines) {
    size_t pos = text.size();
    size_t count = 0;
    // Walks back from the end, one newline per counted line. "a\nb\nc\n" with 3 lines gives "b c
    // ", because the final newline is one of the three.
    while (pos > 0 && count < lines) {
        pos = text.find_last_of('\n', pos - 1);
        if (pos == std::string::npos) {
            pos = 0;
            break;
        }
        ++count;
    }
    std::string out = text.substr(pos == 0 ? 0 : pos + 1);
    for (char& c : out)
        if (c == '\n') c = ' ';
    return out.empty() ? std::string("no message") : out;
}

std::string ffmpegMissingMessage(const std::string& program, const std::string& purpose) {
    return "the '" + program + "' program is needed " + purpose +
           " but was not found on PATH: install ffmpeg, e.g. apt-get install ffmpeg";
}

bool isJpegName(const std::string& path) {
    const std::string ext = extensionOf(path);
    return ext == ".jpg" || ext == ".jpeg";
}

bool writeJpeg(const std::string& path, const FloatImage& premultiplied, std::string& error) {
    const std::string what = "cannot write the JPEG '" + path + "': ";
    const int width = premultiplied.width, height = premultiplied.height;
    // Over black, 16 bits a component, converted to full-range 4:4:4 and encoded at quality 2
    // of 31 (ffmpeg's -q:v 2).
    std::vector<uint16_t> rgba(premultiplied.rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) {
        // Alpha is forced to 1, and the colour is clamped to 0..1. Premultiplied colour is already
        // that colour over black, so no division is needed: 0.5 becomes lround(32767.5) = 32768.
        const float v = i % 4 == 3 ? 1.0f : std::min(1.0f, std::max(0.0f, premultiplied.rgba[i]));
        rgba[i] = static_cast<uint16_t>(std::lround(v * 65535.0f));
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        error = what + "this build of libavcodec has no JPEG encoder";
        return false;
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* convert = nullptr;
    // The members are references, so the destructor frees what the pointers hold at scope exit.
    // This includes the convert context assigned later and covers every early return.
    struct Release {
        AVCodecContext*& encoder;
        AVFrame*& frame;
        AVPacket*& packet;
        SwsContext*& convert;
        ~Release() {
            sws_freeContext(convert);
            av_packet_free(&packet);
            av_frame_free(&frame);
            avcodec_free_context(&encoder);
        }
    } release{encoder, frame, packet, convert};
    if (!encoder || !frame || !packet) {
        error = what + "out of memory";
        return false;
    }
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUVJ444P;
    encoder->color_range = AVCOL_RANGE_JPEG;
    // An encoder will not open without a time base. One frame is encoded, so the value chosen does
    // not matter.
    encoder->time_base = AVRational{1, 25};
    // QSCALE makes the encoder use the fixed quantiser in global_quality. FF_QP2LAMBDA turns
    // qscale 2 into lambda units, and the frame carries the same value.
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = 2 * FF_QP2LAMBDA;
    frame->format = AV_PIX_FMT_YUVJ444P;
    frame->width = width;
    frame->height = height;
    frame->quality = encoder->global_quality;
    int code = avcodec_open2(encoder, codec, nullptr);
    // The picture buffer is allocated only after the encoder opened. Alignment 0 lets libavutil
    // choose.
    if (code >= 0) code = av_frame_get_buffer(frame, 0);
    if (code < 0) {
        error = what + avErrorText(code);
        return false;
    }
    // Planes of YUVJ444P are those of YUV444P at full range, which swscale is told directly.
    convert = sws_getContext(width, height, AV_PIX_FMT_RGBA64LE, width, height, AV_PIX_FMT_YUV444P,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // BT.601 coefficients on both sides, with range flags 1 (full) for RGB in and YUV out.
    // Brightness is 0, and contrast and saturation are 1.0 in 16.16 fixed point.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    if (!convert || sws_setColorspaceDetails(convert, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16) < 0) {
        error = what + "cannot convert the picture to YUV";
        return false;
    }
    const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(rgba.data())};
    // 8 bytes a pixel: four channels of 16 bits.
    const int stride[1] = {width * 8};
    sws_scale(convert, source, stride, 0, height, frame->data, frame->linesize);
    // Sending null after the frame drains the encoder, so the first packet received is the whole
    // JPEG.
    code = avcodec_send_frame(encoder, frame);
    if (code >= 0) code = avcodec_send_frame(encoder, nullptr);
    if (code >= 0) code = avcodec_receive_packet(encoder, packet);
    if (code < 0) {
        error = what + avErrorText(code);
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = what + std::strerror(errno);
        return false;
    }
    const bool written =
        std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) == static_cast<size_t>(packet->size);
    // fwrite's errno is saved before fclose can overwrite it. The message reports fwrite's error
    // when the write was short, else fclose's.
    const int savedErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = what + (written ? std::strerror(errno) : std::strerror(savedErrno));
        return false;
    }
    return true;
}

bool isVideoExtension(const std::string& path) {
    const std::string ext = extensionOf(path);
    return ext == ".mp4" || ext == ".webm" || ext == ".mov" || ext == ".mkv" || ext == ".gif";
}

std::string Rate::text() const {
    // Whole rates print without a denominator: 25/1 prints "25", 30000/1001 prints "30000/1001".
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

bool parseRate(const std::string& text, Rate& rate) {
    long num = 0, den = 1;
    const size_t slash = text.find('/');
    auto whole = [](const std::string& t, long& v) {
        // At most 12 digits and no sign, space or exponent, so atol's value fits a 64-bit long and
        // "-5" or "+5" is rejected.
        if (t.empty() || t.size() > 12) return false;
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = std::atol(t.c_str());
        return true;
    };
    if (slash != std::string::npos) {
        if (!whole(text.substr(0, slash), num) || !whole(text.substr(slash + 1), den)) return false;
    } else {
        const size_t dot = text.find('.');
        const std::string intPart = text.substr(0, dot);
        const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
        // Up to six fraction digits. "." alone is rejected, while ".5" and "5." are accepted.
        if (fraction.size() > 6 || (!intPart.empty() && !whole(intPart, num)) || (intPart.empty() && fraction.empty()))
            return false;
        long f = 0;
        if (!fraction.empty() && !whole(fraction, f)) return false;
        // Scales by ten per fraction digit: "29.97" gives 29→2900/100, plus 97 gives 2997/100;
        // ".5" gives 5/10.
        for (size_t i = 0; i < fraction.size(); ++i) {
            num *= 10;
            den *= 10;
        }
        num += f;
    }
    // Zero is rejected here: "0", "0.0" and "60/0" all fail.
    if (num <= 0 || den <= 0) return false;
    long a = num, b = den;
    // Euclid's gcd reduces the fraction: "60000/2002" becomes 30000/1001 and "25.0" (250/10)
    // becomes 25/1.
    while (b) {
        const long t = a % b;
        a = b;
        b = t;
    }
    rate.num = num / a;
    rate.den = den / a;
    return true;
}

VideoProbe probeVideo(const std::string& path) { return probeMedia(path); }

bool VideoProbe::variableRate() const {
    // Rates within 0.5 % are the same rate told two ways (a rounded time base).
    // A time base for a nominal rate (mpegts, screen recordings) says the frames come when they come.
    if (timeBaseRate) return true;
    // With nominal 30/1 and average 30000/1001 the ratio is about 0.999, constant; with an average
    // of 25 it is 0.833, variable. A missing rate on either side means constant.
    return fps.valid() && averageFps.valid() && std::fabs(averageFps.value() / fps.value() - 1.0) > 0.005;
}

// A variable rate is rendered at its nominal (top) rate, each frame shown for its own
// time, as ffmpeg does; only a time base told as a rate falls back to the average.
Rate VideoProbe::renderRate() const { return timeBaseRate ? averageFps : fps; }

int bitsOfPixelFormat(const std::string& format) {
    // The depth follows the layout: "yuv420p10le", "gray12be", "p010le", "rgb48le", "rgba64be".
    for (const char* sixteen : {"48", "64", "p16", "16le", "16be", "f32", "gbrpf"})
        if (format.find(sixteen) != std::string::npos) return 16;
    for (const char* twelve : {"12le", "12be", "p012"})
        if (format.find(twelve) != std::string::npos) return 12;
    for (const char* ten : {"10le", "10be", "p010", "x2rgb10", "x2bgr10", "v210", "y210"})
        if (format.find(ten) != std::string::npos) return 10;
    for (const char* nine : {"9le", "9be"})
        if (format.find(nine) != std::string::npos) return 9;
    return 8;
}

double videoEndTime(const std::string& path) { return mediaVideoEndTime(path); }

long framesAtRate(double seconds, const Rate& rate) {
    // The negated test also rejects NaN. 10 s at 30000/1001 gives lround(299.7) = 300 frames.
    if (!(seconds > 0.0) || !rate.valid()) return 0;
    return std::lround(seconds * rate.value());
}

bool standardColours(const std::string& name, ColourTags& tags) {
    // The fields go in ColourTags order: matrix, range, space, primaries, transfer. A bt601 name
    // gets the smpte170m tags.
    if (name == "bt709")
        tags = {"bt709", "tv", "bt709", "bt709", "bt709"};
    else if (name == "bt601")
        tags = {"bt601", "tv", "smpte170m", "smpte170m", "smpte170m"};
    else if (name == "bt2020")
        tags = {"bt2020", "tv", "bt2020nc", "bt2020", "bt2020-10"};
    else
        return false;
    return true;
}

ColourTags defaultColours(int height) {
    ColourTags tags;
    // The boundary is inclusive: 720 lines get BT.709 and 576 get BT.601.
    standardColours(height >= 720 ? "bt709" : "bt601", tags);
    return tags;
}

ColourTags coloursOf(const VideoProbe& probe) {
    ColourTags tags = defaultColours(probe.height);
    // The range of YUV video: its tag, else full for the "J" formats (yuvj420p), else
    // limited. RGB video has none; its YUV output gets the default.
    const std::string& format = probe.pixelFormat;
    // An empty format counts as YUV, as do nv12-style, gray and p010-style names. Other formats,
    // such as gbrp or rgb24, keep the default range whatever the file says.
    const bool yuv = format.empty() || format.compare(0, 3, "yuv") == 0 || format.compare(0, 2, "nv") == 0 ||
                     format.compare(0, 4, "gray") == 0 || format.compare(0, 1, "p") == 0;
    std::string range;
    if (probe.colorRange == "pc" || probe.colorRange == "tv")
        range = probe.colorRange;
    else if (format.compare(0, 4, "yuvj") == 0)
        range = "pc";
    const std::string& space = probe.colorSpace;
    std::string standard;
    if (space == "bt709")
        standard = "bt709";
    else if (space == "smpte170m" || space == "bt470bg")
        standard = "bt601";
    else if (space == "bt2020nc" || space == "bt2020c")
        standard = "bt2020";
    // A known space brings its whole standard; smpte240m and fcc change only the matrix and keep
    // the height's default tags.
    if (!standard.empty())
        standardColours(standard, tags);
    else if (space == "smpte240m" || space == "fcc")
        tags.matrix = space;
    if (yuv && !range.empty()) tags.range = range;
    // For a space outside these standards, the result is the height's default with only the range
    // adjusted. A 1080-line file tagged bt470bg and pc gets the bt601 tags, range pc, and space
    // "bt470bg" from the next line.
    if (standard.empty() && tags.matrix != space) return tags;  // untagged, RGB or unknown: the default matrix
    tags.space = space;
    if (!probe.colorPrimaries.empty()) tags.primaries = probe.colorPrimaries;
    if (!probe.colorTransfer.empty()) tags.transfer = probe.colorTransfer;
    return tags;
}

// ---- writer ------------------------------------------------------------------------------

bool VideoWriter::keepsAlpha(const std::string& path) {
    const std::string ext = extensionOf(path);
    // Only these two containers take frames with alpha; every other extension gets frames
    // flattened over black in write.
    return ext == ".webm" || ext == ".mov";
}

bool VideoWriter::takesAudio(const std::string& path) { return extensionOf(path) != ".gif"; }

// MediaWriter's answer comes first for the containers it writes; the branches below apply only to
// the others. A 16-bit .mov gives 10.
int VideoWriter::keptDepth(const std::string& path, int depth) {
    const std::string ext = extensionOf(path);
    if (depth <= 8) return depth;
    if (MediaWriter::canWrite(ext)) return MediaWriter::keptDepth(ext, depth);
    if (ext == ".mov") return std::min(depth, 10);
    if (ext == ".mp4") {
        const std::string ffmpeg = findExecutable("ffmpeg");
        // mp4 keeps 10 bits only when ffmpeg is on PATH and one of its encoders takes yuv420p10le.
        return !ffmpeg.empty() && !tenBitMp4Encoder(ffmpeg).empty() ? std::min(depth, 10) : 8;
    }
    return 8;
}

bool VideoWriter::open(const std::string& path, int width, int height, const WriterSettings& settings,
                       std::string& error) {
    // Every open resets the path, size and frame count, so close compares only this file's frames.
    path_ = path;
    width_ = width;
    height_ = height;
    written_ = 0;
    alpha_ = keepsAlpha(path);
    const std::string ffmpeg = findExecutable("ffmpeg");
    if (ffmpeg.empty()) {
        error = ffmpegMissingMessage("ffmpeg", "to write the video '" + path + "'");
        return false;
    }
    const std::string ext = extensionOf(path);
    // Raw rgba64le frames arrive on stdin ("-") at the chosen rate. The size given here must match
    // every frame that write sends.
    std::vector<std::string> args = {ffmpeg,
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgba64le",
                                     "-s",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-framerate",
                                     settings.fps.text(),
                                     "-i",
                                     "-"};
    // Only GIF comes here (MediaWriter writes the other containers, with their sound).
    args.insert(args.end(), {"-map", "0:v:0"});

    // RGB to YUV with the chosen matrix and range, and the same tags on the file.
    const ColourTags& c = settings.colours;
    const bool odd = (width % 2) != 0 || (height % 2) != 0;
    // yuv420p needs even sizes: 641x361 is padded to 642x362, with the extra column and row
    // transparent black at the right and bottom, before scaling.
    const std::string pad = odd ? "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=black@0," : "";
    // Builds one filter chain (pad, matrix and range conversion, pixel format, frame tags) and
    // repeats the same tags as output options.
    auto yuv = [&](const std::string& format) {
        args.insert(args.end(), {"-vf",
                                 pad + "scale=out_color_matrix=" + c.matrix + ":out_range=" + c.range +
                                     ":flags=accurate_rnd+area,format=" + format +
                                     // Tags on the frames too: some encoders (ProRes)
                                     // take them only from there.
                                     ",setparams=colorspace=" + c.space + ":color_primaries=" + c.primaries +
                                     ":color_trc=" + c.transfer + ":range=" + c.range,
                                 "-colorspace", c.space, "-color_primaries", c.primaries, "-color_trc", c.transfer,
                                 "-color_range", c.range});
    };

    if (ext == ".mp4") {
        // 10 bits are used only when the frames carry more than 8 and some encoder takes
        // yuv420p10le. Otherwise the output is 8-bit yuv420p with libx264, or with mpeg4 at q 2
        // when libx264 is absent.
        const std::string tenBit = settings.depth > 8 ? tenBitMp4Encoder(ffmpeg) : std::string();
        yuv(tenBit.empty() ? "yuv420p" : "yuv420p10le");
        if (tenBit == "libx265")
            args.insert(args.end(), {"-c:v", "libx265", "-preset", "medium", "-crf", "18", "-tag:v", "hvc1",
                                     "-x265-params", "log-level=error"});
        else if (!tenBit.empty() || hasEncoder(ffmpeg, "libx264"))
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18"});
        else
            args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "2"});
        // faststart moves the index to the front of the file once encoding ends.
        args.insert(args.end(), {"-movflags", "+faststart"});
    } else if (ext == ".webm") {
        yuv("yuva420p");
        if (hasEncoder(ffmpeg, "libvpx-vp9")) {
            // VP9 at constant quality (crf 30 with bitrate 0); VP8 is the fallback.
            args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-row-mt", "1", "-deadline",
                                     "good", "-cpu-used", "4"});
        } else if (hasEncoder(ffmpeg, "libvpx")) {
            args.insert(args.end(), {"-c:v", "libvpx", "-crf", "10", "-b:v", "4M", "-auto-alt-ref", "0"});
        } else {
            error = "cannot write '" + path + "': this ffmpeg has no VP9 or VP8 encoder; use .mp4 or .mov";
            return false;
        }
    } else if (ext == ".mov") {
        // 10-bit 4:4:4 with alpha, which ProRes 4444 takes.
        yuv("yuva444p10le");
        args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", "4444"});
    } else if (ext == ".gif") {
        // GIF bypasses the yuv chain, so it gets no padding or colour tags. The split feeds the
        // frames both to palettegen and to paletteuse.
        args.insert(args.end(), {"-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse"});
    } else {
        error = "cannot write '" + path + "': unknown video type (use .mp4, .webm, .mov or .gif)";
        return false;
    }
    // The "file:" prefix makes ffmpeg read the name as a plain path even when it contains a colon.
    args.push_back("file:" + path);
    return process_.start(args, ChildProcess::Pipe::Stdin, error);
}

// The frame is taken by value, so the conversion below changes a copy and not the caller's image.
bool VideoWriter::write(FloatImage frame, std::string& error) {
    if (frame.width != width_ || frame.height != height_) {
        error = "internal error: frame size changed while writing '" + path_ + "'";
        return false;
    }
    // Containers with alpha get straight alpha; the others get the picture over black.
    if (alpha_)
        unpremultiply(frame);
    else
        flattenOverBlack(frame);
    // 16 bits little-endian per component, as rgba64le expects: 0.5 gives 32768, written as 0x00
    // then 0x80. The buffer is reused across frames.
    buffer_.resize(frame.rgba.size() * 2);
    for (size_t i = 0; i < frame.rgba.size(); ++i) {
        const long v = std::lround(std::min(1.0f, std::max(0.0f, frame.rgba[i])) * 65535.0f);
        buffer_[2 * i] = static_cast<uint8_t>(v & 0xff);
        buffer_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (!process_.write(buffer_.data(), buffer_.size())) {
        // ffmpeg is finished first, then the tail of its error output goes into the message.
        process_.finish();
        error = "cannot write the video '" + path_ + "': ffmpeg stopped: " + messageTail(process_.errorText());
        return false;
    }
    // A frame is counted only after all its bytes were written; close compares this count with the
    // file.
    ++written_;
    return true;
}

void VideoWriter::abandon() {
    // Terminating the child leaves an unfinished file behind.
    if (process_.running()) process_.terminate();
}

bool VideoWriter::close(std::string& error) {
    // Without a running child there is nothing to finish.
    if (!process_.running()) return true;
    const int code = process_.finish();
    // ffmpeg answers 0 even when it could not write the end of the file (a full disk):
    // what it reports at the error level fails the video, and the file must hold every frame.
    const std::string reported = process_.errorText();
    // Either a nonzero exit or any text at the error level fails the file.
    if (code != 0 || !reported.empty()) {
        error = "cannot write the video '" + path_ + "': ffmpeg failed" +
                (code != 0 ? " (exit code " + std::to_string(code) + ")" : std::string()) + ": " +
                messageTail(reported);
        return false;
    }
    if (extensionOf(path_) == ".gif") return true;  // GIF frames may be merged by the encoder
    const std::string ffprobe = findExecutable("ffprobe");
    // Without ffprobe the frame count cannot be checked, and the file is accepted.
    if (ffprobe.empty()) return true;
    std::string output, errors;
    runCapture({ffprobe, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1", "file:" + path_},
               output, errors);
    // Output that is not a number reads as 0. With 300 frames written and 287 packets found, the
    // message says "holds 287 of the 300".
    const long frames = std::atol(output.c_str());
    if (frames != written_) {
        error = "cannot write the video '" + path_ + "': the file holds " + std::to_string(frames) + " of the " +
                std::to_string(written_) + " frames written (is the disk full?)";
        return false;
    }
    return true;
}

}  // namespace fxrender
