// The command line. One table of options drives parsing, --help and the "did you mean"
// hints: adding an option is adding one row.
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "params.h"
#include "sources.h"
#include "video.h"

namespace fxrender {
namespace {

// Accepts only when the whole text is one finite number: a trailing character ("12abc"), a range
// error ("1e999" sets ERANGE) or a result of inf or nan each answer false, though `value` has
// already been overwritten.
bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    // strtod sets errno only on a range error and never clears it, so a value left from an earlier
    // call would otherwise fail a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && errno == 0 && std::isfinite(value);
}

// A time as ffmpeg writes it: [[hh:]mm:]ss[.frac] (12.5, 01:30, 00:00:01.5).
bool parseTime(const std::string& text, double& value) {
    // Reads colon-separated parts left to right, each time multiplying the total by 60 and adding
    // the new part. "01:30" gives 1, then 1*60+30 = 90; "00:00:01.5" gives 0, 0, then 1.5; "90:00"
    // gives 5400, because only the parts after the first are held under 60.
    double total = 0.0;
    size_t at = 0;
    int parts = 0;
    for (;;) {
        const size_t colon = text.find(':', at);
        // With no colon left, npos takes the rest of the text as the last part.
        const std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        double v = 0.0;
        // Empty parts ("1::2", a trailing "1:") and signs are refused here, because parseDouble
        // itself would take "+5" or "-5".
        if (part.empty() || part[0] == '-' || part[0] == '+' || !parseDouble(part, v)) return false;
        // Only the last part may carry a fraction: "1.5:30" fails, "1:30.5" is 90.5. A part
        // written with a '.' fails even when it is whole, such as "1.0:30".
        if (colon != std::string::npos && (part.find('.') != std::string::npos || v != std::floor(v))) return false;
        // `parts` still counts the parts read before this one, so the first part is exempt and
        // every later one must be under 60 ("1:75" fails).
        if (parts > 0 && v >= 60.0) return false;
        total = total * 60.0 + v;
        // A fourth part fails ("1:2:3:4"), even though it has already been added to the total.
        if (++parts > 3) return false;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    // `value` is written only on success, so a caller's default survives bad text.
    value = total;
    return std::isfinite(value);
}

// Base-10 whole number of the whole text; overflow fails through ERANGE. Negative numbers pass
// here, so each caller checks its own range.
bool parseLong(const std::string& text, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && errno == 0;
}

// "WxH" with both parts from 1 to `limit`.
bool parseSize(const std::string& text, int& w, int& h, long limit) {
    // The first 'x' or 'X' splits the text: "640x360" gives 640 and 360. "x360" or "640x" fail
    // because parseLong refuses an empty part.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    long a = 0, b = 0;
    if (!parseLong(text.substr(0, x), a) || !parseLong(text.substr(x + 1), b)) return false;
    // Both sides must lie from 1 to `limit` inclusive, so the -1 and -2 of --size never get
    // through here (parseSizeOption swaps them out first).
    if (a < 1 || b < 1 || a > limit || b > limit) return false;
    // The casts keep the values, because both are at most `limit`, which this file passes as 16384
    // or 16.
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}

// "black", "white", "grey"/"gray", "#RRGGBB" or "RRGGBB".
bool parseColour(const std::string& text, uint8_t rgb[3]) {
    // 1 marks "not a colour name": none of the three names maps to 1, so any other value means a
    // name was matched.
    const uint8_t grey = text == "black" ? 0 : text == "white" ? 255 : (text == "grey" || text == "gray") ? 128 : 1;
    if (grey != 1) {
        rgb[0] = rgb[1] = rgb[2] = grey;
        return true;
    }
    // The '#' is optional: "#ff8000" and "ff8000" read the same.
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Exactly six hex digits are required, so each two-character slice below is valid input for
    // stoi.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    // Each pair of digits is one channel: "ff8000" gives 255, 128 and 0.
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(std::stoi(hex.substr(2 * c, 2), nullptr, 16));
    return true;
}


// What parsing collects: the options, and what is checked once every argument is read.
struct Parsed {
    // The options, filled in argument by argument by the rows' apply functions and copied to the
    // caller only when every check passes.
    Options o;
    // Kept apart from the values so parseArguments can refuse --frames together with --seconds
    // once every argument is read.
    bool framesGiven = false, secondsGiven = false;
    // Set by each --bpm; a later --bpm auto clears it, so only the last --bpm counts against
    // --beats.
    bool bpmNumberGiven = false;  // --bpm with a tempo (not auto)
    // Every INPUT and -i is kept so that a second one can be named in the error rather than
    // silently replacing the first.
    std::vector<std::string> inputs;  // INPUT arguments and -i values
};

// Applies one option: `given` is the spelling used (for messages), `v` its value ("" for
// a flag). Answers false with `error` set when the value is wrong.
using Apply = bool (*)(Parsed& p, const std::string& given, const std::string& v, std::string& error);

// One option: every spelling ("-o, --output"), the value it takes (nullptr: a flag), its
// --help text (lines after the first are indented under it; {plugin} stands for the
// default plug-in's path) and what it does. A row without `apply` only adds a line to
// --help (a further form of the option above it).
struct OptionRow {
    // Spellings separated by ", "; spellings() splits them, and each one is matched exactly
    // against an argument.
    const char* names;
    // The value's placeholder shown in --help; nullptr makes the option a flag, and parseArguments
    // then refuses "--flag=value".
    const char* value;
    // --help text; optionHelp indents each line after a '\n' to the text column and replaces the
    // first {plugin}.
    const char* help;
    // nullptr rows are skipped by findOption and nearestOption but still printed by optionHelp.
    Apply apply;
};

// Builds "GIVEN VALUE: EXPECTED" (for example "--fps abc: expected ...") and answers false, so an
// apply function can return it directly.
bool bad(std::string& error, const std::string& given, const std::string& v, const std::string& expected) {
    error = given + " " + v + ": " + expected;
    return false;
}

// Overwrite::Ask means neither flag has been seen yet. Repeating the same flag (-y -y) is
// accepted; -y with -n in either order is refused.
bool setOverwrite(Parsed& p, Overwrite wanted, std::string& error) {
    if (p.o.overwrite != Overwrite::Ask && p.o.overwrite != wanted) {
        error = "give either -y (overwrite existing outputs) or -n (never overwrite), not both";
        return false;
    }
    p.o.overwrite = wanted;
    return true;
}

// --size: WxH, one side -1 (from the input's aspect ratio) or -2 (the same, even).
bool parseSizeOption(Parsed& p, const std::string& given, const std::string& v, std::string& error) {
    std::string sized = v;
    int keep[2] = {0, 0};
    const size_t x = sized.find_first_of("xX");
    if (x != std::string::npos) {
        for (int side = 0; side < 2; ++side) {
            const std::string part = side == 0 ? sized.substr(0, x) : sized.substr(x + 1);
            // Only the exact texts "-1" and "-2" count; "-3" stays in the text and parseSize
            // refuses it.
            if (part == "-1" || part == "-2") keep[side] = part == "-1" ? -1 : -2;
        }
        // With both sides marked ("-1x-2") nothing is swapped, so parseSize sees the negative
        // sides and the option fails.
        if (keep[0] && keep[1]) keep[0] = keep[1] = 0;  // both: invalid below
        // substr(x) keeps the 'x' and the height: "-1x360" becomes "1x360".
        if (keep[0]) sized = "1" + sized.substr(x);
        // substr(0, x + 1) keeps the width and the 'x': "640x-2" becomes "640x1".
        if (keep[1]) sized = sized.substr(0, x + 1) + "1";
    }
    // On failure the message quotes the text as given, not the rewritten one.
    if (!parseSize(sized, p.o.width, p.o.height, 16384))
        return bad(error, given, v,
                   "expected WIDTHxHEIGHT in pixels from 1 to 16384, e.g. 640x360, or one side -1 to keep the "
                   "input's aspect ratio (640x-1; -2 rounds it to an even number)");
    if (keep[0]) p.o.width = keep[0];
    if (keep[1]) p.o.height = keep[1];
    return true;
}

// The table's order is the --help order. findOption and nearestOption walk it from the top, so the
// first row with a matching spelling wins.
const OptionRow kOptions[] = {
    {"-o, --output", "OUTPUT", "the file to write (see OUTPUT above)",
     [](Parsed& p, const std::string&, const std::string& v, std::string& e) {
         // A second -o is refused, naming both. An empty value leaves `output` empty, so it
         // neither counts as a first output nor satisfies the later "no output given" check.
         if (!p.o.output.empty()) {
             e = "more than one output given ('" + p.o.output + "' and '" + v + "')";
             return false;
         }
         p.o.output = v;
         return true;
     }},
    {"-f", "FORMAT",
     "the output's container, as ffmpeg names it: matroska, mp4, mov,\n"
     "webm or nut; needed with -o - (the standard output), where mp4\n"
     "and mov are written fragmented",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // containerOfFormat is the validation: "mkv" passes as well as the names listed in the
         // message.
         if (containerOfFormat(v).empty()) return bad(e, given, v, "expected matroska, mp4, mov, webm or nut");
         p.o.format = v;
         return true;
     }},
    {"-i", "INPUT", "the input, as ffmpeg takes it (the same as giving INPUT)",
     [](Parsed& p, const std::string&, const std::string& v, std::string&) {
         // The same list as a bare INPUT; more than one is refused only after every argument is
         // read.
         p.inputs.push_back(v);
         return true;
     }},
    {"--plugin", "FILE.so",
     "the effect plug-in; by default QorKandorvale.so next to fxrender,\n"
     "in ../lib/freeframe (installed), or one or two folders up{plugin}",
     [](Parsed& p, const std::string&, const std::string& v, std::string&) {
         // A later --plugin replaces an earlier one.
         p.o.plugin = v;
         return true;
     }},
    {"--size", "WxH",
     "viewport size (default: the input's size; demo 640x360); one side\n"
     "-1 keeps the input's aspect ratio (640x-1), -2 also makes it even",
     parseSizeOption},
    {"--fps, -r", "F",
     "frames per second (default: the video's own rate; the average rate\n"
     "of a variable-rate video; else 30); fractions stay exact:\n"
     "30000/1001, 24000/1001, 25. A video is converted as ffmpeg's -r\n"
     "does: the same duration, frames dropped or repeated by their time;\n"
     "pictures and sequences are played at this rate",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // parseRate decides what text is a rate; this only adds the ceiling of 1000 frames per
         // second. fpsGiven is set only after the check passes.
         if (!parseRate(v, p.o.fps) || p.o.fps.value() > 1000.0)
             return bad(e, given, v, "expected frames per second above 0 and up to 1000, e.g. 30, 29.97 or 30000/1001");
         p.o.fpsGiven = true;
         return true;
     }},
    {"--frames", "N", "number of frames to render",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Whole numbers from 1 to 10,000,000.
         if (!parseLong(v, p.o.frames) || p.o.frames < 1 || p.o.frames > 10000000)
             return bad(e, given, v, "expected a whole number of frames, 1 or more");
         p.framesGiven = true;
         return true;
     }},
    {"--seconds, -t", "S", "duration to render (frames = round(S * fps)); S as\n"
     "seconds or [[hh:]mm:]ss[.frac]",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // parseTime already refuses signs, so the "<= 0" test catches "0" and "00:00". The upper
         // limit is 1e6 seconds.
         if (!parseTime(v, p.o.seconds) || p.o.seconds <= 0.0 || p.o.seconds > 1e6)
             return bad(e, given, v, "expected a duration above 0, e.g. 4.5 or 00:01.5");
         p.secondsGiven = true;
         return true;
     }},
    {"-ss", "S", "start S into the input (video, sound and sequences); S as\n"
     "seconds or [[hh:]mm:]ss[.frac]",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Start from 0 to 1e7 seconds; 0 is allowed, unlike --seconds.
         if (!parseTime(v, p.o.start) || p.o.start < 0.0 || p.o.start > 1e7)
             return bad(e, given, v, "expected the start, 0 or more, e.g. 12.5 or 00:00:07");
         return true;
     }},
    {"--bpm", "B",
     "tempo of the host's beat clock (default 120); the bar phase sent\n"
     "with every frame is fract(t * B / 240) (4/4 bars)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // bpmAuto is set before the number is checked, so whichever --bpm comes last decides:
         // "--bpm 90 --bpm auto" ends in auto and "--bpm auto --bpm 90" in 90.
         p.o.bpmAuto = v == "auto";
         if (!p.o.bpmAuto && (!parseDouble(v, p.o.bpm) || p.o.bpm <= 0.0 || p.o.bpm > 1000.0))
             return bad(e, given, v, "expected beats per minute above 0 and up to 1000, e.g. 120, or auto");
         // Recorded so that --beats can be refused only with a numeric tempo.
         p.bpmNumberGiven = !p.o.bpmAuto;
         return true;
     }},
    {"--bpm auto", nullptr,
     "follow the beat of the input's own sound: onsets, the local tempo\n"
     "and the beats are tracked in its sound, four beats a bar, the bar\n"
     "starting on the strongest (kick-heavy) beat of four; every frame\n"
     "gets the tempo and bar phase of the beats around it. Where the\n"
     "sound is silent or has no steady beat the tempo is kept and the\n"
     "bar phase stands still: the effect does not pulse there",
     nullptr},
    {"--beat-offset", "N",
     "with --bpm auto: the bar starts N beats later (may be negative or\n"
     "fractional)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Any sign or fraction within ±1000 beats.
         if (!parseDouble(v, p.o.beatOffset) || std::fabs(p.o.beatOffset) > 1000.0)
             return bad(e, given, v, "expected a number of beats, e.g. 1 or -0.5");
         return true;
     }},
    {"--beats-out", "FILE",
     "with --bpm auto: also write the beat times found, in seconds from\n"
     "the clip's start (also with -ss), one a line (to check them in an\n"
     "editor, or to edit and read back with --beats)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // An empty value ("--beats-out=" or an empty argument) is refused. Whether --bpm auto is
         // also given is checked after all arguments.
         if (v.empty()) return bad(e, given, v, "expected a file name");
         p.o.beatsOut = v;
         return true;
     }},
    {"--beats", "FILE",
     "follow the beat times in FILE (one time in seconds a line, '#'\n"
     "comments) instead of tracking them; a pause longer than 1.8\n"
     "intervals ends a stretch, and each stretch starts a bar",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // An empty value is refused. Giving a file also turns on bpmAuto, but only in
         // parseArguments' final checks.
         if (v.empty()) return bad(e, given, v, "expected a file name");
         p.o.beatsIn = v;
         return true;
     }},
    {"--set", "NAME=VALUE",
     "set a parameter by name, display name or the index --list-params\n"
     "shows (--set 9=0.5); options also by label (--set Material=Sparks,\n"
     "--set \"Mode=Sepia Poster\"). Mix=0 Inertia=0 hands the input back\n"
     "unchanged (Mix=0 alone still lets Inertia move the picture)",
     [](Parsed& p, const std::string&, const std::string& v, std::string&) {
         // Kept as raw text in the order given; names, ramps and keyframes are not checked here.
         p.o.settings.push_back(v);
         return true;
     }},
    {"--set NAME=A:B", nullptr, "ramp linearly from A on the first frame to B on the last", nullptr},
    {"--set \"NAME=0s:A,2s:B,4s:C\"", nullptr,
     "keyframes: A at 0 s, B at 2 s, C at 4 s, linear in between, held\n"
     "before the first and after the last",
     nullptr},
    {"--list-params", nullptr,
     "list the parameters: index, name, display name, type, range,\n"
     "default and options, with notes on how some of them act",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // With this (or --help or --version) set, parseArguments does not require an output.
         p.o.listParams = true;
         return true;
     }},
    {"--json", nullptr, "with --list-params: the list as JSON, for programs",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Only recorded; whether --list-params is also given is not checked in this file.
         p.o.json = true;
         return true;
     }},
    {"--contact-sheet", "F.png",
     "also write a grid of evenly spaced frames, labelled with their\n"
     "frame numbers, shown the way the output shows them: over black for\n"
     "mp4, gif and jpg, over a checkerboard for outputs with alpha",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // The name must end in .png and must not be a numbered pattern, since the sheet is one
         // file.
         if (!hasPngExtension(v) || isNumberPattern(v)) return bad(e, given, v, "the contact sheet is one .png file");
         p.o.contactSheet = v;
         return true;
     }},
    {"--sheet-grid", "CxR", "columns and rows of the contact sheet (default 3x3)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // parseSize with a limit of 16: each side from 1 to 16; the values are written straight
         // into the sheet's columns and rows.
         if (!parseSize(v, p.o.sheetColumns, p.o.sheetRows, 16))
             return bad(e, given, v, "expected COLUMNSxROWS from 1x1 to 16x16, e.g. 4x3");
         return true;
     }},
    {"--background", "C",
     "flatten every frame over the colour C (black, white, grey or\n"
     "#RRGGBB): opaque pictures that look the same on any page",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // parseColour writes the RGB bytes. flatten is set only when the colour is valid.
         if (!parseColour(v, p.o.background))
             return bad(e, given, v, "expected black, white, grey or a colour as #RRGGBB");
         p.o.flatten = true;
         return true;
     }},
    {"--demo-alpha", "A", "alpha of the demo's background plate (default 0.5)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Inclusive range 0 to 1.
         if (!parseDouble(v, p.o.demoAlpha) || p.o.demoAlpha < 0.0 || p.o.demoAlpha > 1.0)
             return bad(e, given, v, "expected an alpha from 0 to 1");
         return true;
     }},
    {"-y", nullptr, "overwrite existing outputs",
     [](Parsed& p, const std::string&, const std::string&, std::string& e) { return setOverwrite(p, Overwrite::Yes, e); }},
    {"-n", nullptr, "never overwrite existing outputs",
     [](Parsed& p, const std::string&, const std::string&, std::string& e) { return setOverwrite(p, Overwrite::No, e); }},
    {"--start-number", "N", "number of the first picture of a numbered output (default 1)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // 0 to 1,000,000,000; 0 is allowed, so a sequence may start at out0000.png.
         if (!parseLong(v, p.o.startNumber) || p.o.startNumber < 0 || p.o.startNumber > 1000000000)
             return bad(e, given, v, "expected the number of the first picture, 0 or more");
         return true;
     }},
    {"--depth", "8|16",
     "bits per channel of PNG outputs (default: 16 for 16-bit PNG\n"
     "inputs and videos of more than 8 bits, else 8)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Only the exact texts "8" and "16" reach atoi.
         if (v != "8" && v != "16") return bad(e, given, v, "expected 8 or 16 bits per channel (for PNG outputs)");
         p.o.depth = std::atoi(v.c_str());
         return true;
     }},
    {"--colorspace", "bt601|bt709|bt2020",
     "YUV matrix and tags of video outputs (default: the input's own;\n"
     "untagged and picture inputs: bt709 from 720 lines up, else bt601)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Exact lower-case names only; the text is stored as given.
         if (v != "bt601" && v != "bt709" && v != "bt2020") return bad(e, given, v, "expected bt601, bt709 or bt2020");
         p.o.colorspace = v;
         return true;
     }},
    {"--color-range", "tv|pc",
     "limited or full range of video outputs (default: the input's own,\n"
     "read as it is tagged: yuvj and pc-tagged video is full range; else\n"
     "tv); another range than the input's converts the levels",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // "limited" and "full" are stored as "tv" and "pc", so later code sees only those two
         // values.
         if (v == "tv" || v == "limited") p.o.colorRange = "tv";
         else if (v == "pc" || v == "full") p.o.colorRange = "pc";
         else return bad(e, given, v, "expected tv (limited, 16-235) or pc (full, 0-255)");
         return true;
     }},
    {"-an", nullptr,
     "no sound (by default a video input's sound is copied to a video\n"
     "output, re-encoded only where the container needs it)",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         p.o.noAudio = true;
         return true;
     }},
    {"--audio-stream", "N|all",
     "which sound stream of the input goes into a video output: N counts\n"
     "from 0 (default 0, the first), all keeps every one",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // "all" is stored as -1. Otherwise the index runs from 0 to 99.
         long n = 0;
         if (v == "all") p.o.audioStream = -1;
         else if (parseLong(v, n) && n >= 0 && n < 100) p.o.audioStream = static_cast<int>(n);
         else return bad(e, given, v, "expected a stream number (0 is the first) or all");
         return true;
     }},
    {"--key", "COLOR[:SIM[:BLEND]]",
     "make a matte from a green or blue screen on the way in (a chroma\n"
     "key): COLOR is green, blue or 0xRRGGBB; SIM how near a colour must\n"
     "be to be keyed (0.01-1, default 0.15), BLEND how soft the edge is\n"
     "(0-1, default 0.05). Looks that use the subject matte need one",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Splits on every ':'; an empty value still yields one empty part, so parts[0] always
         // exists. "green:0.2" gives {"green", "0.2"}.
         std::vector<std::string> parts;
         for (size_t at = 0;;) {
             const size_t c = v.find(':', at);
             parts.push_back(v.substr(at, c == std::string::npos ? std::string::npos : c - at));
             if (c == std::string::npos) break;
             at = c + 1;
         }
         std::string colour = parts[0];
         // Lower-casing lets "GREEN" and "0X00FF00" pass, and it is why the hex test below lists
         // only lower-case digits.
         for (char& ch : colour) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         // Hex means exactly "0x" followed by six digits, eight characters in all.
         const bool hex = colour.size() == 8 && colour.compare(0, 2, "0x") == 0 &&
                          colour.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
         // The two names become hex colours, so the filter always gets the 0xRRGGBB form.
         if (colour == "green") colour = "0x00FF00";
         else if (colour == "blue") colour = "0x0000FF";
         else if (!hex) return bad(e, given, v, "expected green, blue or 0xRRGGBB, then :SIMILARITY:BLEND");
         double similarity = 0.15, blend = 0.05;
         // Refuses a fourth part, and any SIM outside 0.01..1 or BLEND outside 0..1 that is given.
         // An empty part ("green::0.1") fails parseDouble. Parts left out keep the defaults 0.15
         // and 0.05.
         if (parts.size() > 3 || (parts.size() > 1 && (!parseDouble(parts[1], similarity) || similarity < 0.01 || similarity > 1.0)) ||
             (parts.size() > 2 && (!parseDouble(parts[2], blend) || blend < 0.0 || blend > 1.0)))
             return bad(e, given, v, "expected COLOR[:SIMILARITY[:BLEND]], e.g. green:0.15:0.05");
         // The filter text, built from the checked values: "blue:0.3" gives color=0x0000FF,
         // similarity formatted from 0.3 and blend from the default 0.05.
         p.o.key = "chromakey=color=" + colour + ":similarity=" + formatNumber(similarity) + ":blend=" + formatNumber(blend);
         return true;
     }},
    {"-c:v, --codec", "NAME",
     "the video encoder: libx264, libx265, prores_ks, ffv1 or vp9 (the\n"
     "container's own by default: mp4/mkv H.264, mov ProRes 4444, webm VP9)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // The check also takes the names h264, hevc, prores and libvpx-vp9, which the message
         // does not list.
         if (v != "libx264" && v != "libx265" && v != "prores_ks" && v != "ffv1" && v != "vp9" && v != "libvpx-vp9" &&
             v != "h264" && v != "hevc" && v != "prores")
             return bad(e, given, v, "expected libx264, libx265, prores_ks, ffv1 or vp9");
         // Each short name becomes its encoder's name: h264 to libx264, hevc to libx265, prores to
         // prores_ks and vp9 to libvpx-vp9. libx264, libx265, prores_ks, ffv1 and libvpx-vp9 are
         // kept as given.
         p.o.codec = v == "h264" ? "libx264" : v == "hevc" ? "libx265" : v == "prores" ? "prores_ks"
                   : v == "vp9" ? "libvpx-vp9" : v;
         return true;
     }},
    {"-crf", "N", "constant quality of libx264/libx265 (0-51, default 18) or vp9 (0-63)",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         long n = 0;
         // One range, 0 to 63, is checked whatever the codec is.
         if (!parseLong(v, n) || n < 0 || n > 63) return bad(e, given, v, "expected a quality from 0 to 63");
         p.o.crf = static_cast<int>(n);
         return true;
     }},
    {"-b:v", "RATE", "a target bit rate instead of a constant quality: 8M, 2500k",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // The number is the leading digits and dots; the rest is the unit. "2500k" splits into
         // "2500" and "k".
         const size_t digits = v.find_first_not_of("0123456789.");
         double n = 0.0;
         const std::string unit = digits == std::string::npos ? "" : v.substr(digits);
         // An empty number ("M") or a second dot ("1.2.3", where strtod stops early) fails
         // parseDouble. Units other than none, k, K or M are refused.
         if (!parseDouble(v.substr(0, digits), n) || n <= 0.0 || (unit != "" && unit != "k" && unit != "K" && unit != "M"))
             return bad(e, given, v, "expected a bit rate like 8M or 2500k");
         // "8M" gives 8,000,000 and "1.5M" gives 1,500,000; the cast drops any fraction of a bit.
         p.o.bitrate = static_cast<long>(n * (unit == "M" ? 1e6 : unit.empty() ? 1.0 : 1e3));
         return true;
     }},
    {"-preset", "NAME", "speed against size of libx264/libx265: ultrafast ... medium (default) ... veryslow",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // The value must match one of the listed names exactly, and the stored text is the value
         // as given.
         for (const char* n : {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow", "placebo"})
             if (v == n) {
                 p.o.preset = v;
                 return true;
             }
         return bad(e, given, v, "expected ultrafast, superfast, veryfast, faster, fast, medium, slow, slower or veryslow");
     }},
    {"--profile, -profile:v", "NAME", "the ProRes profile of prores_ks: proxy, lt, standard, hq, 4444 (default), 4444xq",
     [](Parsed& p, const std::string& given, const std::string& v, std::string& e) {
         // Exact, case-sensitive match against the six profile names.
         for (const char* n : {"proxy", "lt", "standard", "hq", "4444", "4444xq"})
             if (v == n) {
                 p.o.profile = v;
                 return true;
             }
         return bad(e, given, v, "expected proxy, lt, standard, hq, 4444 or 4444xq");
     }},
    {"--vfr", nullptr,
     "keep a video input's own frame times (variable frame rate): every\n"
     "input frame rendered once at its time; mp4, mov, mkv and webm\n"
     "outputs carry the times (default: a variable rate is rendered at\n"
     "its top rate, each frame shown for its own time)",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Only recorded; how frame times are kept depends on the reader and writer.
         p.o.vfr = true;
         return true;
     }},
    {"--deinterlace", nullptr,
     "interlaced video (top or bottom field first) is made progressive\n"
     "(bwdif, one frame for each frame) and the output is tagged\n"
     "progressive; without it the fields and their order are kept",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Only a flag here. What happens to interlaced input is decided where the reader is set
         // up.
         p.o.deinterlace = true;
         return true;
     }},
    {"--allow-short", nullptr,
     "a video that ends before the frames it announces (truncated,\n"
     "damaged) is rendered as far as it decodes instead of failing",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Only recorded here; this file does not use it further.
         p.o.allowShort = true;
         return true;
     }},
    {"-q, --quiet", nullptr, "only errors on stderr (no progress, notes or summary)",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Quiet stores 0 and verbose stores 2, so whichever of them comes last decides.
         p.o.verbosity = 0;
         return true;
     }},
    {"-v, --verbose", nullptr, "also the input, the settings, where the time went (decode,\n"
     "upload, plug-in, read-back, encode, waits) and the ffmpeg\n"
     "command of a GIF",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         p.o.verbosity = 2;
         return true;
     }},
    {"--version", nullptr, "fxrender's version",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Like --help, it lifts the requirement for an output.
         p.o.version = true;
         return true;
     }},
    {"-h, --help", nullptr, "this text",
     [](Parsed& p, const std::string&, const std::string&, std::string&) {
         // Recorded only; the text itself comes from usageText.
         p.o.help = true;
         return true;
     }},
    {"--", nullptr, "ends the options: every argument after it is the INPUT (-name.mp4)", nullptr},
};

// The spellings of a row: "-q, --quiet" -> {"-q", "--quiet"}.
std::vector<std::string> spellings(const OptionRow& row) {
    // Splits on ", " only, so a help-only row such as "--set NAME=A:B" stays one spelling, spaces
    // included.
    std::vector<std::string> names;
    std::string all = row.names;
    for (size_t at = 0; at <= all.size();) {
        const size_t comma = all.find(", ", at);
        names.push_back(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    return names;
}

// Linear search of the rows that have `apply`, so help-only rows and "--" never match.
// parseArguments handles "--" before calling this.
const OptionRow* findOption(const std::string& name) {
    for (const OptionRow& row : kOptions)
        if (row.apply)
            for (const std::string& s : spellings(row))
                if (s == name) return &row;
    return nullptr;
}

// The option nearest to a misspelt one, or "".
std::string nearestOption(const std::string& given) {
    // Any '=value' is cut from the name first. A suggestion needs an editDistance under 4 and at
    // most max(1, length / 3): for "--sise" (6 characters) the cap is 2, so "--size" at a distance
    // of 1 is offered.
    std::string best;
    size_t bestDistance = 4;
    const std::string name = given.substr(0, given.find('='));
    for (const OptionRow& row : kOptions) {
        if (!row.apply) continue;
        for (const std::string& s : spellings(row)) {
            if (s.size() < 3) continue;  // "-y", "-i": too short to be a guess
            const size_t d = editDistance(name, s);
            // The strict '<' keeps the earlier row in table order when two spellings are equally
            // near.
            if (d < bestDistance && d <= std::max<size_t>(1, name.size() / 3)) {
                bestDistance = d;
                best = s;
            }
        }
    }
    return best;
}

// The --help lines of the table, the text in one column beside the names.
std::string optionHelp(const std::string& defaultPlugin) {
    // The help text starts in column 23. "  -o, --output OUTPUT" is 21 characters and gets 2
    // spaces; a heading of 23 or more characters is followed by the text on the next line,
    // indented 23 spaces.
    const size_t column = 23;
    std::string out;
    for (const OptionRow& row : kOptions) {
        std::string heading = std::string("  ") + row.names + (row.value ? std::string(" ") + row.value : "");
        std::string help = row.help;
        // Only the first {plugin} is replaced. With no default plug-in found it is removed;
        // otherwise it becomes ";" and a new line "found here: PATH", which the loop below indents
        // like any other line.
        const size_t mark = help.find("{plugin}");
        if (mark != std::string::npos)
            help.replace(mark, 8, defaultPlugin.empty() ? std::string() : ";\nfound here: " + defaultPlugin);
        if (heading.size() < column) heading += std::string(column - heading.size(), ' ');
        else heading += "\n" + std::string(column, ' ');
        out += heading;
        // Every '\n' in the help is followed by the column's spaces, so continuation lines align
        // under the first.
        for (char c : help) {
            out += c;
            if (c == '\n') out += std::string(column, ' ');
        }
        out += "\n";
    }
    return out;
}

}  // namespace

// A .png or .jpg name is one picture unless it is a number pattern, and then a sequence once
// checkNumberPattern accepts it. Both picture kinds, .jpg included, are OutputKind::Png or
// PngSequence.
OutputKind outputKindOf(const std::string& path, std::string& error) {
    if (hasPngExtension(path) || isJpegName(path)) {
        if (!isNumberPattern(path)) return OutputKind::Png;
        // The pattern's own error is prefixed with "output: " so the user knows which argument it
        // is about.
        if (!checkNumberPattern(path, error)) {
            error = "output: " + error;
            return OutputKind::None;
        }
        return OutputKind::PngSequence;
    }
    if (isVideoExtension(path)) return OutputKind::Video;
    // Anything else fails; OutputKind::None with `error` set is the failure value.
    error = "unsupported output '" + path +
            "': give a .png or .jpg (one frame, the last rendered), a numbered pattern like out%04d.png, or "
            "a .mp4, .mkv, .webm, .mov or .gif video";
    return OutputKind::None;
}

// A format name gives the extension used as the container; "mkv" is taken as well as "matroska".
// An unknown name gives "", which -f uses to refuse the value.
std::string containerOfFormat(const std::string& format) {
    static const char* const kFormats[][2] = {
        {"matroska", ".mkv"}, {"mkv", ".mkv"}, {"mp4", ".mp4"}, {"mov", ".mov"}, {"webm", ".webm"}, {"nut", ".nut"}};
    for (const auto& f : kFormats)
        if (format == f[0]) return f[1];
    return {};
}

// -f wins over the output's extension, which is how "-o -" gets a container.
std::string outputContainer(const Options& options) {
    return options.format.empty() ? extensionOf(options.output) : containerOfFormat(options.format);
}

// One pass over the arguments, applying each option by its row, then the checks that need all of
// them. `out` is assigned only at the end, so on failure the caller's Options are left as they
// were.
bool parseArguments(const std::vector<std::string>& args, Options& out, std::string& error) {
    Parsed p;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", or for an argument that is not an option (including "-" alone, the standard
        // input), the argument is an INPUT.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            p.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value for long options.
        std::string name = arg, value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionRow* row = findOption(name);
        if (!row) {
            error = "unknown option '" + arg + "'";
            // The whole argument is passed; nearestOption cuts the '=value' itself.
            const std::string near = nearestOption(arg);
            if (!near.empty()) error += "; did you mean " + near + "?";
            error += " (see --help; -- ends the options before an INPUT that starts with -)";
            return false;
        }
        // A flag written with a value ("--json=1") is refused rather than ignored.
        if (!row->value && inlineValue) {
            error = "option " + name + " takes no value (see --help)";
            return false;
        }
        // The next argument is taken as the value even when it starts with '-', so "--beat-offset
        // -0.5" and "-o -" work.
        if (row->value && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value: " + name + " " + row->value + " (see --help)";
                return false;
            }
            value = args[++i];
        }
        // The spelling actually typed is passed, so error messages repeat what the user wrote.
        if (!row->apply(p, name, value, error)) return false;
    }

    Options& o = p.o;
    // Checked after the loop so the error can name the first two inputs, whether each came as a
    // bare INPUT or as -i.
    if (p.inputs.size() > 1) {
        error = "more than one INPUT given ('" + p.inputs[0] + "' and '" + p.inputs[1] +
                "'); give one PNG, folder, pattern or video (or -o before the output file)";
        return false;
    }
    if (!p.inputs.empty()) o.input = p.inputs[0];
    // Refused only when both appear, whatever their order.
    if (p.framesGiven && p.secondsGiven) {
        error = "give either --frames or --seconds (-t), not both";
        return false;
    }
    // A beats file puts the run in auto mode, so "--beats F --bpm auto" is accepted but a numeric
    // --bpm is not.
    if (!o.beatsIn.empty()) {
        // The beats of a file are followed like tracked ones.
        if (p.bpmNumberGiven) {
            error = "--beats " + o.beatsIn + " gives the beat times, --bpm a fixed tempo: give one of them";
            return false;
        }
        o.bpmAuto = true;
    }
    // Because --beats also sets bpmAuto just above, --beats with --beats-out passes this check.
    if (!o.beatsOut.empty() && !o.bpmAuto) {
        error = "--beats-out " + o.beatsOut + " writes the beats that --bpm auto finds: add --bpm auto";
        return false;
    }
    // --help, --list-params and --version run without an output, so none of the output checks
    // apply to them.
    if (!o.help && !o.listParams && !o.version) {
        if (o.output.empty()) {
            error = "no output given: add -o OUTPUT (a .png, a pattern like out%04d.png, or a .mp4/.mkv/.webm/.mov/.gif)";
            return false;
        }
        if (o.output == "-" && o.format.empty()) {
            error = "-o - writes to the standard output, which needs the container named: add -f FORMAT "
                    "(-f matroska, -f mp4, -f nut, ...)";
            return false;
        }
        // With -f the kind is always Video and the file name's extension is not examined.
        o.outputKind = o.format.empty() ? outputKindOf(o.output, error) : OutputKind::Video;
        if (o.outputKind == OutputKind::None) return false;
    }
    out = o;
    return true;
}

// Fixed text around the option table; defaultPlugin only fills the {plugin} place in the --plugin
// row.
std::string usageText(const std::string& defaultPlugin) {
    return "Usage: fxrender [--plugin FILE.so] [INPUT] -o OUTPUT [options]\n"
           "       fxrender [--plugin FILE.so] --list-params\n"
           "\n"
           "Renders a clip through a FreeFrame GL 2.x effect plug-in with one input, headless\n"
           "(OpenGL through EGL, e.g. Mesa llvmpipe).\n"
           "\n"
           "Examples\n"
           "  fxrender clip.mp4 -o out.mp4                 the effect on a video; sound, colours,\n"
           "                                               pixel aspect and timecode kept\n"
           "  fxrender clip.mp4 --set Mix=0.5 -o out.mov   a setting; .mov keeps alpha (ProRes 4444)\n"
           "  fxrender -ss 00:01:07 -t 5 clip.mp4 -o a.mp4 five seconds from 1:07\n"
           "  fxrender screen.mp4 --key green -o out.mov   a green screen made into the subject matte\n"
           "  fxrender clip.mp4 -c:v libx265 -crf 22 -o out.mkv   another encoder and quality\n"
           "  fxrender frame%04d.png --fps 24 -o out%04d.png      numbered PNGs in and out\n"
           "  cat clip.mp4 | fxrender - -o out.mp4         the standard input\n"
           "  fxrender clip.mp4 -f matroska -o - | ffplay -   the standard output (-f names the container)\n"
           "  fxrender tape.mov --deinterlace -o out.mp4   interlaced video made progressive\n"
           "  fxrender --list-params                       what the plug-in can be set to\n"
           "\n"
           "INPUT (optional; also -i INPUT)\n"
           "  image.png            a still, rendered for 1 frame unless --frames/--seconds say more\n"
           "  folder/              every PNG in the folder, in natural order (frame2 before frame10)\n"
           "  frame%04d.png        numbered PNGs, starting at 0 or 1 and running while files exist\n"
           "                       (a gap ends the sequence; fxrender says where)\n"
           "  clip.mp4 (any video) read by the libav libraries (what ffmpeg reads; - is the standard\n"
           "                       input); the frame rate defaults to the video's own, a variable\n"
           "                       rate to its top rate with each frame shown for its own time\n"
           "                       (--vfr keeps the frame times); full-range video stays full range,\n"
           "                       10- and 12-bit video keeps its depth where the output can carry it\n"
           "  (none)               the built-in demo: a figure that walks, stops, jumps and turns in\n"
           "                       front of a textured plate with bright lamps, 640x360, one 6.6 s\n"
           "                       cycle. The figure has alpha 1 (a soft-edged matte); the plate has\n"
           "                       alpha 0.5 (--demo-alpha), so the Person scope can tell them apart.\n"
           "\n"
           "OUTPUT (-o, --output)\n"
           "  An existing output is only replaced with -y (-n: never). Outputs are written under a\n"
           "  temporary name and renamed when complete; an output can never be an input file.\n"
           "  -                    the standard output, in the container -f names (video only)\n"
           "  out.png | out.jpg    the last frame rendered (JPEG shown over black)\n"
           "  out%04d.png          every frame, numbered from 1 (--start-number N); also .jpg\n"
           "  out.mp4 | .gif       H.264 (libx264, else mpeg4) or GIF, shown over black; mp4 is\n"
           "                       10-bit (yuv420p10le) for inputs of more than 8 bits\n"
           "  out.webm | .mov      VP9 with alpha (8 bits), or ProRes 4444 with alpha (up to 12 bits)\n"
           "  out.mkv              H.264 like mp4, or any encoder -c:v names (ffv1 keeps alpha)\n"
           "                       mp4 and webm need even sizes: an odd width or height gets one\n"
           "                       padding column or row at the right or bottom.\n"
           "\n"
           "Options\n" +
           optionHelp(defaultPlugin) +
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
