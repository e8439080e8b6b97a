// Shared pieces of the performance monitoring tests: environment variables set for a scope,
// standard error captured, the lines of a text file, the query objects of a context, a frame
// log line taken apart, and a checked instance drawing a grey picture.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fxhost/fxhost.h>

#include "support/checked_instance.h"
#include "support/environment.h"

namespace perftest {

using ScopedEnv = qktest::ScopedEnv;

// Everything written to file descriptor 2 between construction and text().
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        if (file_ && saved_ >= 0) dup2(fileno(file_), 2);
    }
    ~StderrCapture() { text(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    const std::string& text() {
        if (saved_ < 0) return text_;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        if (!file_) return text_;
        std::rewind(file_);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text_.append(buffer, n);
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

inline std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, start.size(), start) == 0) out.push_back(line);
    return out;
}

// Number of query objects in the current GL context (names are small integers).
inline int queryObjects() {
    int n = 0;
    for (GLuint name = 1; name <= 1024; ++name) n += glIsQuery(name) == GL_TRUE ? 1 : 0;
    return n;
}

// A frame log line taken apart. The layout (two spaces between fields, the name padded to 16
// characters, the fixed words) must hold; the numbers may be wider than their fields.
struct LogLine {
    std::string stamp, name;
    int width = 0, height = 0, scalePercent = 0;
    double fps = 0, gpu = 0, gpuMax = 0, cpu = 0, cpuMax = 0;
};

inline std::optional<LogLine> parseLogLine(const std::string& text) {
    static const std::regex layout(
        R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  (.{16})  +(\d+)x(\d+) +scale +(\d+)%  +(\d+\.\d) fps  )"
        R"(gpu +(-?\d+\.\d\d) ms \(max +(\d+\.\d\d)\)  cpu +(\d+\.\d\d) ms \(max +(\d+\.\d\d)\)$)");
    std::smatch m;
    if (!std::regex_match(text, m, layout)) return std::nullopt;
    LogLine l;
    l.stamp = m[1];
    l.name = m[2];
    l.name.erase(l.name.find_last_not_of(' ') + 1);
    l.width = std::stoi(m[3]);
    l.height = std::stoi(m[4]);
    l.scalePercent = std::stoi(m[5]);
    l.fps = std::stod(m[6]);
    l.gpu = std::stod(m[7]);
    l.gpuMax = std::stod(m[8]);
    l.cpu = std::stod(m[9]);
    l.cpuMax = std::stod(m[10]);
    return l;
}

// A checked instance (support/checked_instance.h) drawing a grey 64 x 36 picture into an 8-bit
// framebuffer of its viewport's size.
class GreyInstance : public qktest::CheckedInstance {
public:
    bool create(const fxhost::Plugin& plugin, uint32_t width, uint32_t height) {
        const std::vector<uint8_t> grey(64 * 36 * 4, 128);
        if (!input_.create(64, 36) || !input_.upload(grey.data())) {
            qktest::breach("the grey input: " + input_.error());
            return false;
        }
        return CheckedInstance::create(plugin, width, height, fxhost::PixelFormat::RGBA8);
    }
    bool draw() { return CheckedInstance::draw(input_); }
    // Code 19 (with the instance's context current), then the host's own GL objects.
    bool destroy() {
        const bool destroyed = CheckedInstance::destroy();
        input_.release();
        return destroyed;
    }

private:
    fxhost::Texture input_;
};

}  // namespace perftest
