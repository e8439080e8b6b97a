// Shared pieces of the GL tests: a fixture with a current debug context and a bound host
// framebuffer, a check that a host call left the host's GL state alone, pixel access, and
// access to the extra exports of a test plug-in.
#pragma once

#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fxhost/fxhost.h>

namespace qktest {

// Runs one host call and checks that afterwards the draw and read framebuffers, the viewport
// and the program are what they were, and that no GL error is pending.
template <typename Call>
auto keepsHostState(const std::string& what, Call&& call) -> decltype(call()) {
    fxhost::HostStateCheck check;
    auto answer = call();
    const std::string report = check.verify();
    EXPECT_EQ(report, "") << "host state after " << what;
    return answer;
}

// A current OpenGL 4.1 core debug context, and a small host framebuffer bound with a viewport
// that is not the framebuffer's full size, so a call that rebinds or resets either is seen.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(context_.create(true)) << "no GL context: " << context_.error();
        ASSERT_TRUE(hostTarget_.create(8, 8)) << hostTarget_.error();
        bindHostTarget();
    }

    void TearDown() override {
        if (!context_.valid()) return;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        expectNoDriverErrors();
        hostTarget_.release();
    }

    void bindHostTarget() {
        hostTarget_.bind();
        glViewport(1, 2, 5, 4);
    }

    void expectNoDriverErrors() {
        std::string all;
        for (const auto& m : context_.errorMessages()) all += m + "\n";
        EXPECT_EQ(all, "") << "GL debug output reported errors";
        context_.clearErrorMessages();
    }

    fxhost::GLContext context_;
    fxhost::Framebuffer hostTarget_;
};

// Float pixels of a framebuffer, rows bottom to top.
class Pixels {
public:
    explicit Pixels(const fxhost::Framebuffer& fb) : width_(fb.width()), height_(fb.height()), data_(fb.readFloat()) {}
    std::array<float, 4> at(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
        return {data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    uint32_t width_, height_;
    std::vector<float> data_;
};

inline std::string describe(const std::array<float, 4>& c) {
    std::ostringstream s;
    s.precision(9);
    s << "(" << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ")";
    return s.str();
}

// Largest component difference.
inline float worstDifference(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    float worst = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (!(d <= worst)) worst = d;  // NaN counts as worst
    }
    return worst;
}

// A C function exported by an already loaded plug-in library.
template <typename Fn>
Fn pluginExport(const std::string& libraryPath, const char* symbol) {
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* fn = dlsym(handle, symbol);
    dlclose(handle);  // the loader keeps it open for the fxhost::Plugin that loaded it
    return reinterpret_cast<Fn>(fn);
}

// One line per entry of a newline-separated log.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace qktest
