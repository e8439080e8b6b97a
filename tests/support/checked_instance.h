// One plug-in instance driven the way a host drives it, with every host call checked: the call
// answers success, and afterwards the host's draw and read framebuffers, viewport and program
// are what it set and no GL error is pending. The instance draws into a host framebuffer of its
// own (its viewport's size) and reads it back. Used by every GL test that drives a plug-in and
// by the fuzzer, so it needs no test framework: a failed check goes to the breach handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fxhost/core.h>

#include "support/image.h"

namespace qktest {

// Where a failed host check goes. A GL test records it as a failure of the running test and
// goes on (gl_test.cpp installs that); without a test framework (the fuzzer) the text goes to
// standard error and the process aborts.
using BreachHandler = void (*)(const std::string& what);
void setBreachHandler(BreachHandler handler);
void breach(const std::string& what);

// Runs one host call and checks that afterwards the draw and read framebuffers, the viewport
// and the program are what they were, and that no GL error is pending.
template <typename Call>
auto keepsHostState(const std::string& what, Call&& call) -> decltype(call()) {
    fxhost::HostStateCheck check;
    auto answer = call();
    const std::string report = check.verify();
    if (!report.empty()) breach("host state after " + what + ":\n" + report);
    return answer;
}

// A parameter and its value, set by name.
struct Setting {
    const char* name;
    float value;
};

class CheckedInstance {
public:
    CheckedInstance() = default;
    // Destroys a live instance (checked) when its context is current; see fxhost::Instance.
    ~CheckedInstance();
    CheckedInstance(const CheckedInstance&) = delete;
    CheckedInstance& operator=(const CheckedInstance&) = delete;

    // Code 18 with a w x h viewport, then a host framebuffer of that size in `output` (float by
    // default, so that values outside 0..1 and NaN stay visible). False when either fails.
    bool create(const fxhost::Plugin& plugin, uint32_t width, uint32_t height,
                fxhost::PixelFormat output = fxhost::PixelFormat::RGBA32F);
    bool valid() const { return instance_.valid(); }

    bool set(const std::string& name, float value) const;  // code 8
    bool set(const std::vector<Setting>& settings) const;
    bool setTime(double seconds) const;                     // code 20
    bool setBeat(float bpm, float barPhase) const;          // code 38
    // Code 23, and a new host framebuffer of the new size.
    bool resize(uint32_t width, uint32_t height);
    // Code 23 only: the viewport the host claims, whatever it draws into.
    bool resize(const ffgl::Viewport& stored) const;

    // One frame (code 17) into the host framebuffer: bound, its viewport its full size, cleared.
    bool draw(const fxhost::Texture& input);
    // The same into a framebuffer of the host's choice.
    bool draw(const fxhost::Texture& input, fxhost::Framebuffer& out);
    // One frame with a GL viewport of its own on the host framebuffer (0, 0, vw, vh), as a host
    // whose output is larger than what is read back.
    bool drawInViewport(const fxhost::Texture& input, int vw, int vh);
    // The host framebuffer's pixels as floats.
    Image read() const { return Image(out_.width(), out_.height(), out_.readFloat()); }
    // draw() then read().
    Image frame(const fxhost::Texture& input) {
        draw(input);
        return read();
    }

    // Code 19 (checked), then the host framebuffer is released. Safe to repeat.
    bool destroy();

    const fxhost::Instance& instance() const { return instance_; }
    const fxhost::Framebuffer& output() const { return out_; }
    int frames() const { return frames_; }

private:
    bool checked(const std::string& what, uint64_t answer, const fxhost::HostStateCheck& check) const;

    fxhost::Instance instance_;
    fxhost::Framebuffer out_;
    const void* context_ = nullptr;  // the GL context current at creation
    int frames_ = 0;
};

}  // namespace qktest
