// Child processes started with posix_spawn from an argument list (never through a shell),
// with pipes to their standard input or output. Used to run ffmpeg and ffprobe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fxrender {

// The full path of `program` found in the directories of $PATH (or `program` itself when
// it contains a '/' and is executable); "" when there is none.
std::string findExecutable(const std::string& program);

// With a stream set, every command started is written there first (for -v).
void setCommandLog(FILE* log);

class ChildProcess {
public:
    enum class Pipe { None, Stdin, Stdout };

    ChildProcess() = default;
    ~ChildProcess();  // closes the pipe and waits for the child
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a full path) with the arguments. `pipe` selects which standard
    // stream is connected to this process; the other one reads /dev/null or is
    // discarded. The child's standard error goes to a temporary file whose text
    // errorText() answers after finish(), so a chatty child can never block.
    bool start(const std::vector<std::string>& argv, Pipe pipe, std::string& error);

    // Pipe I/O. write() writes everything (false on a closed pipe); read() fills the
    // buffer completely and answers the number of bytes read (less only at the end).
    bool write(const uint8_t* data, size_t size);
    size_t read(uint8_t* data, size_t size);

    // Closes the pipe, waits for the child and answers its exit code (128 + signal
    // number after a signal, -1 if nothing was started).
    int finish();
    // Sends SIGTERM and waits (used when abandoning a child early).
    void terminate();

    bool running() const { return pid_ > 0; }
    std::string errorText() const { return errorText_; }

private:
    void readErrorFile();

    pid_t pid_ = -1;
    int pipeFd_ = -1;
    int errorFd_ = -1;
    std::string errorText_;
};

// Runs a program to completion and answers its standard output (standard error is
// kept in `errorText`). Answers the exit code, or -1 when it could not be started.
int runCapture(const std::vector<std::string>& argv, std::string& output, std::string& errorText);

}  // namespace fxrender
