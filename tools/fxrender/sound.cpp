/*
 * Copies or re-encodes the sound of an input file into the output being written, and separately
 * decodes a file's sound to mono float samples. SoundTracks::open picks the audio streams. For
 * each one it either arranges to copy packets as they are, when soundEncoderFor finds the
 * container holds the codec, or sets up a decoder, resampler, sample FIFO and encoder. writeUntil
 * then reads input packets up to a given output time and hands them to the interleaving muxer, and
 * finish drains and flushes whatever remains. All tracks share one input, a time offset that puts
 * the output's 0 at the file's first timestamp plus the start, and an optional clip duration.
 * decodeAudio stands apart: it decodes the first audio stream from the file's beginning, resamples
 * it to mono at a given rate and cuts it to the requested span.
 */
#include "sound.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "interrupt.h"
#include "media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace fxrender {
namespace {

// What to do about a file whose sound cannot be read to the end.
const char* const kDamagedHint = " (-an leaves the sound out; --allow-short keeps what can be read)";

}  // namespace

// Returns an empty name when the container can hold the codec as it is, else the encoder to use.
// For example ".webm" with "aac" gives "libopus" if that encoder exists, else "libvorbis", and
// ".mp4" with "flac" gives "aac". ".mkv" and ".nut" always copy, and any container not named here
// gets "aac".
std::string soundEncoderFor(const std::string& container, const std::string& codec) {
    // Exact, case-sensitive match of the codec name against the list.
    auto among = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (codec == n) return true;
        return false;
    };
    if (container == ".mkv" || container == ".nut") return {};
    if (container == ".webm") {
        if (among({"opus", "vorbis"})) return {};
        return avcodec_find_encoder_by_name("libopus") ? "libopus" : "libvorbis";
    }
    // Any codec whose name begins with "pcm_" is also copied into .mov; compare at position 0 is
    // valid for names shorter than four characters.
    if (container == ".mov" && (among({"aac", "mp3", "alac", "ac3"}) || codec.compare(0, 4, "pcm_") == 0)) return {};
    if (container == ".mp4" && among({"aac", "mp3", "alac", "ac3", "eac3"})) return {};
    return "aac";
}

// One output audio stream. A copied track uses only in and out; a re-encoded one also owns the
// codec contexts, resampler, FIFO, frame and packet, each freed here.
struct SoundTracks::Track {
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    AVCodecContext* decoder = nullptr;  // null: the packets are copied
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool started = false;   // a packet or sample was kept
    bool done = false;      // past the end of the clip
    // Counted at the decoder's rate and compared against duration × rate in decoded.
    int64_t samplesIn = 0;  // samples of the input kept
    int64_t nextPts = 0;    // of the next frame encoded, in samples of the output
    ~Track() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (fifo) av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
    }
};

// State shared by all tracks. The input context is owned and closed here; the output context is
// only borrowed and is never closed here.
struct SoundTracks::State {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    std::vector<std::unique_ptr<Track>> tracks;
    std::string path;
    int64_t offset = 0;     // the input's time of the output's 0, in AV_TIME_BASE units
    double duration = 0.0;  // seconds kept, 0 = all
    // Starts far below any time so the first writeUntil call always reads.
    double readTo = -1e9;   // output time of the last packet read
    // Set on end of file and on any read error, even an ignored one.
    bool ended = false;
    bool damagedOk = false;
    AVPacket* packet = nullptr;
    ~State() {
        // The tracks and their codec contexts go before the input they were built from is closed.
        tracks.clear();
        av_packet_free(&packet);
        avformat_close_input(&in);
    }
};

SoundTracks::SoundTracks() = default;
SoundTracks::~SoundTracks() = default;

// False before open, after a failed open, and when open found no stream to keep.
bool SoundTracks::active() const { return state_ != nullptr; }

// Adds one output stream to `out` per kept input audio stream, which FFmpeg needs before the
// output header is written. Any failure drops the whole state, so active() turns false, and it
// returns false with `error` set.
bool SoundTracks::open(const WriterSettings& settings, const std::string& container, AVFormatContext* out,
                       std::string& error) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.out = out;
    s.path = settings.audioFrom;
    s.duration = settings.duration;
    s.damagedOk = settings.damagedAudioOk;
    // The "-an" hint is added unless the reason already mentions -an, as the missing-encoder
    // message does. After state_.reset() `s` no longer exists, so each use returns at once.
    auto failOpen = [&](const std::string& why) {
        error = "cannot read the sound of '" + settings.audioFrom + "': " + why;
        if (why.find("-an") == std::string::npos) error += " (-an leaves the sound out)";
        state_.reset();
        return false;
    };
    int ret = avformat_open_input(&s.in, mediaUrl(settings.audioFrom).c_str(), nullptr, nullptr);
    if (ret < 0) return failOpen(avErrorText(ret));
    ret = avformat_find_stream_info(s.in, nullptr);
    if (ret < 0) return failOpen(avErrorText(ret));
    // The output's 0 is the file's first timestamp plus -ss, as for the picture.
    s.offset =
        (s.in->start_time != AV_NOPTS_VALUE ? s.in->start_time : 0) + std::llround(settings.audioStart * AV_TIME_BASE);
    // Stream index -1 means the times are in AV_TIME_BASE units; with max_ts equal to the target,
    // it lands at or before the start. The result is not checked, but packets read from earlier
    // are still placed by their times.
    if (settings.audioStart > 0.0) avformat_seek_file(s.in, -1, INT64_MIN, s.offset, s.offset, 0);

    // Every stream is discarded first and only the chosen audio ones are turned back on.
    // audioStream counts audio streams only: 1 picks the second audio stream even if stream 0 is
    // video, and a negative value keeps them all.
    int audioIndex = 0;
    for (unsigned i = 0; i < s.in->nb_streams; ++i) {
        AVStream* st = s.in->streams[i];
        st->discard = AVDISCARD_ALL;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const int index = audioIndex++;
        if (settings.audioStream >= 0 && index != settings.audioStream) continue;
        st->discard = AVDISCARD_DEFAULT;
        auto t = std::make_unique<Track>();
        t->in = st;
        t->out = avformat_new_stream(out, nullptr);
        if (!t->out) return failOpen("out of memory");
        av_dict_copy(&t->out->metadata, st->metadata, 0);  // language, title
        t->out->disposition = st->disposition;
        const std::string codec = avcodec_get_name(st->codecpar->codec_id);
        const std::string encoderName = soundEncoderFor(container, codec);
        if (encoderName.empty()) {
            avcodec_parameters_copy(t->out->codecpar, st->codecpar);
            // The tag is cleared so the muxer picks one valid in its own container.
            t->out->codecpar->codec_tag = 0;
            // The same time base as the input, so readPacket's rescale changes only what the muxer
            // later demands.
            t->out->time_base = st->time_base;
            s.tracks.push_back(std::move(t));
            continue;
        }
        // Decoded, converted to what the encoder takes, and encoded.
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
        if (!decoder) return failOpen("no " + codec + " decoder in this build of the libraries");
        if (!encoder)
            return failOpen(container + " cannot hold " + codec + " and there is no " + encoderName +
                            " encoder in this build of the libraries (use .mkv, which holds it as it is, or -an)");
        t->decoder = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(t->decoder, st->codecpar);
        t->decoder->pkt_timebase = st->time_base;
        ret = avcodec_open2(t->decoder, decoder, nullptr);
        if (ret < 0) return failOpen("the " + codec + " decoder failed: " + avErrorText(ret));
        // An unspecified channel order is replaced by the default layout for that channel count,
        // so the layout comparison and the resampler have a real layout to work with.
        if (t->decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&t->decoder->ch_layout, t->decoder->ch_layout.nb_channels);

        AVCodecContext* e = t->encoder = avcodec_alloc_context3(encoder);
        // The input's rate where the encoder takes it, else the nearest one above (Opus: 48 kHz).
        int rate = t->decoder->sample_rate;
        if (const int* rates = encoder->supported_samplerates) {
            int best = 0, highest = 0;
            for (const int* r = rates; *r; ++r) {
                highest = std::max(highest, *r);
                if (*r >= rate && (best == 0 || *r < best)) best = *r;
            }
            rate = best ? best : highest;
        }
        e->sample_rate = rate;
        // A time base of 1/rate makes frame pts plain sample counts, which nextPts relies on.
        e->time_base = AVRational{1, rate};
        // The first format the encoder lists; planar float when it lists none.
        e->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&e->ch_layout, &t->decoder->ch_layout);
        // The input's layout is kept if the encoder lists it, else stereo is used and the
        // resampler remixes. An encoder listing no layouts keeps the input's.
        if (const AVChannelLayout* layouts = encoder->ch_layouts) {
            bool taken = false;
            for (const AVChannelLayout* l = layouts; l->nb_channels; ++l)
                taken = taken || !av_channel_layout_compare(l, &e->ch_layout);
            if (!taken) {
                av_channel_layout_uninit(&e->ch_layout);
                const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                av_channel_layout_copy(&e->ch_layout, &stereo);
            }
        }
        // Vorbis is set to quality 6 instead of a bit rate; Opus gets 160 kb/s and the other
        // encoders 192 kb/s.
        if (encoderName == "libvorbis") {
            e->flags |= AV_CODEC_FLAG_QSCALE;
            e->global_quality = 6 * FF_QP2LAMBDA;
        } else {
            e->bit_rate = encoderName == "libopus" ? 160000 : 192000;
        }
        // Formats that want codec headers out of band get them as extradata rather than in the
        // stream.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ret = avcodec_open2(e, encoder, nullptr);
        if (ret < 0) return failOpen("the " + encoderName + " encoder refused its settings: " + avErrorText(ret));
        // Taken after avcodec_open2 so the stream carries the extradata the opened encoder made.
        avcodec_parameters_from_context(t->out->codecpar, e);
        t->out->time_base = e->time_base;
        // Converts from the decoder's layout, format and rate to the encoder's, so the FIFO holds
        // only encoder-ready samples.
        ret = swr_alloc_set_opts2(&t->resampler, &e->ch_layout, e->sample_fmt, e->sample_rate, &t->decoder->ch_layout,
                                  t->decoder->sample_fmt, t->decoder->sample_rate, 0, nullptr);
        if (ret >= 0) ret = swr_init(t->resampler);
        if (ret < 0) return failOpen("cannot convert its samples: " + avErrorText(ret));
        // 4096 is only the starting size; av_audio_fifo_write grows the FIFO as needed.
        t->fifo = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096);
        t->frame = av_frame_alloc();
        t->packet = av_packet_alloc();
        if (!t->fifo || !t->frame || !t->packet) return failOpen("out of memory");
        s.tracks.push_back(std::move(t));
    }
    // No audio stream matched: this is not an error. With no state, writeUntil and finish do
    // nothing.
    if (s.tracks.empty()) {
        state_.reset();  // nothing to keep
        return true;
    }
    // One packet for reading the input, shared by every track.
    s.packet = av_packet_alloc();
    if (!s.packet) return failOpen("out of memory");
    return true;
}

bool SoundTracks::writePacket(Track& t, std::string& error) {
    // A re-encoded track writes its encoder packet, a copied one the packet just read. pos -1
    // marks the byte position as unknown.
    AVPacket* p = t.decoder ? t.packet : state_->packet;
    p->stream_index = t.out->index;
    p->pos = -1;
    // The interleaving muxer takes the packet's data and leaves the packet blank, so the callers'
    // later unref is harmless.
    const int ret = av_interleaved_write_frame(state_->out, p);
    if (ret < 0) {
        error = avErrorText(ret) + " (is the disk full?)";
        return false;
    }
    return true;
}

// Frames of the encoder's size from the converted samples; at the end, the rest.
bool SoundTracks::encode(Track& t, bool last, std::string& error) {
    AVCodecContext* e = t.encoder;
    // Any size is allowed when the encoder has no fixed frame size or accepts varying ones; 1024
    // is then only the chunk used.
    const bool anySize = e->frame_size <= 0 || (e->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    const int size = e->frame_size > 0 ? e->frame_size : 1024;
    // Writes every packet the encoder has ready, rescaled from 1/rate to the stream's time base.
    // EAGAIN means it needs more input, and EOF comes after the flush.
    auto drain = [&]() {
        for (;;) {
            const int r = avcodec_receive_packet(e, t.packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                error = "the sound encoder failed: " + avErrorText(r);
                return false;
            }
            av_packet_rescale_ts(t.packet, e->time_base, t.out->time_base);
            if (!writePacket(t, error)) return false;
        }
    };
    for (;;) {
        const int available = av_audio_fifo_size(t.fifo);
        // Stops on an empty FIFO, or on less than a full frame while more may come; with `last`
        // the remainder goes out as one short frame.
        if (available == 0 || (available < size && !last)) break;
        const int n = std::min(available, size);
        AVFrame* f = av_frame_alloc();
        // A short frame is padded to full size when the encoder needs fixed frames and cannot take
        // a small last one. For example, with frame_size 1024 and 300 samples left, 724 silent
        // samples follow them.
        f->nb_samples = anySize || n == size || (e->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) ? n : size;
        f->format = e->sample_fmt;
        f->sample_rate = e->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &e->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) {
            av_frame_free(&f);
            error = "out of memory";
            return false;
        }
        if (f->nb_samples > n)  // a short last frame the encoder cannot take: filled with silence
            av_samples_set_silence(f->extended_data, n, f->nb_samples - n, f->ch_layout.nb_channels, e->sample_fmt);
        av_audio_fifo_read(t.fifo, reinterpret_cast<void**>(f->extended_data), n);
        // The padding counts too, so the next frame's pts follows on without a gap.
        f->pts = t.nextPts;
        t.nextPts += f->nb_samples;
        const int r = avcodec_send_frame(e, f);
        av_frame_free(&f);
        if (r < 0) {
            error = "the sound encoder refused a frame: " + avErrorText(r);
            return false;
        }
        if (!drain()) return false;
    }
    if (last) {
        // A null frame starts the flush, and drain then writes every packet until EOF; the send
        // result is not checked.
        avcodec_send_frame(e, nullptr);
        if (!drain()) return false;
    }
    return true;
}

// `count` samples (none: what the resampler holds back) in the encoder's format, queued for it.
bool SoundTracks::convert(Track& t, const uint8_t** in, int count, std::string& error) {
    // Room for `count` new samples plus what the resampler still holds. A null `in` with count 0
    // flushes its delay.
    const int room = swr_get_out_samples(t.resampler, count);
    if (room <= 0) return true;
    uint8_t** converted = nullptr;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, t.encoder->ch_layout.nb_channels, room,
                                           t.encoder->sample_fmt, 0) < 0) {
        error = "out of memory";
        return false;
    }
    const int got = swr_convert(t.resampler, converted, room, in, count);
    // Only the samples actually produced are queued.
    if (got > 0) av_audio_fifo_write(t.fifo, reinterpret_cast<void**>(converted), got);
    av_freep(&converted[0]);
    av_freep(&converted);
    if (got < 0) {
        error = "cannot convert the sound's samples: " + avErrorText(got);
        return false;
    }
    return true;
}

// The decoder's frames: samples before the start and after the end of the clip left out,
// the rest converted into the encoder's format.
bool SoundTracks::decoded(Track& t, std::string& error) {
    // Takes every frame the decoder has ready. EAGAIN and EOF end the loop normally, and with
    // damagedOk a decode error also ends it quietly.
    State& s = *state_;
    for (;;) {
        const int r = avcodec_receive_frame(t.decoder, t.frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            if (s.damagedOk) return true;
            error = "cannot decode the sound of '" + s.path + "': " + avErrorText(r) + kDamagedHint;
            return false;
        }
        AVFrame* f = t.frame;
        const int rate = f->sample_rate > 0 ? f->sample_rate : t.decoder->sample_rate;
        const int64_t pts = f->best_effort_timestamp;
        int skip = 0;
        int keep = f->nb_samples;
        double time = 0.0;
        // The frame's time is measured from the output's 0, and samples before it are skipped. For
        // example, at 48000 Hz a 1024-sample frame at -0.01 s loses ceil(480 - 1e-6) = 480 samples
        // and keeps 544. The 1e-6 keeps a rounding error such as 480.0000001 from skipping 481.
        if (pts != AV_NOPTS_VALUE) {
            time = pts * av_q2d(t.in->time_base) - static_cast<double>(s.offset) / AV_TIME_BASE;
            if (time < 0.0)
                skip = static_cast<int>(std::min<int64_t>(keep, std::llround(std::ceil(-time * rate - 1e-6))));
        } else if (!t.started) {
            // Frames without a time are kept only once a timed frame has started the track.
            skip = keep;  // no time to place it by
        }
        keep -= skip;
        // At 44100 Hz a 2 s clip allows 88200 samples; with 88000 already kept, a 1024-sample
        // frame keeps 200 and marks the track done.
        if (s.duration > 0.0) {
            const int64_t limit = std::llround(s.duration * rate);
            keep = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(keep, limit - t.samplesIn)));
            if (t.samplesIn + keep >= limit) t.done = true;
        }
        if (keep > 0) {
            if (!t.started) {
                t.started = true;
                // The first kept sample's output time, in encoder samples, becomes the first pts.
                // A sound starting 0.5 s in at 48000 Hz starts at 24000; negative times count as
                // 0.
                t.nextPts = std::llround(std::max(0.0, time) * t.encoder->sample_rate);
            }
            t.samplesIn += keep;
            const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
            const int channels = f->ch_layout.nb_channels;
            // Planar formats get one pointer per channel advanced by skip × bytes; packed formats
            // get one pointer advanced by skip × bytes × channels.
            std::vector<const uint8_t*> in(planar ? channels : 1);
            for (size_t c = 0; c < in.size(); ++c)
                in[c] = f->extended_data[c] + static_cast<size_t>(skip) * bytes * (planar ? 1 : channels);
            if (!convert(t, in.data(), keep, error)) {
                av_frame_unref(f);
                return false;
            }
        }
        av_frame_unref(f);
        // Runs even when nothing was kept, so full frames waiting in the FIFO go out now.
        if (!encode(t, false, error)) return false;
    }
}

// One packet of the input: copied (its time moved by -ss), or decoded and encoded.
bool SoundTracks::readPacket(std::string& error) {
    // Every read failure ends the input. End of file, or any error when damaged sound is allowed,
    // counts as success.
    State& s = *state_;
    AVPacket* p = s.packet;
    const int r = av_read_frame(s.in, p);
    if (r < 0) {
        s.ended = true;
        if (r == AVERROR_EOF || s.damagedOk) return true;
        error = "cannot read the sound of '" + s.path + "': " + avErrorText(r) + kDamagedHint;
        return false;
    }
    Track* t = nullptr;
    // A packet of no kept track, or of a track past its end, is dropped.
    for (auto& candidate : s.tracks)
        if (candidate->in->index == p->stream_index) t = candidate.get();
    if (!t || t->done) {
        av_packet_unref(p);
        return true;
    }
    const AVRational tb = t->in->time_base;
    // The output's 0 in this stream's time base. For example, an offset of 10 s with a time base
    // of 1/1000 gives 10000.
    const int64_t shift = av_rescale_q(s.offset, AV_TIME_BASE_Q, tb);
    const int64_t when = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    // readTo is the latest output time read on any track, from dts when there is one. writeUntil
    // stops on it, for re-encoded tracks too.
    if (when != AV_NOPTS_VALUE) s.readTo = std::max(s.readTo, (when - shift) * av_q2d(tb));
    if (t->decoder) {
        const int sent = avcodec_send_packet(t->decoder, p);
        av_packet_unref(p);
        // When damaged sound is allowed, a refused packet is skipped and the frames already
        // decoded are still taken.
        if (sent < 0 && !s.damagedOk) {
            error = "cannot decode the sound of '" + s.path + "': " + avErrorText(sent) + kDamagedHint;
            return false;
        }
        return decoded(*t, error);
    }
    // Copied from where the seek landed: packets before -ss keep their times below 0, and
    // the muxer starts the track at 0 (mp4 and mov by an edit list), so picture and sound
    // start together to the sample. The clip ends with the packet that starts at its end.
    if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
    const int64_t end = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    // With dts 0 at a 2 s duration this copies packets up to, but not including, the one whose
    // time is 2 s.
    if (s.duration > 0.0 && end != AV_NOPTS_VALUE && end * av_q2d(tb) >= s.duration) {
        t->done = true;
        av_packet_unref(p);
        return true;
    }
    t->started = true;
    // Here the time base only changes when the muxer has changed the stream's.
    av_packet_rescale_ts(p, tb, t->out->time_base);
    const bool ok = writePacket(*t, error);
    av_packet_unref(p);
    return ok;
}

// Reads packets until one at or after `seconds` has been read, the input ends, or every track is
// done. Called with rising times, it keeps sound and picture packets near each other in the
// interleaved output.
bool SoundTracks::writeUntil(double seconds, std::string& error) {
    if (!state_) return true;
    State& s = *state_;
    while (!s.ended && s.readTo < seconds) {
        bool open = false;
        for (auto& t : s.tracks) open = open || !t->done;
        if (!open) break;
        if (!readPacket(error)) return false;
    }
    return true;
}

// Reads the rest of the input, then, for re-encoded tracks only, flushes the decoder (skipped once
// the clip's end is reached, since later frames would be cut) and the resampler, and writes the
// last short frame and the encoder's flush. Copied tracks need nothing more.
bool SoundTracks::finish(std::string& error) {
    if (!state_) return true;
    if (!writeUntil(std::numeric_limits<double>::infinity(), error)) return false;
    for (auto& t : state_->tracks) {
        if (!t->decoder) continue;
        if (!t->done) {
            avcodec_send_packet(t->decoder, nullptr);
            if (!decoded(*t, error)) return false;
        }
        // What the resampler holds back, then the last short frame.
        if (!convert(*t, nullptr, 0, error)) return false;
        if (!encode(*t, true, error)) return false;
    }
    return true;
}

// Decodes the file's first audio stream to mono float samples at sampleRate, covering `start` up
// to start + duration (to the end when duration is 0). Times are measured from the file's start
// time.
bool decodeAudio(const std::string& path, double start, double duration, unsigned sampleRate,
                 std::vector<float>& samples, std::string& error) {
    const std::string what = "cannot read the sound of '" + path + "' for --bpm auto: ";
    samples.clear();
    if (sampleRate == 0) {
        error = what + "no sample rate";
        return false;
    }
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Holds references to the pointers, so whatever they point to when any return runs is freed,
    // including contexts assigned later.
    struct Release {
        AVFormatContext*& format;
        AVCodecContext*& decoder;
        SwrContext*& resampler;
        AVPacket*& packet;
        AVFrame*& frame;
        ~Release() {
            av_frame_free(&frame);
            av_packet_free(&packet);
            swr_free(&resampler);
            avcodec_free_context(&decoder);
            avformat_close_input(&format);
        }
    } release{format, decoder, resampler, packet, frame};
    if (!packet || !frame) {
        error = what + "out of memory";
        return false;
    }

    // The "file:" prefix makes FFmpeg read the path as a local file, even when the name contains a
    // colon.
    int code = avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr);
    if (code >= 0) code = avformat_find_stream_info(format, nullptr);
    if (code < 0) {
        error = what + avErrorText(code);
        return false;
    }
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams && index < 0; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
    if (index < 0) {
        error = what + "it has no sound stream";
        return false;
    }
    AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        error = what + "no decoder for its sound (" + avcodec_get_name(stream->codecpar->codec_id) + ")";
        return false;
    }
    decoder = avcodec_alloc_context3(codec);
    if (!decoder || (code = avcodec_parameters_to_context(decoder, stream->codecpar)) < 0 ||
        (code = avcodec_open2(decoder, codec, nullptr)) < 0) {
        error = what + (decoder ? avErrorText(code) : std::string("out of memory"));
        return false;
    }

    // Times count from the file's start, as the picture's do; the sound is decoded from its
    // beginning (seeking lands on a packet, tens of milliseconds off) and cut to the sample.
    const double fileStart = format->start_time != AV_NOPTS_VALUE ? format->start_time / double(AV_TIME_BASE) : 0.0;
    double firstTime = std::numeric_limits<double>::quiet_NaN();  // of the first resampled sample
    const double end = duration > 0.0 ? start + duration : std::numeric_limits<double>::infinity();
    // With duration 0 the end is infinite, so this stays false and the loop reads to end of file.
    auto haveEnough = [&] { return !std::isnan(firstTime) && firstTime + samples.size() / double(sampleRate) >= end; };
    auto resample = [&](const AVFrame* in) {
        // The resampler is made at the first frame, from the decoder context's layout, format and
        // rate.
        if (!resampler) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            const int c =
                swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, static_cast<int>(sampleRate),
                                    &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
            if (c < 0 || swr_init(resampler) < 0) {
                error = what + "cannot convert its sound to mono (" + avErrorText(c) + ")";
                return false;
            }
        }
        const int room = swr_get_out_samples(resampler, in ? in->nb_samples : 0);
        if (room <= 0) return true;
        const size_t at = samples.size();
        // The vector grows by the room first and shrinks afterwards to what was made.
        samples.resize(at + static_cast<size_t>(room));
        uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + at);
        const int made =
            swr_convert(resampler, &out, room, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                        in ? in->nb_samples : 0);
        if (made < 0) {
            samples.resize(at);
            error = what + avErrorText(made);
            return false;
        }
        samples.resize(at + static_cast<size_t>(made));
        return true;
    };
    auto receive = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(decoder, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                error = what + avErrorText(r);
                return false;
            }
            if (std::isnan(firstTime)) {
                const int64_t pts = frame->best_effort_timestamp;
                // Only the first frame's timestamp is used, relative to the file's start, or 0
                // when it has none; later samples are assumed to follow on.
                firstTime = (pts != AV_NOPTS_VALUE ? pts * av_q2d(stream->time_base) : 0.0) - fileStart;
            }
            const bool ok = resample(frame);
            av_frame_unref(frame);
            if (!ok) return false;
        }
    };

    bool damaged = false;
    while (!haveEnough()) {
        if (interruptSignal()) {
            error = "interrupted";
            return false;
        }
        code = av_read_frame(format, packet);
        // End of file just stops. Any other read error also stops, keeps what was decoded and only
        // shapes the message when nothing was.
        if (code == AVERROR_EOF) break;
        if (code < 0) {
            damaged = true;
            break;
        }
        if (packet->stream_index == index) {
            code = avcodec_send_packet(decoder, packet);
            // A damaged packet is skipped, as ffmpeg skips it; the rest still decodes.
            if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_INVALIDDATA) {
                av_packet_unref(packet);
                error = what + avErrorText(code);
                return false;
            }
        }
        av_packet_unref(packet);
        if (!receive()) return false;
    }
    // The decoder and resampler are flushed only when the read ran out before the end; once enough
    // samples exist, the tail is not needed.
    if (!haveEnough()) {
        avcodec_send_packet(decoder, nullptr);
        if (!receive()) return false;
        if (resampler && !resample(nullptr)) return false;
    }
    if (samples.empty() || std::isnan(firstTime)) {
        error = what + (damaged ? std::string("the file could not be read") : std::string("it decodes to no samples"));
        samples.clear();
        return false;
    }

    // From `start` to `end`, to the sample; silence before a sound that starts later.
    const long long offset = std::llround((start - firstTime) * sampleRate);
    if (offset > 0) {
        if (static_cast<size_t>(offset) >= samples.size()) {
            samples.clear();
            error = what + "its sound ends before the start that -ss gives";
            return false;
        }
        samples.erase(samples.begin(), samples.begin() + offset);
    } else if (offset < 0) {
        samples.insert(samples.begin(), static_cast<size_t>(-offset), 0.0f);
    }
    // Cut to the duration's sample count, e.g. 10 s at 22050 Hz gives 220500; a shorter result is
    // left as it is.
    if (duration > 0.0) {
        const size_t keep = static_cast<size_t>(std::llround(duration * sampleRate));
        if (samples.size() > keep) samples.resize(keep);
    }
    return true;
}

}  // namespace fxrender
