/*
 * Drives one plug-in instance and sends each failed check to a replaceable breach handler, which
 * by default prints the text and aborts. Each call builds a fxhost::HostStateCheck before the call
 * and verifies it afterwards. checked() turns a non-empty report, or an answer other than
 * FF_SUCCESS, into a breach and returns false. create() makes the instance, remembers the current
 * GL context and then makes the host framebuffer; destroy() and the destructor release that
 * framebuffer only while that context is current.
 */
#include "support/checked_instance.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>

namespace qktest {

namespace {

void abortOnBreach(const std::string& what) {
    std::fprintf(stderr, "host check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Starts as the aborting handler, and setBreachHandler puts it back when given null, so gBreach is
// never null.
BreachHandler gBreach = abortOnBreach;

std::string answerText(uint64_t answer) {
    char text[32];
    // An answer of 255, for example, is written as 0xFF.
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(answer));
    return text;
}

}  // namespace

void setBreachHandler(BreachHandler handler) { gBreach = handler ? handler : abortOnBreach; }

void breach(const std::string& what) { gBreach(what); }

CheckedInstance::~CheckedInstance() {
    // destroy() makes GL calls on the current context, so it runs only when that is the context
    // the instance was made in.
    if (context_ && fxhost::currentGLContext() == context_) destroy();
}

bool CheckedInstance::checked(const std::string& what, uint64_t answer, const fxhost::HostStateCheck& check) const {
    const std::string report = check.verify();
    // Both checks report, so one call can breach twice; with a handler that returns, the result is
    // still false.
    if (!report.empty()) breach("host state after " + what + ":\n" + report);
    if (answer != ffgl::FF_SUCCESS) breach(what + " answered " + answerText(answer) + ", not success");
    return report.empty() && answer == ffgl::FF_SUCCESS;
}

bool CheckedInstance::create(const fxhost::Plugin& plugin, uint32_t width, uint32_t height,
                             fxhost::PixelFormat output) {
    destroy();
    // Built before instance_.create so that verify() compares against the state from before the
    // call.
    fxhost::HostStateCheck check;
    const bool made = instance_.create(plugin, width, height);
    const std::string report = check.verify();
    if (!report.empty()) breach("host state after code 18:\n" + report);
    if (!made) {
        breach("code 18: " + instance_.error());
        return false;
    }
    context_ = fxhost::currentGLContext();
    frames_ = 0;
    if (!out_.create(width, height, output)) {
        breach("host framebuffer " + std::to_string(width) + "x" + std::to_string(height) + ": " + out_.error());
        return false;
    }
    // After a host-state breach the instance and framebuffer both exist, but create answers false.
    return report.empty();
}

bool CheckedInstance::set(const std::string& name, float value) const {
    fxhost::HostStateCheck check;
    return checked("set " + name + " = " + std::to_string(value), instance_.setParam(name, value), check);
}

bool CheckedInstance::set(const std::vector<Setting>& settings) const {
    bool all = true;
    // set() is called before the && so every setting is tried, even after one has failed.
    for (const Setting& s : settings) all = set(s.name, s.value) && all;
    return all;
}

bool CheckedInstance::setTime(double seconds) const {
    fxhost::HostStateCheck check;
    return checked("host time " + std::to_string(seconds), instance_.setTime(seconds), check);
}

bool CheckedInstance::setBeat(float bpm, float barPhase) const {
    fxhost::HostStateCheck check;
    return checked("beat", instance_.setBeat(bpm, barPhase), check);
}

bool CheckedInstance::resize(uint32_t width, uint32_t height) {
    const bool told = resize(ffgl::Viewport{0, 0, width, height});
    // Keeps the old output format, or uses RGBA32F when there is no valid framebuffer yet.
    const fxhost::PixelFormat format = out_.valid() ? out_.format() : fxhost::PixelFormat::RGBA32F;
    out_.release();
    if (!out_.create(width, height, format)) {
        breach("host framebuffer " + std::to_string(width) + "x" + std::to_string(height) + ": " + out_.error());
        return false;
    }
    return told;
}

bool CheckedInstance::resize(const ffgl::Viewport& stored) const {
    fxhost::HostStateCheck check;
    return checked("resize", instance_.resize(stored), check);
}

bool CheckedInstance::draw(const fxhost::Texture& input) { return draw(input, out_); }

bool CheckedInstance::draw(const fxhost::Texture& input, fxhost::Framebuffer& out) {
    std::string report;
    // drawFrame fills the state report itself, so no HostStateCheck is built here.
    const uint64_t answer = instance_.drawFrame(input, out, fxhost::Color{}, &report);
    // frames_ counts every frame, whether it succeeded or failed.
    const std::string what = "frame " + std::to_string(frames_++);
    if (!report.empty()) breach("host state after " + what + ":\n" + report);
    if (answer != ffgl::FF_SUCCESS) breach(what + " answered " + answerText(answer) + ", not success");
    return report.empty() && answer == ffgl::FF_SUCCESS;
}

bool CheckedInstance::drawInViewport(const fxhost::Texture& input, int vw, int vh) {
    out_.clear();
    glViewport(0, 0, vw, vh);
    ffgl::TextureDescription info = input.info();
    ffgl::TextureDescription* inputs[1] = {&info};
    // The frame is built by hand around the framebuffer's object, so the plug-in sees the viewport
    // (0, 0, vw, vh) set above and not the framebuffer's full size.
    ffgl::FrameInput frame{1, inputs, out_.fbo()};
    fxhost::HostStateCheck check;
    const uint64_t answer = instance_.processFrame(&frame);
    return checked("frame " + std::to_string(frames_++), answer, check);
}

bool CheckedInstance::destroy() {
    bool ok = true;
    if (instance_.valid()) {
        fxhost::HostStateCheck check;
        ok = checked("code 19", instance_.destroy(), check);
    }
    // context_ is cleared either way, so a repeated call releases nothing more.
    if (context_ && fxhost::currentGLContext() == context_) out_.release();
    context_ = nullptr;
    return ok;
}

}  // namespace qktest
