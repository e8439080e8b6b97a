// The beat tracker's side of the benchmark (scripts/beat_bench.sh drives it):
//   beat_eval generate DIR    writes the evaluation set: NAME.wav, the true beats NAME.beats
//                             and NAME.meta (tempo, steadiness, stretches without a beat)
//   beat_eval track FILE OUT  decodes FILE like fxrender --bpm auto, tracks its beats and
//                             writes them to OUT; prints "tempo T", "decode S", "analysis S"
//   beat_eval live FILE OUT   feeds the decoded sound to the live follower in blocks of 512
//                             samples and writes the beats it tells (where its position
//                             passes a whole beat while it pulses) to OUT, the bars' first
//                             beats to OUT.down; prints "latency S" and "analysis S"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "beat.h"
#include "beat_follower.h"
#include "beat_patterns.h"
#include "sound.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int generate(const std::string& dir) {
    for (const beatgen::ClipSpec& spec : beatgen::evaluationSet()) {
        const beatgen::Clip clip = beatgen::synthesise(spec, 44100);
        if (!beatgen::writeWav(dir + "/" + spec.name + ".wav", clip.samples, clip.sampleRate)) {
            std::fprintf(stderr, "beat_eval: cannot write %s/%s.wav\n", dir.c_str(), spec.name.c_str());
            return 1;
        }
        std::ofstream beats(dir + "/" + spec.name + ".beats");
        for (double t : clip.beats) beats << t << "\n";
        std::ofstream meta(dir + "/" + spec.name + ".meta");
        // Steady: one tempo throughout, drums all along (an intro of another pattern at the same
        // tempo counts too).
        bool steady = !spec.sections.empty();
        for (size_t i = 0; i < spec.sections.size(); ++i) {
            const beatgen::Section& s = spec.sections[i];
            steady = steady && s.bpm == spec.sections[0].bpm && s.bpmEnd <= 0.0 && s.drums && (i == 0 || s.pauseBefore == 0.0);
        }
        std::ofstream downbeats(dir + "/" + spec.name + ".downbeats");
        for (double t : clip.downbeats) downbeats << t << "\n";
        meta << "bpm " << clip.bpm << "\nsteady " << steady << "\nambiguous " << spec.ambiguous << "\naac " << spec.aac
             << "\nseconds " << static_cast<double>(clip.samples.size()) / clip.sampleRate << "\nbarcue " << clip.barCue
             << "\n";
        for (const auto& r : clip.noBeat) meta << "nobeat " << r.first << " " << r.second << "\n";
        // A tempo step: where the second section starts without a pause, and its tempo.
        if (spec.sections.size() == 2 && spec.sections[1].pauseBefore == 0.0 && spec.sections[1].bpm != spec.sections[0].bpm) {
            const size_t firstBeats = static_cast<size_t>(spec.sections[0].bars) * 4;
            meta << "step " << clip.beats[firstBeats] << " " << spec.sections[1].bpm << "\n";
        }
        std::printf("%s\n", spec.name.c_str());
    }
    return 0;
}

int track(const std::string& file, const std::string& out) {
    const double t0 = now();
    std::vector<float> samples;
    std::string error;
    if (!fxrender::decodeAudio(file, 0.0, 0.0, 22050, samples, error)) {
        std::fprintf(stderr, "beat_eval: %s\n", error.c_str());
        return 1;
    }
    const double t1 = now();
    const fxrender::BeatGrid grid = fxrender::trackBeats(samples, 22050);
    const double t2 = now();
    std::vector<fxrender::BeatGrid::Section> sections = grid.sections();
    const fxrender::BeatGrid::Section* main = nullptr;
    for (const auto& s : sections)
        if (!main || s.beats > main->beats) main = &s;
    std::printf("tempo %.2f\ndecode %.4f\nanalysis %.4f\nseconds %.2f\n", main ? main->bpm : 0.0, t1 - t0, t2 - t1,
                samples.size() / 22050.0);
    std::fprintf(stderr, "%s\n", fxrender::describeBeat(grid, 0.0).c_str());
    if (!fxrender::writeBeatsFile(out, 0.0, grid, error)) {
        std::fprintf(stderr, "beat_eval: %s\n", error.c_str());
        return 1;
    }
    // The bars' first beats beside them.
    std::ofstream down(out + ".down");
    for (size_t i = 0; i < grid.beats().size(); ++i)
        if (grid.numbers()[i] % 4 == 0) down << grid.beats()[i] << "\n";
    return 0;
}

int live(const std::string& file, const std::string& out) {
    std::vector<float> samples;
    std::string error;
    if (!fxrender::decodeAudio(file, 0.0, 0.0, 22050, samples, error)) {
        std::fprintf(stderr, "beat_eval: %s\n", error.c_str());
        return 1;
    }
    const double t0 = now();
    fxrender::BeatFollower follower(22050);
    std::ofstream beats(out), down(out + ".down");
    const size_t block = 512;
    double previous = follower.now().position, previousTime = 0.0;
    for (size_t at = 0; at < samples.size(); at += block) {
        const size_t count = std::min(block, samples.size() - at);
        follower.feed(samples.data() + at, count);
        const fxrender::BeatNow b = follower.now();
        const double time = follower.seconds();
        // A beat is told where the position passes a whole beat; a jump of the count (a new
        // phase, the beat back after a break) tells none.
        if (b.pulsing && b.position - previous < 0.5)
            for (double k = std::floor(previous) + 1.0; k <= b.position; k += 1.0) {
                const double f = b.position > previous ? (k - previous) / (b.position - previous) : 1.0;
                const double t = previousTime + f * (time - previousTime);
                beats << t << "\n";
                // A bar starts where the bar phase is 0.
                const double phase = b.barPhase - (b.position - k) / 4.0;
                if (std::fabs(phase - std::round(phase)) < 1e-6) down << t << "\n";
            }
        previous = b.position;
        previousTime = time;
    }
    std::printf("latency %.4f\nanalysis %.4f\nseconds %.2f\n", follower.latency(), now() - t0, samples.size() / 22050.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "generate") return generate(args[1]);
    if (args.size() == 3 && args[0] == "track") return track(args[1], args[2]);
    if (args.size() == 3 && args[0] == "live") return live(args[1], args[2]);
    std::fprintf(stderr, "usage: beat_eval generate DIR | beat_eval track FILE OUT | beat_eval live FILE OUT\n");
    return 2;
}
