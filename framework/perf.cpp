/*
 * Measures frame and pass timings and writes them out. A process-wide switch, on when FX_PERF is
 * set or a "perf_on" marker sits in one of the candidate folders, is looked at again only every
 * kCheckInterval seconds. Each PerfMonitor brackets a frame with look() and frameEnd(): CPU time
 * comes from gClock, and GPU time from a ring of four timestamp query pairs read back frames
 * later. Every kWriteInterval it appends one averaged line to "perf.log". Apart from this, when
 * FX_PASS_TIMES is set at load, beginPassTimer() and passTimesReport() time each pass with
 * GL_TIME_ELAPSED queries per GL context and print averages to standard error every 30 frames.
 */
#include "framework/perf.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "gl/platform.h"

namespace fxperf {

// Seconds from the monotonic steady clock, so wall-clock changes do not disturb intervals; for
// example, 1500000000 ns gives 1.5.
double systemClock() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1e9;
}

// Every time read in this file comes through gClock; setClock(nullptr) puts systemClock back.
Clock gClock = systemClock;

void setClock(Clock clock) { gClock = clock ? clock : systemClock; }

namespace {
// Null gives an empty name column in the log line.
NameSource gNameSource = nullptr;
}

void setNameSource(NameSource source) { gNameSource = source; }

// Each non-empty folder gets a trailing separator, then "QorFX" and a separator; duplicates are
// dropped and order is kept. With '/' as separator, "/d/Docs" and "/d/Docs/" both give
// "/d/Docs/QorFX/" once.
std::vector<std::string> candidateFolders(const std::vector<std::string>& documentFolders) {
    std::vector<std::string> out;
    for (const std::string& folder : documentFolders) {
        if (folder.empty()) continue;
        std::string candidate = folder;
        if (candidate.back() != glplatform::kPathSeparator) candidate += glplatform::kPathSeparator;
        candidate += "QorFX";
        candidate += glplatform::kPathSeparator;
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
    }
    return out;
}

namespace {

// The first vsnprintf only measures and consumes `args`, so the real write uses the va_copy. The
// string is sized n+1 for the terminating nul and then trimmed. A result of n <= 0 gives an empty
// string.
std::string printed(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

}  // namespace

std::string formatLogLine(const LogLine& l) {
    // Cut to 16 characters so that longer names do not push the later columns out of line with
    // %-16s.
    const std::string name = l.name.substr(0, 16);
    // The scale is printed as a percentage: 0.75 prints as " 75%".
    return printed("%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
                   l.stamp.c_str(), name.c_str(), l.width, l.height, static_cast<double>(l.scale) * 100.0, l.fps,
                   l.gpuAverage, l.gpuMax, l.cpuAverage, l.cpuMax);
}

std::string formatPassLine(const double (&sums)[kPassCount], int frames) {
    // When frames <= 0 the sums are divided by 1 rather than by zero.
    const double n = frames > 0 ? frames : 1;
    return printed("passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
                   sums[kPassStab] / n, sums[kPassFields] / n, sums[kPassHist] / n, sums[kPassPre] / n,
                   sums[kPassState] / n, sums[kPassMain] / n, sums[kPassBlit] / n, sums[kPassDebris] / n);
}

}  // namespace fxperf

// ---- the switch of the frame log, shared by every instance ------------------------------------

namespace {

// One instance, reached through logSwitch(), is shared by every PerfMonitor in the process.
struct LogSwitch {
    bool on = false;
    std::string folder;      // where "perf.log" goes; empty: the current directory
    double nextCheck = 0.0;  // seconds of the frame log's clock
    std::vector<std::string> candidates;
};

LogSwitch& logSwitch() {
    static LogSwitch s;
    return s;
}

// Looks at FX_PERF and the marker files when the process-wide look is due (or the clock went
// back far), and answers the switch.
const LogSwitch& lookAtSwitch(double now) {
    LogSwitch& s = logSwitch();
    // The cached answer stands until nextCheck, unless nextCheck lies more than kClockBackLimit
    // ahead of now, which means the clock went back; then it is looked at again at once.
    if (now < s.nextCheck && s.nextCheck <= now + fxperf::kClockBackLimit) return s;
    s.nextCheck = now + fxperf::kCheckInterval;
    // The environment variable alone leaves the folder empty; the first folder holding a marker
    // both turns logging on and becomes the folder.
    s.on = std::getenv("FX_PERF") != nullptr;
    s.folder.clear();
    const std::vector<std::string>& folders = perfFolders();
    for (const std::string& folder : folders) {
        if (glplatform::fileExists(folder + "perf_on")) {
            s.on = true;
            s.folder = folder;
            break;
        }
    }
    // Logging turned on by FX_PERF alone writes into the first candidate folder; with no
    // candidates the folder stays empty and "perf.log" is relative to the current directory.
    if (s.on && s.folder.empty() && !folders.empty()) s.folder = folders.front();
    return s;
}

std::string localStamp() {
    const std::time_t t = std::time(nullptr);
    const std::tm* local = std::localtime(&t);
    char text[32] = "";
    // If localtime fails, the stamp stays empty.
    if (local) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

// Appends one line to "perf.log" in the folder. A folder that does not exist yet (FX_PERF
// with no marker anywhere) is made first. A line that cannot be written is lost; the first
// failure for a path says so on standard error.
void appendLine(const std::string& folder, const std::string& line) {
    // Holds the last path that failed, so the message appears once per path; a successful write
    // clears it, so a later failure is reported again.
    static std::string reportedFailure;
    // An empty folder means the current directory, which is not made.
    if (!folder.empty() && !glplatform::fileExists(folder)) glplatform::makeFolders(folder);
    const std::string path = folder + "perf.log";
    std::FILE* f = glplatform::openForAppend(path);
    if (!f) {
        if (path != reportedFailure) {
            std::fprintf(stderr,
                         "QorFX: cannot write the frame log \"%s\" (%s); its lines are lost until the file can be "
                         "written. Remove FX_PERF and the \"perf_on\" marker to stop logging.\n",
                         path.c_str(), std::strerror(errno));
            reportedFailure = path;
        }
        return;
    }
    // The file is opened and closed for each line, so nothing stays open between writes.
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    reportedFailure.clear();
}

}  // namespace

const std::vector<std::string>& perfFolders() {
    LogSwitch& s = logSwitch();
    // Filled on first use; if no document folder yields a candidate, it stays empty and is worked
    // out again on the next call.
    if (s.candidates.empty()) s.candidates = fxperf::candidateFolders(glplatform::documentFolders());
    return s.candidates;
}

// ---- the frame log of one instance ---------------------------------------------------------

void PerfMonitor::look(double now) {
    // The instance's own nextCheck_ limits how often it asks the shared switch. Switching on calls
    // startPeriod, so the first line counts only logged frames.
    if (now >= nextCheck_) {
        nextCheck_ = now + fxperf::kCheckInterval;
        const LogSwitch& s = lookAtSwitch(now);
        folder_ = s.folder;
        if (!s.on) {
            active_ = false;
            wakeAt_ = nextCheck_;
            return;
        }
        if (!active_) {
            startPeriod(now);
            active_ = true;
            wakeAt_ = -std::numeric_limits<double>::infinity();
        }
    } else if (!active_) {
        wakeAt_ = nextCheck_;
        return;
    }
    frameStart_ = now;

    // The eight query names are made on the first logged frame, in the current GL context, and
    // paired as start and end for the four ring slots.
    if (!queriesMade_) {
        GLuint names[8] = {};
        glGenQueries(8, names);
        for (int i = 0; i < 4; ++i) ring_[i] = Stamps{names[2 * i], names[2 * i + 1], false};
        slot_ = 0;
        queriesMade_ = true;
    }
    collectFinished();
    // A slot still waiting for its results gets no start stamp; frameEnd then skips it too.
    if (!ring_[slot_].pending) glQueryCounter(ring_[slot_].start, GL_TIMESTAMP);
}

void PerfMonitor::startPeriod(double now) {
    frames_ = 0;
    gpuSamples_ = 0;
    nextWrite_ = now + fxperf::kWriteInterval;
    periodStart_ = now;
    cpuSum_ = cpuMax_ = gpuSum_ = gpuMax_ = 0.0;
}

// Reads the frames whose end stamp has arrived; the others wait for a later frame.
void PerfMonitor::collectFinished() {
    for (Stamps& p : ring_) {
        if (!p.pending) continue;
        GLint ready = 0;
        glGetQueryObjectiv(p.end, GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) continue;
        GLuint64 start = 0, end = 0;
        glGetQueryObjectui64v(p.start, GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(p.end, GL_QUERY_RESULT, &end);
        p.pending = false;
        // A pair whose end is not after its start is dropped rather than counted as zero or
        // negative time.
        if (start < end) {
            const double ms = static_cast<double>(end - start) / 1e6;
            gpuSum_ += ms;
            gpuMax_ = std::max(gpuMax_, ms);
            ++gpuSamples_;
        }
    }
}

void PerfMonitor::frameEnd(int32_t width, int32_t height, float scale) {
    if (!active_) return;
    const double now = fxperf::gClock();
    // A pair still in flight from four frames ago gets neither stamp: this frame is not
    // measured on the GPU.
    Stamps& p = ring_[slot_];
    if (queriesMade_ && !p.pending) {
        glQueryCounter(p.end, GL_TIMESTAMP);
        p.pending = true;
        slot_ = (slot_ + 1) % 4;
    }
    // CPU milliseconds from look() to here: a start at 10.000 s and an end at 10.004 s give 4 ms.
    const double cpu = (now - frameStart_) * 1000.0;
    cpuSum_ += cpu;
    cpuMax_ = std::max(cpuMax_, cpu);
    ++frames_;
    // Once now reaches nextWrite_, the line is written and a new period starts at now.
    if (nextWrite_ > now) return;
    writeLine(now, width, height, scale);
    startPeriod(now);
}

void PerfMonitor::writeLine(double now, int32_t width, int32_t height, float scale) const {
    fxperf::LogLine l;
    l.stamp = localStamp();
    l.name = fxperf::gNameSource ? fxperf::gNameSource() : "";
    l.width = width;
    l.height = height;
    l.scale = scale;
    // The 1 ms floor avoids dividing by zero; 150 frames over 5 s give 30 fps. A GPU average of -1
    // means no pair finished in the period.
    l.fps = frames_ / std::max(now - periodStart_, 0.001);
    l.gpuAverage = gpuSamples_ > 0 ? gpuSum_ / gpuSamples_ : -1.0;
    l.gpuMax = gpuMax_;
    l.cpuAverage = cpuSum_ / std::max(frames_, 1);
    l.cpuMax = cpuMax_;
    appendLine(folder_, fxperf::formatLogLine(l));
}

// ---- pass timers, shared by every instance --------------------------------------------------

namespace {

// Decided once, when the library is loaded.
const bool kPassTiming = std::getenv("FX_PASS_TIMES") != nullptr;

struct PassTimers {
    // Query objects belong to the GL context that made them, so every context the pipeline
    // draws in has eight of its own.
    struct ContextQueries {
        const void* context = nullptr;
        GLuint names[kPassCount] = {};
    };
    std::vector<ContextQueries> contexts;
    // `issued` marks passes whose results have not yet been read; `open` is the pass whose query
    // is running, or -1 for none.
    bool issued[kPassCount] = {};
    int open = -1;
    double sums[kPassCount] = {};
    int32_t frames = 0;

    // The current context's queries, made on first use.
    const GLuint* queries() {
        // Contexts are matched by the pointer currentContext() returns.
        const void* context = glplatform::currentContext();
        for (const ContextQueries& c : contexts)
            if (c.context == context) return c.names;
        ContextQueries made;
        made.context = context;
        glGenQueries(kPassCount, made.names);
        contexts.push_back(made);
        return contexts.back().names;
    }

    // Deletes the current context's queries; the next timed frame in it makes new ones.
    void releaseCurrent() {
        const void* context = glplatform::currentContext();
        for (auto it = contexts.begin(); it != contexts.end(); ++it) {
            if (it->context != context) continue;
            glDeleteQueries(kPassCount, it->names);
            contexts.erase(it);
            break;
        }
    }
};

PassTimers& passTimers() {
    static PassTimers t;
    return t;
}

}  // namespace

// Called at each pass start and with -1 at the report, even when pass timing is off.
void (*g_passBoundaryHook)(int) = nullptr;

void beginPassTimer(int pass) {
    if (g_passBoundaryHook) g_passBoundaryHook(pass);
    if (!kPassTiming) return;
    if (pass < 0 || pass >= kPassCount) return;
    PassTimers& t = passTimers();
    const GLuint* q = t.queries();
    // Only one GL_TIME_ELAPSED query can run at a time, so starting a pass ends the previous one;
    // each pass is timed up to the next beginPassTimer or the report.
    if (t.open >= 0) glEndQuery(GL_TIME_ELAPSED);
    glBeginQuery(GL_TIME_ELAPSED, q[pass]);
    t.issued[pass] = true;
    t.open = pass;
}

void passTimesReport() {
    if (g_passBoundaryHook) g_passBoundaryHook(-1);
    if (!kPassTiming) return;
    PassTimers& t = passTimers();
    if (t.open >= 0) {
        glEndQuery(GL_TIME_ELAPSED);
        t.open = -1;
    }
    bool any = false;
    for (bool issued : t.issued) any = any || issued;
    if (any) {
        const GLuint* q = t.queries();
        for (int k = 0; k < kPassCount; ++k) {
            if (!t.issued[k]) continue;
            GLuint64 ns = 0;
            // GL_QUERY_RESULT waits until the GPU has the result, so the report stalls until that
            // pass has finished.
            glGetQueryObjectui64v(q[k], GL_QUERY_RESULT, &ns);
            t.sums[k] += static_cast<double>(ns) / 1e6;
            t.issued[k] = false;
        }
    }
    // Counted modulo 30: a line on every 30th reported frame.
    if (++t.frames < 30) return;
    t.frames = 0;
    // Divided by 30, giving per-frame averages over the 30 reported frames; a pass that ran in
    // only some of them is still divided by 30.
    const std::string line = fxperf::formatPassLine(t.sums, 30);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::fill(std::begin(t.sums), std::end(t.sums), 0.0);
}

void PerfMonitor::release() {
    if (queriesMade_) {
        // The names are gathered in the same start/end layout in which look() made them.
        GLuint names[8];
        for (int i = 0; i < 4; ++i) {
            names[2 * i] = ring_[i].start;
            names[2 * i + 1] = ring_[i].end;
        }
        glDeleteQueries(8, names);
    }
    // With queriesMade_ cleared, the next logged look() makes a fresh set.
    for (Stamps& p : ring_) p = Stamps{};
    queriesMade_ = false;
    slot_ = 0;
    if (kPassTiming) passTimers().releaseCurrent();
}
