// The input's sound in a video output, written through the same muxer as the picture:
// its packets copied where the container holds the codec, else decoded, resampled and
// encoded (AAC for mp4 and mov, Opus or Vorbis for webm). -ss and -t trim it as they trim
// the picture, so both start at 0 together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video.h"

struct AVFormatContext;

namespace fxrender {

// The encoder a container needs for sound in `codec` (libavcodec's name, "flac"); "" when
// the packets are copied as they are.
std::string soundEncoderFor(const std::string& container, const std::string& codec);

// Decodes the first sound stream of `path` as mono 32-bit float samples at `sampleRate`, from
// `start` seconds of the file for at most `duration` seconds (0: to the end), to the sample:
// samples[0] is the sound at `start` (silence where the sound starts later).
bool decodeAudio(const std::string& path, double start, double duration, unsigned sampleRate,
                 std::vector<float>& samples, std::string& error);

class SoundTracks {
public:
    SoundTracks();
    ~SoundTracks();
    SoundTracks(const SoundTracks&) = delete;
    SoundTracks& operator=(const SoundTracks&) = delete;

    // Opens the sound of `settings.audioFrom` and adds an output stream to `out` for each
    // stream chosen (settings.audioStream), before the muxer's header is written.
    bool open(const WriterSettings& settings, const std::string& container, AVFormatContext* out, std::string& error);
    bool active() const;
    // Writes the sound up to `seconds` of the output (packets of the input read so far).
    bool writeUntil(double seconds, std::string& error);
    // Writes the rest and empties the encoders.
    bool finish(std::string& error);

private:
    struct Track;
    struct State;
    bool readPacket(std::string& error);
    bool convert(Track& t, const uint8_t** in, int count, std::string& error);
    bool decoded(Track& t, std::string& error);
    bool encode(Track& t, bool last, std::string& error);
    bool writePacket(Track& t, std::string& error);
    std::unique_ptr<State> state_;
};

}  // namespace fxrender
