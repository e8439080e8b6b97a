// What a video file says survives fxrender, against small clips made by ffmpeg: packets an
// edit list hides (before the first frame or after the last) are no missing frames; the
// pixel aspect ratio, the field order (or progressive frames with --deinterlace), HDR10
// metadata and a timecode track (moved on by -ss) are kept; PQ and HLG pictures are not
// called sRGB; every sound stream on request; ffmpeg's ways with times, the standard input
// and output and containers; a chroma key makes a matte (and a look that needs one says so
// without it); the encoder and its quality can be chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace fxtest;

const std::vector<std::string> kPassThrough = {"--plugin", kProduct, "--set", "Mix=0", "--set", "Inertia=0"};

class FxrenderMedia : public FxrenderCli {
protected:
    std::string clip(const std::string& name, const std::vector<std::string>& args) {
        const std::string path = dir_ / name;
        std::vector<std::string> all = args;
        all.push_back(path);
        runFfmpeg(all, dir_.path());
        return path;
    }
    // The luma samples of one frame, as stored.
    std::vector<uint8_t> luma(const std::string& file, int frame) {
        const std::string raw = dir_ / "luma.raw";
        runFfmpeg({"-i", file, "-fps_mode", "passthrough", "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw},
                  dir_.path());
        const std::string bytes = readFile(raw);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // Frames of the first video stream, decoded.
    long countFrames(const std::string& file) {
        const RunResult r = runProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file},
                                       {}, dir_.path());
        return std::atol(r.out.c_str());
    }
    std::string streams(const std::string& file) {
        const RunResult r = runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_type,codec_tag_string:stream_tags=timecode", "-of", "csv=p=0",
                                        file},
                                       {}, dir_.path());
        return r.out;
    }
    // Ends the edit list of an mp4 (one entry, as ffmpeg writes it) `seconds` before the
    // clip does: the samples after it are hidden from players.
    void endEditEarly(const std::string& file, double seconds) {
        std::string bytes = readFile(file);
        auto word = [&](size_t at) {
            return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
        };
        const size_t mvhd = bytes.find("mvhd"), elst = bytes.find("elst");
        ASSERT_NE(mvhd, std::string::npos);
        ASSERT_NE(elst, std::string::npos);
        ASSERT_EQ(bytes[elst + 4], 0) << "a version 0 edit list";
        ASSERT_EQ(word(elst + 8), 1u) << "one edit";
        const uint32_t scale = word(mvhd + 16), length = word(elst + 12);
        const uint32_t shorter = length - static_cast<uint32_t>(seconds * scale);
        for (int i = 0; i < 4; ++i) bytes[elst + 12 + i] = static_cast<char>(shorter >> (24 - 8 * i));
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string sideData(const std::string& file) {
        return runProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream_side_data", "-of", "default", file},
                          {}, dir_.path())
            .out;
    }
};

// Packets an edit list hides stay in the file flagged to be discarded: before the first
// picture of a copy cut at 0.5 s (decoding needs them), and the last one of a phone clip
// trimmed at its end. They are no missing frames: every shown frame is rendered, without
// --allow-short.
TEST_F(FxrenderMedia, DiscardedPacketsAreNoMissingFrames) {
    const std::string source = clip("source.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=30", "-t", "1.2",
                                                   "-c:v", "libx264", "-preset", "ultrafast", "-g", "10"});
    const std::string leading = clip("cut.mp4", {"-ss", "0.5", "-i", source, "-t", "0.6", "-c", "copy"});
    const std::string trailing = clip("trimmed.mp4", {"-i", source, "-c", "copy"});
    endEditEarly(trailing, 0.2);
    struct Case {
        const std::string& clip;
        bool lastDiscarded;  // the last packet is the discarded one
        long shown;          // frames a player shows
    };
    for (const Case& c : {Case{leading, false, 18}, Case{trailing, true, 30}}) {
        const RunResult flags = runProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                            "-show_entries", "packet=flags", "-of", "csv=p=0", c.clip},
                                           {}, dir_.path());
        ASSERT_NE(flags.out.find('D'), std::string::npos) << c.clip << " has no discarded packets:\n" << flags.out;
        if (c.lastDiscarded) {
            ASSERT_EQ(flags.out.find_last_of('D'), flags.out.size() - 2) << c.clip << ":\n" << flags.out;
        }
        ASSERT_EQ(countFrames(c.clip), c.shown) << c.clip;

        const RunResult r = run({"--plugin", kStub, c.clip, "-y", "-o", dir_ / "out.mp4"});
        ASSERT_EQ(r.code, 0) << c.clip << ": " << r.err;
        EXPECT_EQ(countFrames(dir_ / "out.mp4"), c.shown) << c.clip;
    }
}

// Anamorphic video keeps its pixel aspect ratio; a size with -2 follows the display aspect
// ratio and gives square pixels (72x58 at 64:45 shows as 16:9: 64x36).
TEST_F(FxrenderMedia, PixelAspectRatioIsKept) {
    const std::string wide = clip("wide.mp4", {"-f", "lavfi", "-i", "testsrc2=size=72x58:rate=10,setsar=64/45", "-t",
                                               "0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    struct Case {
        const char* size;
        const char* expected;  // width,height,sar
    };
    for (const Case& c : {Case{nullptr, "72,58,64:45"}, Case{"64x-2", "64,36,1:1"}, Case{"-1x36", "64,36,1:1"}}) {
        std::vector<std::string> args = {"--plugin", kStub, wide, "-y", "-o", dir_ / "out.mp4"};
        if (c.size) args.insert(args.end(), {"--size", c.size});
        const RunResult r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const RunResult p = runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                        "stream=width,height,sample_aspect_ratio", "-of", "csv=p=0", dir_ / "out.mp4"},
                                       {}, dir_.path());
        EXPECT_EQ(p.out.substr(0, p.out.find('\n')), c.expected) << (c.size ? c.size : "no --size");
    }
}

// What the file says beside its pictures: top field first stays tagged so (mp4 and mov),
// HDR10 mastering and light levels stay with the stream (mp4 and mov), a timecode track
// stays a timecode track (mov).
TEST_F(FxrenderMedia, FieldOrderHdrAndTimecodeAreKept) {
    const std::string tff = clip("tff.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-t", "0.4", "-vf",
                                             "setfield=tff", "-flags", "+ildct+ilme", "-c:v", "libx264", "-x264opts",
                                             "tff=1"});
    ASSERT_EQ(probe(tff, "v:0", "stream=field_order", dir_.path()), "tt");
    for (const char* out : {"tff.mov", "tff_out.mp4"}) {
        const RunResult r = run({"--plugin", kStub, tff, "-o", dir_ / out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(probe(dir_ / out, "v:0", "stream=field_order", dir_.path()), "tt") << out;
    }
    // --deinterlace: progressive frames, one for each interlaced one.
    const RunResult d = run({"--plugin", kStub, tff, "--deinterlace", "-o", dir_ / "progressive.mp4"});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(probe(dir_ / "progressive.mp4", "v:0", "stream=field_order", dir_.path()), "progressive");
    EXPECT_EQ(countFrames(dir_ / "progressive.mp4"), countFrames(tff));

    const std::string hdr =
        clip("hdr.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-t", "0.3", "-pix_fmt", "yuv420p10le",
                         "-c:v", "libx265", "-x265-params",
                         "log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                         "WP(15635,16450)L(10000000,1):max-cll=1000,400",
                         "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-tag:v",
                         "hvc1"});
    for (const char* out : {"hdr.mov", "hdr_out.mp4"}) {
        const RunResult r = run({"--plugin", kStub, hdr, "-o", dir_ / out});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string side = sideData(dir_ / out);
        EXPECT_NE(side.find("red_x=34000/50000"), std::string::npos) << out << ":\n" << side;
        EXPECT_NE(side.find("max_luminance=10000000/10000"), std::string::npos) << out << ":\n" << side;
        EXPECT_NE(side.find("max_content=1000"), std::string::npos) << out << ":\n" << side;
        EXPECT_NE(side.find("max_average=400"), std::string::npos) << out << ":\n" << side;
        EXPECT_EQ(probe(dir_ / out, "v:0", "stream=color_transfer", dir_.path()), "smpte2084") << out;
    }

    // The timecode of the first frame: -ss 1 at 25 fps moves it on by 25 frames.
    const std::string timed = clip("tc.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25", "-t", "1.2",
                                              "-timecode", "01:00:00:00", "-c:v", "libx264", "-preset", "ultrafast"});
    for (const auto& c : {std::pair<const char*, const char*>{"0", "data,tmcd,01:00:00:00"},
                          std::pair<const char*, const char*>{"1", "data,tmcd,01:00:01:00"}}) {
        const RunResult r = run({"--plugin", kStub, timed, "-ss", c.first, "-y", "-o", dir_ / "tc_out.mov"});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string list = streams(dir_ / "tc_out.mov");
        EXPECT_NE(list.find(c.second), std::string::npos) << "-ss " << c.first << ":\n" << list;
    }
}

// PQ and HLG video keeps its coded values in a PNG, which then names no transfer (no sRGB
// or gAMA chunk), with one note saying so; SDR video stays sRGB without a note.
TEST_F(FxrenderMedia, HdrPicturesAreNotCalledSrgb) {
    struct Case {
        const char* transfer;
        const char* note;  // in the note, or nullptr for none
    };
    for (const Case& c : {Case{"smpte2084", "(PQ, BT.2020)"}, Case{"arib-std-b67", "(HLG, BT.2020)"},
                          Case{"bt709", nullptr}}) {
        const std::string source =
            clip("hdr.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-t", "0.2", "-c:v", "libx264",
                             "-preset", "ultrafast", "-color_primaries", c.note ? "bt2020" : "bt709", "-color_trc",
                             c.transfer, "-colorspace", c.note ? "bt2020nc" : "bt709"});
        const RunResult r = run({"--plugin", kStub, source, "-y", "-o", dir_ / "hdr.png"});
        ASSERT_EQ(r.code, 0) << c.transfer << ": " << r.err;
        RawPng png;
        ASSERT_TRUE(readRawPng(dir_ / "hdr.png", png));
        const bool hdr = c.note != nullptr;
        EXPECT_EQ(png.hasSrgb, !hdr) << c.transfer;
        EXPECT_EQ(png.hasGamma, !hdr) << c.transfer;
        size_t notes = 0;
        for (size_t at = r.err.find("not sRGB"); at != std::string::npos; at = r.err.find("not sRGB", at + 1)) ++notes;
        EXPECT_EQ(notes, hdr ? 1u : 0u) << r.err;
        if (hdr) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        }
    }
}

// Two sound streams: the first by default, with a note; every one with --audio-stream all;
// a stream the file does not have is an error that says how many there are.
TEST_F(FxrenderMedia, SoundStreamsByChoice) {
    const std::string two = clip("two.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-f", "lavfi", "-i",
                                             "sine=f=440:r=22050", "-f", "lavfi", "-i", "sine=f=880:r=22050", "-t",
                                             "0.5", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-c:a",
                                             "aac"});
    struct Case {
        const char* choice;  // --audio-stream, or nullptr
        int code;
        const char* streams;  // codec types, or what the error says
    };
    for (const Case& c : {Case{nullptr, 0, "video\naudio\n"}, Case{"all", 0, "video\naudio\naudio\n"},
                          Case{"1", 0, "video\naudio\n"}, Case{"2", 2, "has 2 sound streams (0 to 1)"}}) {
        std::vector<std::string> args = {"--plugin", kStub, two, "-y", "-o", dir_ / "out.mp4"};
        if (c.choice) args.insert(args.end(), {"--audio-stream", c.choice});
        const RunResult r = run(args);
        ASSERT_EQ(r.code, c.code) << r.err;
        if (c.code != 0) {
            EXPECT_NE(r.err.find(c.streams), std::string::npos) << r.err;
            continue;
        }
        const RunResult p = runProgram({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                        "csv=p=0", dir_ / "out.mp4"},
                                       {}, dir_.path());
        EXPECT_EQ(p.out, c.streams) << (c.choice ? c.choice : "default");
        if (!c.choice) {
            EXPECT_NE(r.err.find("has 2 sound streams"), std::string::npos) << r.err;
        }
    }
}

// ffmpeg's habits: -ss as hh:mm:ss.frac, the standard input as "-", .mkv output.
TEST_F(FxrenderMedia, FfmpegTimesStdinAndMkv) {
    // Luma grows with every frame, limited range, 10 fps for 2 s.
    const std::string clock = clip("clock.mp4", {"-f", "lavfi", "-i",
                                                 "nullsrc=s=32x18:r=10,format=yuv420p,geq=lum='16+50*N/10':cb=128:cr=128",
                                                 "-t", "2", "-c:v", "libx264", "-qp", "0"});
    const RunResult r = run(
        {kPassThrough[0], kPassThrough[1], kPassThrough[2], kPassThrough[3], kPassThrough[4], kPassThrough[5], clock,
         "-ss", "00:00:01.5", "-o", dir_ / "ss.mp4"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(dir_ / "ss.mp4", "v:0", "stream=nb_frames", dir_.path()), "5");
    const std::vector<uint8_t> first = luma(dir_ / "ss.mp4", 0);
    ASSERT_FALSE(first.empty());
    const std::vector<uint8_t> at15 = luma(clock, 15), at14 = luma(clock, 14);
    ASSERT_FALSE(at15.empty());
    ASSERT_GE(at15[9 * 32 + 16], at14[9 * 32 + 16] + 4) << "the clock clip's frames differ";
    EXPECT_NEAR(first[9 * 32 + 16], at15[9 * 32 + 16], 1) << "the first frame is the one at 1.5 s (frame 15)";

    // Past the end: the clip's length is named.
    const RunResult past = run({"--plugin", kStub, clock, "-ss", "00:00:05", "-o", dir_ / "past.mp4"});
    EXPECT_EQ(past.code, 1);
    EXPECT_NE(past.err.find("starts past the end of '" + clock + "', which is 2 s long"), std::string::npos) << past.err;

    // The standard input: the shell hands the clip over.
    const RunResult piped = runProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + clock + "'", FXRENDER_EXE, "--plugin",
                                        kStub, "-", "-o", dir_ / "piped.mkv"},
                                       {}, dir_.path());
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(probe(dir_ / "piped.mkv", "", "format=format_name", dir_.path()), "matroska,webm");
    EXPECT_EQ(probe(dir_ / "piped.mkv", "v:0", "stream=codec_name", dir_.path()), "h264");
    EXPECT_EQ(countFrames(dir_ / "piped.mkv"), 20);
}

// -o - writes to the standard output (here a pipe) in the container -f names: mp4 and mov
// as fragments, with the sound; progress and notes go to stderr, so what comes out is the
// file alone.
TEST_F(FxrenderMedia, StandardOutputWithFormat) {
    const std::string source =
        clip("sound.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-f", "lavfi", "-i",
                           "sine=f=440:r=22050", "-t", "0.5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
    struct Case {
        const char* format;
        bool sound;
        const char* formatName;  // ffprobe's
    };
    for (const Case& c : {Case{"matroska", false, "matroska,webm"}, Case{"mp4", false, "mov,mp4,m4a,3gp,3g2,mj2"},
                          Case{"nut", true, "nut"}, Case{"mp4", true, "mov,mp4,m4a,3gp,3g2,mj2"}}) {
        const std::string out = dir_ / "piped.out", code = dir_ / "code";
        std::vector<std::string> args = {"/bin/sh", "-c", "{ \"$0\" \"$@\"; echo $? > '" + code + "'; } | cat > '" + out + "'",
                                         FXRENDER_EXE, "--plugin", kStub, source, "-f", c.format, "-o", "-"};
        if (!c.sound) args.push_back("-an");
        const RunResult r = runProgram(args, {}, dir_.path());
        const std::string name = std::string(c.format) + (c.sound ? " with sound" : "");
        ASSERT_EQ(std::atoi(readFile(code).c_str()), 0) << name << ": " << r.err;
        EXPECT_NE(r.err.find("5 frames 64x36"), std::string::npos) << r.err;
        EXPECT_EQ(probe(out, "", "format=format_name", dir_.path()), c.formatName) << name;
        EXPECT_EQ(countFrames(out), 5) << name;
        EXPECT_EQ(probe(out, "a:0", "stream=codec_name", dir_.path()), c.sound ? "aac" : "") << name;
        if (std::string(c.format) == "mp4") {
            EXPECT_NE(readFile(out).find("moof"), std::string::npos) << name << ": not written as fragments";
        }
    }
}

// --key green: a green screen becomes transparent and the subject in front of it stays
// opaque, in the PNG's alpha (the plug-in mixed out).
TEST_F(FxrenderMedia, KeyGreenGivesAMatte) {
    const std::string screen = clip("screen.mp4", {"-f", "lavfi", "-i",
                                                   "color=c=0x00FF00:s=64x36:r=10,drawbox=x=16:y=8:w=32:h=20:"
                                                   "color=red:t=fill",
                                                   "-t", "0.3", "-c:v", "libx264", "-crf", "5", "-pix_fmt", "yuv444p"});
    for (const char* key : {"green", "0x00FF00:0.2:0.0"}) {
        const RunResult r = run({kPassThrough[0], kPassThrough[1], kPassThrough[2], kPassThrough[3], kPassThrough[4],
                                 kPassThrough[5], screen, "--key", key, "--frames", "1", "-y", "-o", dir_ / "key.png"});
        ASSERT_EQ(r.code, 0) << r.err;
        Picture p;
        ASSERT_TRUE(readPicture(dir_ / "key.png", p));
        EXPECT_LE(p.at(4, 4)[3], 8) << key << ": the green screen is keyed out";
        EXPECT_LE(p.at(60, 32)[3], 8) << key << ": the green screen is keyed out";
        EXPECT_GE(p.at(32, 18)[3], 245) << key << ": the subject stays";
        EXPECT_GE(p.at(32, 18)[0], 200) << key << ": the subject keeps its colour";
    }
    // A look that works on the subject says when the footage has no matte, and not once it has one.
    const RunResult opaque = run({"--plugin", kProduct, screen, "--set", "Scope=1", "--frames", "1", "-y", "-o",
                                  dir_ / "scope.png"});
    ASSERT_EQ(opaque.code, 0) << opaque.err;
    EXPECT_NE(opaque.err.find("has no alpha channel, so Scope \"Person\" finds no subject"), std::string::npos)
        << opaque.err;
    EXPECT_NE(opaque.err.find("--key green"), std::string::npos) << opaque.err;
    const RunResult keyed = run({"--plugin", kProduct, screen, "--set", "Scope=1", "--key", "green", "--frames", "1",
                                 "-y", "-o", dir_ / "scope.png"});
    ASSERT_EQ(keyed.code, 0) << keyed.err;
    EXPECT_EQ(keyed.err.find("has no alpha channel"), std::string::npos) << keyed.err;

    const RunResult bad = run({"--plugin", kStub, screen, "--key", "purple", "-o", dir_ / "x.png"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("green, blue or 0xRRGGBB"), std::string::npos) << bad.err;
}

// The encoder, its quality and its preset are the user's choice; a container that cannot
// hold a codec says which can.
TEST_F(FxrenderMedia, EncoderChoice) {
    const std::string source = clip("source.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-t", "0.3",
                                                   "-c:v", "libx264"});
    struct Case {
        std::vector<std::string> args;
        const char* out;
        const char* codec;    // expected codec_name, or nullptr for a refusal
        const char* profile;  // expected profile, or nullptr
    };
    const std::vector<Case> cases = {
        {{"-c:v", "ffv1"}, "lossless.mkv", "ffv1", nullptr},
        {{"-c:v", "libx265", "-crf", "30", "-preset", "ultrafast"}, "hevc.mp4", "hevc", nullptr},
        {{"--codec", "prores_ks", "--profile", "hq"}, "hq.mov", "prores", "HQ"},
        {{"-c:v", "libx264", "-b:v", "200k"}, "rate.mp4", "h264", nullptr},
        {{"-c:v", "libx264"}, "no.webm", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--plugin", kStub, source, "-o", dir_ / c.out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        if (!c.codec) {
            EXPECT_EQ(r.code, 1) << c.out;
            EXPECT_NE(r.err.find("cannot hold libx264"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.code, 0) << c.out << ": " << r.err;
        EXPECT_EQ(probe(dir_ / c.out, "v:0", "stream=codec_name", dir_.path()), c.codec) << c.out;
        if (c.profile) {
            EXPECT_EQ(probe(dir_ / c.out, "v:0", "stream=profile", dir_.path()), c.profile) << c.out;
        }
        EXPECT_EQ(countFrames(dir_ / c.out), 3) << c.out;
    }
    const RunResult slow = run({"--plugin", kStub, source, "-crf", "99", "-o", dir_ / "x.mp4"});
    EXPECT_EQ(slow.code, 2) << slow.err;
}

// A full disk (here a file size limit, which fails writes the same way) is one clean line,
// with sound and without.
TEST_F(FxrenderMedia, FullDiskIsOneLine) {
    const std::string source = clip("source.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-f", "lavfi",
                                                   "-i", "sine=f=440:r=22050", "-t", "1", "-c:v", "libx264", "-c:a",
                                                   "aac"});
    for (const char* sound : {"-an", "--audio-stream"}) {
        RunOptions options;
        options.fileSizeLimit = 4096;
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        std::vector<std::string> args = kPassThrough;
        args.insert(args.end(), {source, "-q", "-o", dir_ / "full.mp4", sound});
        if (std::string(sound) == "--audio-stream") args.push_back("0");
        const RunResult r = runFxrender(args, options, dir_.path());
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err.rfind("fxrender: error: cannot write the video '", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << sound << ": " << r.err;
        EXPECT_EQ(r.err.find("Last message repeated"), std::string::npos) << r.err;
    }
}

}  // namespace
