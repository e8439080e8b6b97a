// Checking a plug-in file in a process of its own before the scanning process loads it: a
// file that crashes or hangs while it is loaded and asked for its information and parameters
// takes only that process down. The check runs the fixed helper program `ffgl-check` (built
// beside the element library, installed in <libexecdir>/qorkandorvale) with the file's path
// as its one argument, without a shell, under a time limit. Verdicts are kept in a small cache
// file by path, size and modification time, so a later scan checks only new or changed files.
//
// Plain C++ and POSIX, no GStreamer: tested alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace qkgst {

// What the helper's run said about one file.
struct CheckVerdict {
    enum Kind {
        Answered,  // loaded and answered: safe to load in the scanning process
        Refused,   // loaded or failed to load cleanly, but is no usable effect (detail says why)
        Crashed,   // the helper died (detail: the signal or exit status, and the step it was at)
        Hung,      // the helper did not finish within the time limit (detail: the step)
    };
    Kind kind = Refused;
    std::string detail;
    bool ran = true;  // false: the helper could not be started (nothing is known of the file)
};

const char* verdictWord(CheckVerdict::Kind kind);

// The helper's protocol, one line each on its standard output: "step <what>" before each step
// (loading, information, parameters), then "answered <effect name>" or "refused <reason>".
// Parses what a helper wrote (complete or cut short) together with how it ended into a
// verdict. `status` is waitpid's status; `timedOut` when it was killed for taking too long.
CheckVerdict verdictFrom(const std::string& output, bool exited, int status, bool timedOut);

// Runs `helper` on `path` and waits at most `seconds`; a helper still running then is killed
// (only that process). Never throws; a helper that cannot be started answers Crashed with
// the reason.
CheckVerdict runCheck(const std::string& helper, const std::string& path, double seconds);

// The identity of a file's content as the cache keeps it.
struct FileStamp {
    int64_t size = -1;
    int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;
    bool operator==(const FileStamp& other) const {
        return size == other.size && mtimeSeconds == other.mtimeSeconds && mtimeNanoseconds == other.mtimeNanoseconds;
    }
};

// Stamp of the file `path` names (following links); false when it cannot be read.
bool stampOf(const std::string& path, FileStamp& out);

// Verdicts by real path, each valid while the file keeps its size and modification time.
class CheckCache {
public:
    // Reads `file` (a missing or unreadable cache is an empty one). Entries whose file has
    // changed or gone are dropped.
    explicit CheckCache(std::string file);

    // The remembered verdict of `path` when its stamp still matches.
    bool find(const std::string& path, const FileStamp& stamp, CheckVerdict& out) const;
    void remember(const std::string& path, const FileStamp& stamp, const CheckVerdict& verdict);

    // Writes the cache when it changed: into a new file beside it, then renamed over it, so a
    // reader sees the old or the new cache whole. Makes the folder when missing. False with
    // the reason when it could not.
    bool save(std::string& error);

    const std::string& file() const { return file_; }

private:
    struct Entry {
        FileStamp stamp;
        CheckVerdict verdict;
    };
    std::string file_;
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};

}  // namespace qkgst
