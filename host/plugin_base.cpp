/*
 * Default behaviour of the instance base classes. Parameter records are found by ID, and
 * display-name or visibility changes raise pending event bits that the host later collects.
 * Storage and drawing hooks fail until a derived class overrides them, and time, tempo, host
 * identity and viewport sent by the host are kept on the instance. Frame refusals are reported
 * once for each distinct reason.
 */
#include "host/plugin_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gl/shader_program.h"

// Linear search where the first record with the ID wins; the pointer stays valid only until
// records_ is resized.
ParamRecord* CFFGLPluginManager::findRecord(uint32_t id) {
    for (auto& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

const ParamRecord* CFFGLPluginManager::findRecord(uint32_t id) const {
    for (const auto& r : records_)
        if (r.id == id) return &r;
    return nullptr;
}

void CFFGLPluginManager::setDisplayName(uint32_t index, const std::string& text, bool notify) {
    ParamRecord* r = findRecord(index);
    if (!r) return;
    // An event is raised only when notify is set and the text really changes, so setting the same
    // name again raises nothing.
    if (notify && r->displayName != text) r->pendingEvents |= ffgl::kEventDisplayName;
    r->displayName = text;
}

void CFFGLPluginManager::setVisible(uint32_t index, bool visible, bool notify) {
    ParamRecord* r = findRecord(index);
    if (!r) return;
    const uint8_t v = visible ? 1 : 0;
    if (notify && r->visible != v) r->pendingEvents |= ffgl::kEventVisibility;
    r->visible = v;
}

void CFFGLPluginManager::raiseEvents(uint32_t index, uint64_t bits) {
    if (ParamRecord* r = findRecord(index)) r->pendingEvents |= bits;
}

// Each call overwrites the one shared buffer. For example, 12345678.0f prints "12345678.000000",
// exactly 15 characters; longer texts are cut at 15, and the zero fill keeps the terminator.
const char* printDisplayValue(float value) {
    static char buffer[16];
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    std::memset(buffer, 0, sizeof buffer);
    const size_t n = std::min(std::strlen(text), sizeof buffer - 1);
    std::memcpy(buffer, text, n);
    return buffer;
}

ffgl::FFResult CFFGLPlugin::glAttach(const ffgl::Viewport& viewport) {
    viewport_ = viewport;
    return ffgl::FF_SUCCESS;
}

ffgl::FFResult CFFGLPlugin::glDetach() { return ffgl::FF_SUCCESS; }

ffgl::FFResult CFFGLPlugin::valueDisplayText(uint32_t index) {
    // Records come from parameterSource when it is set, else from this instance; an unknown ID
    // answers 0.
    CFFGLPluginManager* source = parameterSource ? parameterSource : this;
    const ParamRecord* r = source->findRecord(index);
    if (!r) return 0;
    if (r->type == ffgl::kTypeText || r->type == ffgl::kTypeFile) return readText(index);
    return ffgl::pointerBits(printDisplayValue(readNumber(index)));
}

ffgl::FFResult CFFGLPlugin::storeNumber(uint32_t, float) { return ffgl::FF_FAIL; }
ffgl::FFResult CFFGLPlugin::storeText(uint32_t, const char*) { return ffgl::FF_FAIL; }
float CFFGLPlugin::readNumber(uint32_t) { return 0.0f; }
ffgl::FFResult CFFGLPlugin::readText(uint32_t) { return ffgl::FF_FAIL; }
ffgl::FFResult CFFGLPlugin::drawFrame(const ffgl::FrameInput*) { return ffgl::FF_FAIL; }

namespace {
// A function-local static exists on first call, so it can be set while the global descriptor is
// being built during library load.
std::string& storedMessageName() {
    static std::string name;
    return name;
}
}  // namespace

void setMessageName(const std::string& name) { storedMessageName() = name; }
const std::string& messageName() { return storedMessageName(); }

ffgl::FFResult CFFGLPlugin::refuseFrame(const std::string& where, const std::string& why) {
    const std::string reason = where + ": " + why;
    // A repeated reason, or one that cannot be stored, fails quietly without another report.
    if (std::find(refusals_.begin(), refusals_.end(), reason) != refusals_.end()) return ffgl::FF_FAIL;
    try {
        refusals_.push_back(reason);
    } catch (...) {
        return ffgl::FF_FAIL;
    }
    ffglex::reportProblem(messageName() + ": frame not drawn (" + where + "): " + why);
    return ffgl::FF_FAIL;
}

// A NaN or infinite time, tempo or bar phase would reach every shader (as `time`, `bpm`,
// `phase`, the beat clock) and every clock derived from them; such a value is dropped and the
// last finite one kept, as if the host had not sent it.
ffgl::FFResult CFFGLPlugin::storeHostTime(double seconds) {
    if (std::isfinite(seconds)) hostTime_ = seconds;
    return ffgl::FF_SUCCESS;
}

void CFFGLPlugin::storeBeat(float bpm, float barPhase) {
    // Each value is checked on its own, so a finite tempo is kept even when the phase is NaN.
    if (std::isfinite(bpm)) bpm_ = bpm;
    if (std::isfinite(barPhase)) barPhase_ = barPhase;
}

void CFFGLPlugin::storeHostIdentity(const char* name, const char* version) {
    hostName_ = name ? name : "";
    hostVersion_ = version ? version : "";
}

void CFFGLPlugin::storeSampleRate(int32_t rate) {
    sampleRate_ = rate;
    // The flag tells a host-sent rate of 0 apart from no rate sent.
    hasSampleRate_ = true;
}

ffgl::FFResult CFFGLPlugin::inputState(uint32_t index) {
    // Widening to int64_t lets a large unsigned index compare correctly with a signed maximum.
    // With a maximum of 2, indexes 0 and 1 answer 1 and index 2 answers FF_FAIL.
    return static_cast<int64_t>(index) < maxInputs() ? 1 : ffgl::FF_FAIL;
}

ffgl::FFResult CFFGLPlugin::storeViewport(const ffgl::Viewport& viewport) {
    viewport_ = viewport;
    return ffgl::FF_SUCCESS;
}
