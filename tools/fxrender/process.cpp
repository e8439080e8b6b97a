/*
 * Starts external programs from an argument list with posix_spawn and talks to them over at most
 * one pipe. A caller runs start() first, then write() or read() on the pipe, then finish(), which
 * closes the pipe, reaps the child and loads its captured standard error so errorText() has
 * something to answer. terminate() is finish() preceded by SIGTERM, and the destructor finishes a
 * child that is still running. runCapture() chains these steps for a program whose standard output
 * is wanted whole. Every start() also writes the command to the stream given to setCommandLog(),
 * which all children share.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interrupt.h"

// Declared here so posix_spawn can hand the child this process's environment unchanged.
extern char** environ;

namespace fxrender {
namespace {

// Only a regular file this process may execute counts, so a directory that happens to have the
// program's name is passed over.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string errnoText(int code) { return std::strerror(code); }

// Shared by every ChildProcess; while it is null, start() logs nothing.
FILE* gCommandLog = nullptr;

// A word as a shell would need it quoted, for showing commands.
std::string shown(const std::string& word) {
    // A word with none of these characters is shown bare; any other word, and the empty word, is
    // quoted in single quotes with each quote inside written as '\'' (it's becomes 'it'\''s').
    if (!word.empty() && word.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~!") == std::string::npos) return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

void setCommandLog(FILE* log) { gCommandLog = log; }

std::string findExecutable(const std::string& program) {
    if (program.empty()) return {};
    // A name with a slash is taken as a path and is not looked up in $PATH.
    if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : "";
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string dirs = path;
    size_t start = 0;
    // The loop runs while start <= size so that a trailing colon still yields a last empty entry,
    // which means the current folder: PATH "/usr/bin:" tries /usr/bin/prog and then ./prog.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Reaps a child the caller never finished, so no zombie is left behind.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) finish();
    if (errorFd_ >= 0) close(errorFd_);
}

bool ChildProcess::start(const std::vector<std::string>& argv, Pipe pipe, std::string& error) {
    // Each object runs at most one child at a time; a second start() before finish() is refused.
    if (pid_ > 0 || argv.empty()) {
        error = "internal error: process already started or no program given";
        return false;
    }
    errorText_.clear();
    if (gCommandLog) {
        std::string line = "fxrender: running";
        for (const std::string& a : argv) line += " " + shown(a);
        std::fprintf(gCommandLog, "%s\n", line.c_str());
    }

    // Standard error of the child: an unlinked temporary file.
    char errorPath[] = "/tmp/fxrender-stderr-XXXXXX";
    // Close-on-exec keeps this descriptor out of other children; only the dup2 copy in this
    // child's stderr survives the exec.
    errorFd_ = mkostemp(errorPath, O_CLOEXEC);
    if (errorFd_ < 0) {
        error = std::string("cannot create a temporary file: ") + errnoText(errno);
        return false;
    }
    // Unlinked at once: the descriptor stays usable while the name disappears, so the file is gone
    // as soon as the last descriptor closes.
    unlink(errorPath);

    int fds[2] = {-1, -1};
    // Both ends are close-on-exec, so the child keeps only the dup2 copy; without that the child
    // would also hold the write end and a reader here would never see end of file.
    if (pipe != Pipe::None && pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + errnoText(errno);
        return false;
    }
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe == Pipe::Stdin) {
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, nullFd, STDOUT_FILENO);
    } else if (pipe == Pipe::Stdout) {
        posix_spawn_file_actions_adddup2(&actions, nullFd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, nullFd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, nullFd, STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, errorFd_, STDERR_FILENO);

    // The child starts with default signal handling (SIGPIPE ignored here must not be
    // inherited by ffmpeg).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Only SIGPIPE is reset, and only because the POSIX_SPAWN_SETSIGDEF flag below is set.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own process group: Ctrl-C on the terminal reaches fxrender only, which then
    // stops the child itself and removes what it was writing.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args;
    // posix_spawn takes char* const[], so the strings are passed as they are; they outlive the
    // call because argv does.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn answers an error number instead of setting errno, which is why result is what
    // gets turned into text.
    const int result = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (nullFd >= 0) close(nullFd);

    if (result != 0) {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        error = "cannot run '" + argv[0] + "': " + errnoText(result);
        return false;
    }
    pid_ = pid;
    // The parent closes the end the child uses, so EOF and EPIPE reach the other side once the
    // child closes or exits.
    if (pipe == Pipe::Stdin) {
        close(fds[0]);
        pipeFd_ = fds[1];
    } else if (pipe == Pipe::Stdout) {
        close(fds[1]);
        pipeFd_ = fds[0];
    }
    return true;
}

bool ChildProcess::write(const uint8_t* data, size_t size) {
    if (pipeFd_ < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(pipeFd_, data, size);
        if (n < 0) {
            // A system call interrupted by a signal is retried unless it was an interrupt request,
            // so Ctrl-C stops the copy promptly.
            if (errno == EINTR && !interruptSignal()) continue;
            // Because SIGPIPE is ignored in this process, a reader that has exited shows up here
            // as a failed write.
            return false;  // EPIPE: the child has gone
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

size_t ChildProcess::read(uint8_t* data, size_t size) {
    if (pipeFd_ < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(pipeFd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR && !interruptSignal()) continue;
            break;
        }
        // A read of 0 is end of file, so the answer is shorter than size only when the child has
        // stopped writing.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void ChildProcess::readErrorFile() {
    if (errorFd_ < 0) return;
    errorText_.clear();
    // The child's stderr shares this file's offset, which its writes left at the end; without the
    // rewind nothing would be read.
    lseek(errorFd_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    // Reading stops once the text passes 64 KiB, so at most one buffer beyond that is kept.
    while ((n = ::read(errorFd_, buffer, sizeof buffer)) > 0 && errorText_.size() < 65536)
        errorText_.append(buffer, static_cast<size_t>(n));
    while (!errorText_.empty() && (errorText_.back() == '\n' || errorText_.back() == '\r'))
        errorText_.pop_back();
}

int ChildProcess::finish() {
    if (pipeFd_ >= 0) {
        // The pipe is closed before waiting: a child reading its standard input only exits after
        // seeing EOF, so waitpid would otherwise never return.
        close(pipeFd_);
        pipeFd_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Cleared even when waitpid failed, so a later finish() or the destructor does not wait a
    // second time.
    pid_ = -1;
    readErrorFile();
    if (waited < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // For example a child killed by SIGTERM (15) answers 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    finish();
}

int runCapture(const std::vector<std::string>& argv, std::string& output, std::string& errorText) {
    output.clear();
    errorText.clear();
    ChildProcess child;
    std::string error;
    if (!child.start(argv, ChildProcess::Pipe::Stdout, error)) {
        errorText = error;
        return -1;
    }
    uint8_t buffer[4096];
    size_t n;
    // read() fills the whole buffer until the end, so the first answer of 0 means the output is
    // complete.
    while ((n = child.read(buffer, sizeof buffer)) > 0)
        output.append(reinterpret_cast<const char*>(buffer), n);
    const int code = child.finish();
    errorText = child.errorText();
    return code;
}

}  // namespace fxrender
