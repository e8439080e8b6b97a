/*
 * Runs the checker helper on one plug-in file and keeps its verdicts between scans. runCheck
 * spawns the helper with its standard output on a pipe, reads until the pipe closes or the
 * deadline passes, then reaps or kills the child and hands the text and exit status to
 * verdictFrom. CheckCache holds verdicts by path together with the file's size and modification
 * time. It loads the cache file on construction, dropping lines whose file no longer matches, and
 * save rewrites the whole file only after something changed.
 */
#include "check.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

// Passed to posix_spawn so the helper inherits this process's environment.
extern char** environ;

namespace qkgst {
namespace {

// A cache whose first line differs is read as empty; it is rewritten only once remember adds an
// entry.
const char kCacheHeader[] = "qkgst plug-in checks 1";

// Monotonic, so the check's deadline does not move when the wall clock is set.
double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Text that fits one field of a cache line.
std::string oneLine(std::string text) {
    // A tab or line break would split a field or a line of the cache.
    for (char& c : text)
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    return text;
}

// An unknown word gives false, which the constructor treats as a damaged line.
bool kindFromWord(const std::string& word, CheckVerdict::Kind& out) {
    for (CheckVerdict::Kind k : {CheckVerdict::Answered, CheckVerdict::Refused, CheckVerdict::Crashed, CheckVerdict::Hung})
        if (word == verdictWord(k)) {
            out = k;
            return true;
        }
    return false;
}

// With glibc, SIGSEGV reads "Segmentation fault (SIGSEGV)"; the number is shown when the signal
// has no abbreviation.
std::string signalText(int signal) {
    const char* name = sigabbrev_np(signal);
    const char* what = strsignal(signal);
    std::string text = what ? what : "signal";
    if (name) text += std::string(" (SIG") + name + ")";
    else text += " (signal " + std::to_string(signal) + ")";
    return text;
}

}  // namespace

const char* verdictWord(CheckVerdict::Kind kind) {
    switch (kind) {
    case CheckVerdict::Answered: return "answered";
    case CheckVerdict::Refused: return "refused";
    case CheckVerdict::Crashed: return "crashed";
    case CheckVerdict::Hung: return "hung";
    }
    // Reached only for a value outside the four kinds.
    return "refused";
}

CheckVerdict verdictFrom(const std::string& output, bool exited, int status, bool timedOut) {
    std::string step = "starting", answer, rest;
    std::istringstream in(output);
    std::string line;
    // Later lines override earlier ones, so the last step and the last answer count; a line
    // without a space is all word and no text.
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space), text = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "step") step = text;
        else if (word == "answered" || word == "refused") answer = word, rest = text;
    }
    CheckVerdict v;
    // A timeout outweighs any answer already written.
    if (timedOut) {
        v.kind = CheckVerdict::Hung;
        v.detail = "no answer within the time limit while " + step;
        return v;
    }
    // An answer counts only after a clean exit 0; a helper that printed "answered" and then exited
    // 1 becomes Crashed, "exit status 1 after it answered".
    const bool clean = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (clean && !answer.empty()) {
        v.kind = answer == "answered" ? CheckVerdict::Answered : CheckVerdict::Refused;
        v.detail = rest;
        return v;
    }
    v.kind = CheckVerdict::Crashed;
    if (!exited) v.detail = "the check ended in an unknown way";
    else if (WIFSIGNALED(status)) v.detail = signalText(WTERMSIG(status));
    else if (WIFEXITED(status)) v.detail = "exit status " + std::to_string(WEXITSTATUS(status));
    else v.detail = "status " + std::to_string(status);
    v.detail += answer.empty() ? " while " + step : " after it answered";
    return v;
}

CheckVerdict runCheck(const std::string& helper, const std::string& path, double seconds) {
    // ran stays true except when the pipe or the spawn fails.
    CheckVerdict failed;
    failed.kind = CheckVerdict::Crashed;
    int fds[2];
    // Close-on-exec keeps both ends out of the helper; the copy that dup2 makes onto its standard
    // output does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failed.detail = std::string("cannot make a pipe for the check: ") + std::strerror(errno);
        failed.ran = false;
        return failed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable char pointers, so the strings are copied with terminating nulls.
    std::vector<char> helperArg(helper.begin(), helper.end()), pathArg(path.begin(), path.end());
    helperArg.push_back('\0');
    pathArg.push_back('\0');
    char* argv[] = {helperArg.data(), pathArg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read never sees end of file and the loop runs to
    // the deadline.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        failed.detail = "cannot start the checker '" + helper + "': " + std::strerror(spawned);
        failed.ran = false;
        return failed;
    }

    // Read until the helper closes its end or the time is up.
    std::string output;
    const double deadline = now() + seconds;
    bool timedOut = false;
    for (;;) {
        const double left = deadline - now();
        if (left <= 0.0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The extra millisecond stops a sub-millisecond remainder from becoming a zero timeout and
        // a busy loop: 0.0004 s left waits 1 ms.
        const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the loop's deadline check ends it
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means end of file: the helper closed its output.
        if (n <= 0) break;
        // Past 64 KiB the text is dropped but still read, so the helper never blocks on a full
        // pipe.
        if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);

    // The helper closed its output: it ends now (or soon); wait for it within the same limit.
    int status = 0;
    bool exited = false;
    // Polled every 2 ms with WNOHANG so the same deadline covers the exit; it is skipped when
    // reading already timed out.
    while (!timedOut) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exited = true;
            break;
        }
        if (r < 0 && errno != EINTR) break;  // reaped elsewhere (SIGCHLD ignored): status unknown
        if (now() > deadline) {
            timedOut = true;
            break;
        }
        usleep(2000);
    }
    // The blocking wait reaps the killed child so it leaves no zombie.
    if (timedOut && !exited) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Reached when waitpid failed for a reason other than EINTR.
    if (!exited && !timedOut) {
        // Status unknown: trust a complete answer.
        CheckVerdict v = verdictFrom(output, true, 0, false);
        if (v.kind == CheckVerdict::Crashed) v.detail = "the check ended without an answer";
        return v;
    }
    return verdictFrom(output, exited, status, timedOut && !exited);
}

bool stampOf(const std::string& path, FileStamp& out) {
    struct stat st {};
    // stat follows links, so the stamp is that of the file a link names.
    if (stat(path.c_str(), &st) != 0) return false;
    out.size = static_cast<int64_t>(st.st_size);
    out.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    out.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return true;
}

CheckCache::CheckCache(std::string file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    // A missing file or a different first line leaves the cache empty.
    if (!std::getline(in, line) || line != kCacheHeader) return;
    while (std::getline(in, line)) {
        // verdict \t size \t seconds \t nanoseconds \t path \t detail
        std::vector<std::string> fields;
        size_t start = 0;
        // Only the first five tabs split the line; everything after the fifth is the detail.
        for (int i = 0; i < 5; ++i) {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        if (fields.size() != 5) {
            changed_ = true;  // a damaged line: the next save leaves it out
            continue;
        }
        fields.push_back(line.substr(start));
        Entry e;
        char* end = nullptr;
        // Text that is not a number reads as 0, which then fails the stamp comparison.
        e.stamp.size = std::strtoll(fields[1].c_str(), &end, 10);
        e.stamp.mtimeSeconds = std::strtoll(fields[2].c_str(), &end, 10);
        e.stamp.mtimeNanoseconds = std::strtoll(fields[3].c_str(), &end, 10);
        FileStamp current;
        // An unknown verdict, a file that is gone or a changed stamp drops the line, and changed_
        // makes the next save leave it out.
        if (!kindFromWord(fields[0], e.verdict.kind) || !stampOf(fields[4], current) || !(current == e.stamp)) {
            changed_ = true;
            continue;
        }
        e.verdict.detail = fields[5];
        entries_[fields[4]] = e;
    }
}

bool CheckCache::find(const std::string& path, const FileStamp& stamp, CheckVerdict& out) const {
    auto found = entries_.find(path);
    // The stamp must match exactly, so a file rewritten since its check misses.
    if (found == entries_.end() || !(found->second.stamp == stamp)) return false;
    out = found->second.verdict;
    return true;
}

void CheckCache::remember(const std::string& path, const FileStamp& stamp, const CheckVerdict& verdict) {
    // Such a path is not remembered at all, so it is checked again on every scan.
    if (path.find_first_of("\t\n\r") != std::string::npos) return;  // cannot be written as a line
    Entry e{stamp, verdict};
    e.verdict.detail = oneLine(verdict.detail);
    entries_[path] = e;
    changed_ = true;
}

bool CheckCache::save(std::string& error) {
    if (!changed_) return true;
    const size_t slash = file_.find_last_of('/');
    // slash > 0 skips a cache directly under the root folder, where there is nothing to make.
    if (slash != std::string::npos && slash > 0) {
        // Make the folders down to the cache's, each as the user's own.
        const std::string folder = file_.substr(0, slash);
        // Each prefix ending at a slash is made in turn, e.g. "/a/b/c" makes "/a", "/a/b",
        // "/a/b/c"; existing folders are accepted and keep their mode.
        for (size_t at = 1; at <= folder.size(); ++at)
            if (at == folder.size() || folder[at] == '/') {
                const std::string part = folder.substr(0, at);
                if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                    error = "cannot make the folder '" + part + "': " + std::strerror(errno);
                    return false;
                }
            }
    }
    std::string text = std::string(kCacheHeader) + "\n";
    for (const auto& [path, e] : entries_)
        text += std::string(verdictWord(e.verdict.kind)) + "\t" + std::to_string(e.stamp.size) + "\t" +
                std::to_string(e.stamp.mtimeSeconds) + "\t" + std::to_string(e.stamp.mtimeNanoseconds) + "\t" + path +
                "\t" + e.verdict.detail + "\n";
    // The temporary file sits in the cache's own folder, so the rename replaces the cache in one
    // step.
    std::vector<char> temp(file_.begin(), file_.end());
    const std::string suffix = ".XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write beside '" + file_ + "': " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // fsync before the rename so the new name never points at content that is not yet on disk.
    const bool ok = written == text.size() && fsync(fd) == 0;
    // Kept because close may overwrite errno.
    const int saved = errno;
    close(fd);
    if (!ok || rename(temp.data(), file_.c_str()) != 0) {
        // The rename's errno when writing succeeded, else the one kept from writing.
        error = "cannot write '" + file_ + "': " + std::strerror(ok ? errno : saved);
        unlink(temp.data());
        return false;
    }
    changed_ = false;
    return true;
}

}  // namespace qkgst
