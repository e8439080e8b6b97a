// Opt-in frame timing: the per-instance frame log and the process-wide pass timers.
//
// Frame log: switched on by the environment variable FX_PERF or by a file "perf_on" in one of
// the candidate folders (perfFolders), looked at again every 3 seconds. An instance that logs
// appends one line of averages to "perf.log" every 5 seconds: in the folder holding the marker,
// else in the first candidate folder (made when missing). GPU frame times come from a ring of
// four timestamp query pairs that is read only when results are ready, so it never waits.
//
// Pass timers: FX_PASS_TIMES present when the library loads. The pipeline starts one
// GL_TIME_ELAPSED query per pass; the report at the end of every frame waits for them and
// prints the averages of every 30 reported frames (all instances together) to standard error.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

enum PassTimer : int {
    kPassStab = 0,
    kPassFields,
    kPassHist,
    kPassPre,
    kPassState,
    kPassMain,
    kPassBlit,
    kPassDebris,
    kPassCount,
};

namespace fxperf {

// Seconds of a monotonic clock.
using Clock = double (*)();
double systemClock();
// The clock every frame log reads; tests put in their own. Null restores the system's.
void setClock(Clock clock);
extern Clock gClock;

// Where the log line's plug-in name comes from: the plug-in information of the library's entry
// point (perf_name.cpp). Without one the name is empty.
using NameSource = std::string (*)();
void setNameSource(NameSource source);

// Seconds between looks at the switch, between log lines, and the step back of the clock
// beyond which the process-wide switch is looked at at once.
constexpr double kCheckInterval = 3.0;
constexpr double kWriteInterval = 5.0;
constexpr double kClockBackLimit = 10.0;

// The candidate folders for the marker and the log, each ending with a separator: "QorFX"
// below each of the given folders, in their order, each once.
std::vector<std::string> candidateFolders(const std::vector<std::string>& documentFolders);

// One line of the frame log, newline included.
struct LogLine {
    std::string stamp;  // local time, "%Y-%m-%d %H:%M:%S"
    std::string name;   // the plug-in's name; at most 16 characters are written
    int32_t width = 0, height = 0;
    float scale = 1.0f;
    double fps = 0.0;
    double gpuAverage = -1.0, gpuMax = 0.0;  // milliseconds; average -1 without a sample
    double cpuAverage = 0.0, cpuMax = 0.0;
};
std::string formatLogLine(const LogLine& line);

// The "passes ms: ..." line for the given sums over `frames` frames, newline included.
std::string formatPassLine(const double (&sums)[kPassCount], int frames);

}  // namespace fxperf

// The candidate folders of this user (built on first use and kept; looked for again while none
// is found).
const std::vector<std::string>& perfFolders();

// The frame log of one instance.
class PerfMonitor {
public:
    // Early in a frame, once the host viewport is known. While the instance does not log, a
    // frame pays one clock read and one comparison here and one test in frameEnd.
    void frameBegin() {
        const double now = fxperf::gClock();
        if (now < wakeAt_) return;
        look(now);
    }
    // Last in a frame, with the host viewport size and the render scale.
    void frameEnd(int32_t width, int32_t height, float scale);
    // Deletes the timestamp queries, and the pass queries of the current context (GL current).
    void release();

private:
    struct Stamps {
        GLuint start = 0, end = 0;
        bool pending = false;  // the end stamp is issued and not collected yet
    };

    void look(double now);
    void startPeriod(double now);
    void collectFinished();
    void writeLine(double now, int32_t width, int32_t height, float scale) const;

    bool active_ = false;
    // Before this time frameBegin has nothing to do: the next look at the switch while the
    // instance does not log, minus infinity while it does.
    double wakeAt_ = 0.0;
    double nextCheck_ = 0.0;
    std::string folder_;

    bool queriesMade_ = false;
    Stamps ring_[4];
    int32_t slot_ = 0;

    double frameStart_ = 0.0;
    double periodStart_ = 0.0;
    double nextWrite_ = 0.0;
    double cpuSum_ = 0.0, cpuMax_ = 0.0;
    double gpuSum_ = 0.0, gpuMax_ = 0.0;
    int32_t frames_ = 0;
    int32_t gpuSamples_ = 0;
};

// Pass timers, process-wide: start timing pass k (PassTimer), ending the pass before it; and at
// the end of a frame, end the last pass, collect the frame's times and print every 30 frames.
void beginPassTimer(int pass);
void passTimesReport();

// Called at every pass boundary with the pass that starts (-1 when the frame ends), when set.
// Only the benchmark build of the plug-in sets it; the product never does.
extern void (*g_passBoundaryHook)(int pass);
