// The command line of fxrender.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outputs.h"
#include "video.h"

namespace fxrender {

enum class OutputKind { None, Png, PngSequence, Video };

struct Options {
    std::string plugin;  // "" = the default plug-in
    std::string input;   // "" = the demo scene
    std::string output;          // "-" = the standard output (needs -f)
    std::string format;          // -f: the container by ffmpeg's name ("matroska", "mp4", "nut", ...)
    OutputKind outputKind = OutputKind::None;
    std::string contactSheet;
    int sheetColumns = 3;
    int sheetRows = 3;
    int width = 0, height = 0;  // 0 = the input's size (demo: 640x360); -1/-2 = from the aspect ratio
    Rate fps{30, 1};
    bool fpsGiven = false;
    long frames = -1;      // -1 = not given
    double seconds = -1.0;  // < 0 = not given
    double bpm = 120.0;
    bool bpmAuto = false;        // --bpm auto: the beat of the input's own sound
    double beatOffset = 0.0;     // --beat-offset: beats by which the bar start moves
    std::string beatsIn;         // --beats FILE: beat times read instead of tracked
    std::string beatsOut;        // --beats-out FILE: the beat times written there
    std::vector<std::string> settings;  // the texts after --set, in order
    double demoAlpha = 0.5;
    Overwrite overwrite = Overwrite::Ask;  // -y / -n
    bool allowShort = false;
    bool vfr = false;            // --vfr: a video's own frame times kept
    bool deinterlace = false;    // --deinterlace: interlaced video made progressive (bwdif)
    int audioStream = 0;         // --audio-stream: the sound stream kept, -1 = all
    std::string key;             // --key: the chroma key filter, "" = none
    std::string codec;           // -c:v: "" = the container's own
    int crf = -1;                // -crf, -1 = the codec's default here
    long bitrate = 0;            // -b:v in bits per second, 0 = constant quality
    std::string preset;          // -preset, "" = medium
    std::string profile;         // --profile of ProRes, "" = 4444
    int depth = 0;               // bits per channel of PNG outputs; 0 = the input's (8 or 16)
    std::string colorspace;      // "" = the input's, else bt601 / bt709 / bt2020
    std::string colorRange;      // "" = the input's, else tv / pc
    bool noAudio = false;        // -an
    bool flatten = false;        // --background given: outputs flattened over it
    uint8_t background[3] = {0, 0, 0};
    long startNumber = 1;        // number of the first picture of a numbered output
    double start = 0.0;          // -ss: seconds of the input skipped
    bool listParams = false;
    bool json = false;  // --json: --list-params as JSON
    bool help = false;
    bool version = false;
    int verbosity = 1;  // 0 -q (errors only), 1 normal, 2 -v
};

// Parses argv[1..]. On failure `error` names the problem and what to do.
bool parseArguments(const std::vector<std::string>& args, Options& out, std::string& error);

// The --help text. `defaultPlugin` is the default plug-in found beside fxrender ("" when
// none is: the help then names no folder).
std::string usageText(const std::string& defaultPlugin);

// The output kind a file name asks for, or None with an error.
OutputKind outputKindOf(const std::string& path, std::string& error);

// The container a video output is written as, by its extension (".mp4", ".mkv", ".nut",
// ...): the one -f names, else the output's own extension.
std::string outputContainer(const Options& options);
// The extension of a container by ffmpeg's format name ("matroska" -> ".mkv"); "" when
// fxrender cannot write it.
std::string containerOfFormat(const std::string& format);

}  // namespace fxrender
