// One plug-in instance: creation, per-instance calls and drawing a frame.
#include "core.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace fxhost {
namespace {

using ffgl::Code;

// Text and file parameters are the two types whose value is a string pointer. The 64-bit answer is
// compared with the 32-bit form of each type code.
bool isTextType(uint64_t type) {
    return type == static_cast<uint32_t>(ffgl::kTypeText) ||
           type == static_cast<uint32_t>(ffgl::kTypeFile);
}

}  // namespace

// Sends code 19 only when the instance's own context is current; anything else
// would make the plug-in delete GL names in the wrong context (or in none).
void Instance::dropIfAlive() {
    // Nothing to drop without an instance.
    if (!handle_) return;
    // context_ is the context that was current at create(); code 19 is sent only when that same
    // context is current now.
    if (context_ && currentGLContext() == context_) {
        destroy();
        return;
    }
    std::fprintf(stderr,
                 "fxhost: instance of '%s' abandoned: its GL context is not current, so code 19 "
                 "was not sent (call Instance::destroy() with the context current)\n",
                 plugin_ ? plugin_->path().c_str() : "?");
    // The handle is forgotten without telling the plug-in, so no later call can reach it.
    handle_ = nullptr;
    context_ = nullptr;
}

// Destroys the instance only if its context is current; otherwise it warns and lets go.
Instance::~Instance() { dropIfAlive(); }

// `other` is left with null members, so its destructor does nothing.
Instance::Instance(Instance&& other) noexcept
    : plugin_(std::exchange(other.plugin_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      error_(std::move(other.error_)) {}

// The instance held here is dropped first, under the same current-context rule as the destructor.
Instance& Instance::operator=(Instance&& other) noexcept {
    if (this != &other) {
        dropIfAlive();
        plugin_ = std::exchange(other.plugin_, nullptr);
        handle_ = std::exchange(other.handle_, nullptr);
        context_ = std::exchange(other.context_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

// The viewport starts at the origin and covers width by height.
bool Instance::create(const Plugin& plugin, uint32_t width, uint32_t height) {
    return create(plugin, ffgl::Viewport{0, 0, width, height});
}

// Requires a loaded plug-in and a current GL context; that context is recorded as the instance's
// own. Any instance held before is dropped first.
bool Instance::create(const Plugin& plugin, const ffgl::Viewport& viewport) {
    dropIfAlive();
    error_.clear();
    if (!plugin.loaded()) {
        error_ = "no plug-in loaded";
        return false;
    }
    const void* context = currentGLContext();
    if (!context) {
        error_ = "no GL context is current; make one current before creating an instance";
        return false;
    }
    // The call gets the address of a local copy, not the caller's const viewport.
    ffgl::Viewport copy = viewport;
    const uint64_t answer = plugin.call(ffgl::kInstantiateGL, &copy);
    // 0 and FF_FAIL mean refusal; any other answer is the instance handle. For example, a refusal
    // with 0 reads "code 18 answered 0x0".
    if (answer == 0 || answer == ffgl::FF_FAIL) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(answer));
        error_ = "plug-in '" + plugin.path() + "' refused to create an instance (code 18 answered " +
                 text + ")";
        return false;
    }
    // Only a pointer is kept, so the Plugin must outlive this Instance.
    plugin_ = &plugin;
    handle_ = ffgl::bitsToPointer<void>(answer);
    context_ = context;
    return true;
}

// With no handle, it answers FF_SUCCESS without calling the plug-in. Otherwise the handle and
// context are cleared whatever the plug-in answers. The instance's context should be current.
uint64_t Instance::destroy() {
    if (!handle_) return ffgl::FF_SUCCESS;
    const uint64_t answer = plugin_->call(ffgl::kDeinstantiateGL, 0, handle_);
    handle_ = nullptr;
    context_ = nullptr;
    return answer;
}

// Without a plug-in every call answers FF_FAIL.
uint64_t Instance::call(Code code, uint64_t input) const {
    if (!plugin_) return ffgl::FF_FAIL;
    return plugin_->call(code, input, handle_);
}

int Instance::findParameter(const std::string& name) const {
    return plugin_ ? plugin_->findParameter(name, handle_) : -1;
}

std::vector<ParamInfo> Instance::parameters() const {
    return plugin_ ? plugin_->parameters(handle_) : std::vector<ParamInfo>{};
}

// The float travels as its bit pattern inside the request.
uint64_t Instance::setParam(uint32_t index, float value) const {
    ffgl::SetValueRequest request{index, ffgl::floatBits(value)};
    return call(ffgl::kSetParameter, &request);
}

// An unknown name answers FF_FAIL without calling the plug-in.
uint64_t Instance::setParam(const std::string& name, float value) const {
    const int index = findParameter(name);
    return index < 0 ? ffgl::FF_FAIL : setParam(static_cast<uint32_t>(index), value);
}

// Only the pointer is sent, so `text` must stay valid for the call.
uint64_t Instance::setText(uint32_t index, const char* text) const {
    ffgl::SetValueRequest request{index, ffgl::pointerBits(text)};
    return call(ffgl::kSetParameter, &request);
}

uint64_t Instance::setText(const std::string& name, const char* text) const {
    const int index = findParameter(name);
    return index < 0 ? ffgl::FF_FAIL : setText(static_cast<uint32_t>(index), text);
}

float Instance::getParam(uint32_t index) const {
    return ffgl::bitsFloat(call(ffgl::kGetParameter, static_cast<uint64_t>(index)));
}

// NaN marks an unknown name, and it compares unequal to every value a parameter can hold.
float Instance::getParam(const std::string& name) const {
    const int index = findParameter(name);
    return index < 0 ? std::numeric_limits<float>::quiet_NaN()
                     : getParam(static_cast<uint32_t>(index));
}

// The type is checked first, so only text and file answers are read as a char pointer. The text is
// copied into the returned string.
std::string Instance::getText(uint32_t index) const {
    if (!plugin_ || !isTextType(plugin_->call(ffgl::kGetParameterType, index))) return {};
    const uint64_t answer = call(ffgl::kGetParameter, static_cast<uint64_t>(index));
    if (answer == 0 || answer == ffgl::FF_FAIL) return {};
    return ffgl::bitsToPointer<const char>(answer);
}

// The answer is read as a char pointer; 0 or FF_FAIL gives "".
std::string Instance::displayText(uint32_t index) const {
    const uint64_t answer = call(ffgl::kGetParameterDisplay, static_cast<uint64_t>(index));
    if (answer == 0 || answer == ffgl::FF_FAIL) return {};
    return ffgl::bitsToPointer<const char>(answer);
}

std::string Instance::displayText(const std::string& name) const {
    const int index = findParameter(name);
    return index < 0 ? std::string() : displayText(static_cast<uint32_t>(index));
}

// A local copy supplies the address the call needs.
uint64_t Instance::setTime(double seconds) const {
    double value = seconds;
    return call(ffgl::kSetTime, &value);
}

uint64_t Instance::setBeat(float bpm, float barPhase) const {
    ffgl::Beat beat{bpm, barPhase};
    return call(ffgl::kSetBeatInfo, &beat);
}

uint64_t Instance::resize(uint32_t width, uint32_t height) const {
    return resize(ffgl::Viewport{0, 0, width, height});
}

uint64_t Instance::resize(const ffgl::Viewport& viewport) const {
    ffgl::Viewport copy = viewport;
    return call(ffgl::kResize, &copy);
}

uint64_t Instance::connect() const { return call(ffgl::kConnect); }
uint64_t Instance::disconnect() const { return call(ffgl::kDisconnect); }

uint64_t Instance::processFrame(const ffgl::FrameInput* frame) const {
    return call(ffgl::kProcessOpenGL, frame);
}

// The description lives on this function's stack, so it is valid only for this draw.
uint64_t Instance::drawFrame(const Texture& input, Framebuffer& out, const Color& clear,
                             std::string* stateReport) const {
    ffgl::TextureDescription info = input.info();
    ffgl::TextureDescription* inputs[1] = {&info};
    return drawFrame(inputs, 1, out, clear, stateReport);
}

uint64_t Instance::drawFrame(ffgl::TextureDescription* const* inputs, uint32_t inputCount,
                             Framebuffer& out, const Color& clear,
                             std::string* stateReport) const {
    out.clear(clear);  // binds GL_FRAMEBUFFER and sets the viewport

    ffgl::FrameInput frame{};
    frame.inputTextureCount = inputCount;
    // The frame's field is not const, so the const is cast away to fill it.
    frame.inputTextures = const_cast<ffgl::TextureDescription**>(inputs);
    // The plug-in learns from this which framebuffer is the host's output.
    frame.hostFramebuffer = out.fbo();

    // Without a report pointer, the frame is drawn with no state check.
    if (!stateReport) return processFrame(&frame);

    // The check is constructed before processFrame and verified after it; its verify() result is
    // written to *stateReport.
    HostStateCheck check;
    const uint64_t answer = processFrame(&frame);
    *stateReport = check.verify();
    return answer;
}

}  // namespace fxhost
