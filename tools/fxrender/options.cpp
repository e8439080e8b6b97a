#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "params.h"
#include "sources.h"
#include "video.h"

namespace fxrender {
namespace {

const char* const kOptionNames[] = {
    "--plugin", "--output", "--contact-sheet", "--sheet-grid", "--size", "--fps", "--frames", "--seconds",
    "--bpm", "--set", "--list-params", "--demo-alpha", "--help", "--allow-short", "--depth", "--colorspace",
    "--color-range", "--beat-offset", "--start-number", "--json", "--version", "--background",
    "--beats", "--beats-out",
};

bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool parseLong(const std::string& text, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && errno == 0;
}

// "WxH" with both parts from 1 to `limit`.
bool parseSize(const std::string& text, int& w, int& h, long limit) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    long a = 0, b = 0;
    if (!parseLong(text.substr(0, x), a) || !parseLong(text.substr(x + 1), b)) return false;
    if (a < 1 || b < 1 || a > limit || b > limit) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// "black", "white", "grey"/"gray", "#RRGGBB" or "RRGGBB".
bool parseColour(const std::string& text, uint8_t rgb[3]) {
    const uint8_t grey = text == "black" ? 0 : text == "white" ? 255 : (text == "grey" || text == "gray") ? 128 : 1;
    if (grey != 1) {
        rgb[0] = rgb[1] = rgb[2] = grey;
        return true;
    }
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(std::stoi(hex.substr(2 * c, 2), nullptr, 16));
    return true;
}

std::string nearestOption(const std::string& given) {
    std::string best;
    size_t bestDistance = 4;
    const std::string name = given.substr(0, given.find('='));
    for (const char* option : kOptionNames) {
        const size_t d = editDistance(name, option);
        if (d < bestDistance) {
            bestDistance = d;
            best = option;
        }
    }
    return best;
}

}  // namespace

OutputKind outputKindOf(const std::string& path, std::string& error) {
    if (hasPngExtension(path) || isJpegName(path)) {
        if (!isNumberPattern(path)) return OutputKind::Png;
        if (!checkNumberPattern(path, error)) {
            error = "output: " + error;
            return OutputKind::None;
        }
        return OutputKind::PngSequence;
    }
    if (isVideoExtension(path)) return OutputKind::Video;
    error = "unsupported output '" + path +
            "': give a .png or .jpg (one frame, the last rendered), a numbered pattern like out%04d.png, or "
            "a .mp4, .webm, .mov or .gif video";
    return OutputKind::None;
}

bool parseArguments(const std::vector<std::string>& args, Options& out, std::string& error) {
    Options o;
    bool framesGiven = false, secondsGiven = false;
    bool bpmNumberGiven = false;
    std::vector<std::string> positional;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string inlineValue;
        bool hasInline = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInline = true;
            }
        }
        auto value = [&](std::string& v) {
            if (hasInline) {
                v = inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value (see --help)";
                return false;
            }
            v = args[++i];
            return true;
        };
        std::string v;

        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-y" || arg == "-n") {
            const Overwrite wanted = arg == "-y" ? Overwrite::Yes : Overwrite::No;
            if (o.overwrite != Overwrite::Ask && o.overwrite != wanted) {
                error = "give either -y (overwrite existing outputs) or -n (never overwrite), not both";
                return false;
            }
            o.overwrite = wanted;
        } else if (arg == "--allow-short") {
            o.allowShort = true;
        } else if (arg == "--start-number") {
            if (!value(v)) return false;
            if (!parseLong(v, o.startNumber) || o.startNumber < 0 || o.startNumber > 1000000000) {
                error = "--start-number " + v + ": expected the number of the first picture, 0 or more";
                return false;
            }
        } else if (arg == "--background") {
            if (!value(v)) return false;
            if (!parseColour(v, o.background)) {
                error = "--background " + v + ": expected black, white, grey or a colour as #RRGGBB";
                return false;
            }
            o.flatten = true;
        } else if (arg == "-an") {
            o.noAudio = true;
        } else if (arg == "--depth") {
            if (!value(v)) return false;
            if (v != "8" && v != "16") {
                error = "--depth " + v + ": expected 8 or 16 bits per channel (for PNG outputs)";
                return false;
            }
            o.depth = std::atoi(v.c_str());
        } else if (arg == "--colorspace") {
            if (!value(v)) return false;
            if (v != "bt601" && v != "bt709" && v != "bt2020") {
                error = "--colorspace " + v + ": expected bt601, bt709 or bt2020";
                return false;
            }
            o.colorspace = v;
        } else if (arg == "--color-range") {
            if (!value(v)) return false;
            if (v == "tv" || v == "limited") o.colorRange = "tv";
            else if (v == "pc" || v == "full") o.colorRange = "pc";
            else {
                error = "--color-range " + v + ": expected tv (limited, 16-235) or pc (full, 0-255)";
                return false;
            }
        } else if (arg == "-ss") {
            if (!value(v)) return false;
            if (!parseDouble(v, o.start) || o.start < 0.0 || o.start > 1e7) {
                error = "-ss " + v + ": expected the start in seconds, 0 or more, e.g. 12.5";
                return false;
            }
        } else if (arg == "--list-params") {
            o.listParams = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.verbosity = 0;
        } else if (arg == "-v" || arg == "--verbose") {
            o.verbosity = 2;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--plugin") {
            if (!value(v)) return false;
            o.plugin = v;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(v)) return false;
            if (!o.output.empty()) {
                error = "more than one output given ('" + o.output + "' and '" + v + "')";
                return false;
            }
            o.output = v;
        } else if (arg == "--contact-sheet") {
            if (!value(v)) return false;
            if (!hasPngExtension(v) || isNumberPattern(v)) {
                error = "--contact-sheet " + v + ": the contact sheet is one .png file";
                return false;
            }
            o.contactSheet = v;
        } else if (arg == "--sheet-grid") {
            if (!value(v)) return false;
            if (!parseSize(v, o.sheetColumns, o.sheetRows, 16)) {
                error = "--sheet-grid " + v + ": expected COLUMNSxROWS from 1x1 to 16x16, e.g. 4x3";
                return false;
            }
        } else if (arg == "--size") {
            if (!value(v)) return false;
            // One side may be -1 (follow the input's aspect ratio) or -2 (the same, even).
            std::string sized = v;
            int keep[2] = {0, 0};
            const size_t x = sized.find_first_of("xX");
            if (x != std::string::npos) {
                for (int side = 0; side < 2; ++side) {
                    const size_t at = side == 0 ? 0 : x + 1;
                    const size_t len = side == 0 ? x : std::string::npos;
                    const std::string part = sized.substr(at, len);
                    if (part == "-1" || part == "-2") keep[side] = part == "-1" ? -1 : -2;
                }
                if (keep[0] && keep[1]) keep[0] = keep[1] = 0;  // both: invalid below
                if (keep[0]) sized = "1" + sized.substr(x);
                if (keep[1]) sized = sized.substr(0, x + 1) + "1";
            }
            if (!parseSize(sized, o.width, o.height, 16384)) {
                error = "--size " + v + ": expected WIDTHxHEIGHT in pixels from 1 to 16384, e.g. 640x360, or one "
                        "side -1 to keep the input's aspect ratio (640x-1; -2 rounds it to an even number)";
                return false;
            }
            if (keep[0]) o.width = keep[0];
            if (keep[1]) o.height = keep[1];
        } else if (arg == "--fps") {
            if (!value(v)) return false;
            if (!parseRate(v, o.fps) || o.fps.value() > 1000.0) {
                error = "--fps " + v + ": expected frames per second above 0 and up to 1000, e.g. 30, 29.97 or 30000/1001";
                return false;
            }
            o.fpsGiven = true;
        } else if (arg == "--frames") {
            if (!value(v)) return false;
            if (!parseLong(v, o.frames) || o.frames < 1 || o.frames > 10000000) {
                error = "--frames " + v + ": expected a whole number of frames, 1 or more";
                return false;
            }
            framesGiven = true;
        } else if (arg == "--seconds" || arg == "-t") {
            if (!value(v)) return false;
            if (!parseDouble(v, o.seconds) || o.seconds <= 0.0 || o.seconds > 1e6) {
                error = arg + " " + v + ": expected a duration in seconds above 0, e.g. 4.5";
                return false;
            }
            secondsGiven = true;
        } else if (arg == "--bpm") {
            if (!value(v)) return false;
            if (v == "auto") {
                o.bpmAuto = true;
            } else if (!parseDouble(v, o.bpm) || o.bpm <= 0.0 || o.bpm > 1000.0) {
                error = "--bpm " + v + ": expected beats per minute above 0 and up to 1000, e.g. 120, or auto";
                return false;
            } else {
                o.bpmAuto = false;
                bpmNumberGiven = true;
            }
        } else if (arg == "--beat-offset") {
            if (!value(v)) return false;
            if (!parseDouble(v, o.beatOffset) || std::fabs(o.beatOffset) > 1000.0) {
                error = "--beat-offset " + v + ": expected a number of beats, e.g. 1 or -0.5";
                return false;
            }
        } else if (arg == "--beats" || arg == "--beats-out") {
            if (!value(v)) return false;
            if (v.empty()) {
                error = arg + ": expected a file name";
                return false;
            }
            (arg == "--beats" ? o.beatsIn : o.beatsOut) = v;
        } else if (arg == "--set") {
            if (!value(v)) return false;
            o.settings.push_back(v);
        } else if (arg == "--demo-alpha") {
            if (!value(v)) return false;
            if (!parseDouble(v, o.demoAlpha) || o.demoAlpha < 0.0 || o.demoAlpha > 1.0) {
                error = "--demo-alpha " + v + ": expected an alpha from 0 to 1";
                return false;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "'";
            const std::string near = nearestOption(arg);
            if (!near.empty()) error += "; did you mean " + near + "?";
            error += " (see --help)";
            return false;
        } else {
            positional.push_back(arg);
        }
    }

    if (positional.size() > 1) {
        error = "more than one INPUT given ('" + positional[0] + "' and '" + positional[1] +
                "'); give one PNG, folder, pattern or video (or -o before the output file)";
        return false;
    }
    if (!positional.empty()) o.input = positional[0];
    if (framesGiven && secondsGiven) {
        error = "give either --frames or --seconds (-t), not both";
        return false;
    }
    if (!o.beatsIn.empty()) {
        // The beats of a file are followed like tracked ones.
        if (bpmNumberGiven && !o.bpmAuto) {
            error = "--beats " + o.beatsIn + " gives the beat times, --bpm a fixed tempo: give one of them";
            return false;
        }
        o.bpmAuto = true;
    }
    if (!o.beatsOut.empty() && !o.bpmAuto) {
        error = "--beats-out " + o.beatsOut + " writes the beats that --bpm auto finds: add --bpm auto";
        return false;
    }
    if (!o.help && !o.listParams && !o.version) {
        if (o.output.empty()) {
            error = "no output given: add -o OUTPUT (a .png, a pattern like out%04d.png, or a .mp4/.webm/.mov/.gif)";
            return false;
        }
        o.outputKind = outputKindOf(o.output, error);
        if (o.outputKind == OutputKind::None) return false;
    }
    out = o;
    return true;
}

std::string usageText(const std::string& defaultPlugin) {
    return "Usage: fxrender [--plugin FILE.so] [INPUT] -o OUTPUT [options]\n"
           "       fxrender [--plugin FILE.so] --list-params\n"
           "\n"
           "Renders a clip through a FreeFrame GL 2.x effect plug-in with one input, headless\n"
           "(OpenGL through EGL, e.g. Mesa llvmpipe).\n"
           "\n"
           "INPUT (optional)\n"
           "  image.png            a still, rendered for 1 frame unless --frames/--seconds say more\n"
           "  folder/              every PNG in the folder, in natural order (frame2 before frame10)\n"
           "  frame%04d.png        numbered PNGs, starting at 0 or 1 and running while files exist\n"
           "  clip.mp4 (any video) decoded by ffmpeg; the frame rate defaults to the video's own\n"
           "  (none)               the built-in demo: a figure that walks, stops, jumps and turns in\n"
           "                       front of a textured plate with bright lamps, 640x360, one 6.6 s\n"
           "                       cycle. The figure has alpha 1 (a soft-edged matte); the plate has\n"
           "                       alpha 0.5 (--demo-alpha), so the Person scope can tell them apart.\n"
           "\n"
           "OUTPUT (-o, --output)\n"
           "  An existing output is only replaced with -y (-n: never). Outputs are written under a\n"
           "  temporary name and renamed when complete; an output can never be an input file.\n"
           "  out.png | out.jpg    the last frame rendered (JPEG shown over black)\n"
           "  out%04d.png          every frame, numbered from 1 (--start-number N); also .jpg\n"
           "  out.mp4 | .gif       H.264 (libx264, else mpeg4) or GIF, shown over black\n"
           "  out.webm | .mov      VP9 with alpha, or ProRes 4444 with alpha\n"
           "                       mp4 and webm need even sizes: an odd width or height gets one\n"
           "                       padding column or row at the right or bottom.\n"
           "\n"
           "Options\n"
           "  --plugin FILE.so     the effect plug-in; by default QorKandorvale.so next to fxrender,\n"
           "                       in ../lib/freeframe (installed), one or two folders up, or in the\n"
           "                       build tree it was built in:\n"
           "                       " +
           defaultPlugin +
           "\n"
           "  --size WxH           viewport size (default: the input's size; demo 640x360); one side\n"
           "                       -1 keeps the input's aspect ratio (640x-1), -2 also makes it even\n"
           "  --fps F              frames per second (default: the video's own rate, else 30);\n"
           "                       fractions stay exact: 30000/1001, 24000/1001, 25\n"
           "  --frames N           number of frames to render\n"
           "  --seconds S, -t S    duration to render (frames = round(S * fps))\n"
           "  -ss S                start S seconds into the input (video, sound and sequences)\n"
           "  --bpm B              tempo of the host's beat clock (default 120); the bar phase sent\n"
           "                       with every frame is fract(t * B / 240) (4/4 bars)\n"
           "  --bpm auto           follow the beat of the input's own sound: onsets, the local tempo\n"
           "                       and the beats are tracked in its sound, four beats a bar, the bar\n"
           "                       starting on the strongest (kick-heavy) beat of four; every frame\n"
           "                       gets the tempo and bar phase of the beats around it. Where the\n"
           "                       sound is silent or has no steady beat the tempo is kept and the\n"
           "                       bar phase stands still: the effect does not pulse there\n"
           "  --beat-offset N      with --bpm auto: the bar starts N beats later (may be negative or\n"
           "                       fractional)\n"
           "  --beats-out FILE     with --bpm auto: also write the beat times found, in seconds from\n"
           "                       the clip's start (also with -ss), one a line (to check them in an\n"
           "                       editor, or to edit and read back with --beats)\n"
           "  --beats FILE         follow the beat times in FILE (one time in seconds a line, '#'\n"
           "                       comments) instead of tracking them; a pause longer than 1.8\n"
           "                       intervals ends a stretch, and each stretch starts a bar\n"
           "  --set NAME=VALUE     set a parameter by name or display name; options also by label\n"
           "                       (--set Material=Sparks, --set \"Mode=Sepia Poster\")\n"
           "  --set NAME=A:B       ramp linearly from A on the first frame to B on the last\n"
           "  --set \"NAME=0s:A,2s:B,4s:C\"\n"
           "                       keyframes: A at 0 s, B at 2 s, C at 4 s, linear in between, held\n"
           "                       before the first and after the last\n"
           "  --list-params        list the parameters: index, name, display name, type, range,\n"
           "                       default and options (--json: as JSON, for programs)\n"
           "  --contact-sheet F.png  also write a grid of evenly spaced frames, labelled with their\n"
           "                       frame numbers, shown the way the output shows them: over black for\n"
           "                       mp4, gif and jpg, over a checkerboard for outputs with alpha\n"
           "  --background C       flatten every frame over the colour C (black, white, grey or\n"
           "                       #RRGGBB): opaque pictures that look the same on any page\n"
           "  --sheet-grid CxR     columns and rows of the contact sheet (default 3x3)\n"
           "  --demo-alpha A       alpha of the demo's background plate (default 0.5)\n"
           "  -y / -n              overwrite existing outputs / never overwrite them\n"
           "  --start-number N     number of the first picture of a numbered output (default 1)\n"
           "  --depth 8|16         bits per channel of PNG outputs (default: 16 for 16-bit PNG\n"
           "                       inputs, else 8)\n"
           "  --colorspace bt601|bt709|bt2020\n"
           "                       YUV matrix and tags of video outputs (default: the input's own;\n"
           "                       untagged and picture inputs: bt709 from 720 lines up, else bt601)\n"
           "  --color-range tv|pc  limited or full range of video outputs (default: the input's, tv)\n"
           "  -an                  no sound (by default a video input's sound is copied to a video\n"
           "                       output, re-encoded only where the container needs it)\n"
           "  --allow-short        a video that ends before the frames it announces (truncated,\n"
           "                       damaged) is rendered as far as it decodes instead of failing\n"
           "  -q, --quiet          only errors on stderr (no progress, notes or summary)\n"
           "  -v, --verbose        also the input, the settings and every ffmpeg command run\n"
           "  --version            fxrender's version\n"
           "  -h, --help           this text\n"
           "\n"
           "Host behaviour: frame i is rendered at host time i / fps (sent every frame with the\n"
           "beat). FX_DEMO_CLOCK=1 is set so plug-ins of the QorFX family follow that time.\n"
           "Inputs are premultiplied on upload; PNG, webm and mov outputs are converted back to\n"
           "straight alpha. Progress goes to stderr (a bar on a terminal, else one summary line).\n"
           "\n"
           "Exit codes: 0 done, 1 failed (nothing written), 2 wrong command line, 128 + the signal\n"
           "when interrupted (130 for Ctrl-C; the partial output is removed).\n";
}

}  // namespace fxrender
