// plugMain: the one entry point through which the host reaches the plug-in.
#include "host/plugin_entry.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>

#include "gl/context_info.h"
#include "passkit/host_state.h"
#include "gl/shader_program.h"

namespace {

using namespace ffgl;

const char kEmptyText[] = "";

PluginDescriptor makeDescriptor() {
    PluginDescriptor d{};
    d.info.apiMajorVersion = 2;
    d.info.apiMinorVersion = 1;
    const char* id = "K7Q2";
    for (int i = 0; i < 4 && id[i]; ++i) d.info.uniqueId[i] = id[i];
    const char* name = "Qor Kandorvale";
    for (int i = 0; i < 16; ++i) {
        d.info.name[i] = name[i];
        if (!name[i]) break;
    }
    setMessageName(name);
    d.info.type = 0;
    d.descriptionText = kEmptyText;
    d.aboutText = kEmptyText;
    d.extended.pluginMajorVersion = 1;
    d.extended.pluginMinorVersion = 0;
    d.extended.description = d.descriptionText;
    d.extended.about = d.aboutText;
    d.extended.extendedDataSize = 0;
    d.extended.extendedData = nullptr;
    d.factory = &createPluginInstance;
    d.initialise = nullptr;
    d.deinitialise = nullptr;
    return d;
}

const PluginDescriptor gDescriptor = makeDescriptor();
CFFGLPlugin* gPrototype = nullptr;
HostLogFunction gLogFunction = nullptr;

// The instances code 18 answered and code 19 has not destroyed yet. A host may pass anything
// back as an instance (an id it destroyed already, zeros, a pointer into this library); only
// these are ever used as instances. Never freed, so that a host calling in while the process
// exits still finds it.
std::unordered_set<const void*>& liveInstances() {
    static auto* live = new std::unordered_set<const void*>;
    return *live;
}

// The live instance a host's id names, or null.
CFFGLPlugin* liveInstance(void* id) {
    if (!id) return nullptr;
    const auto& live = liveInstances();
    return live.count(id) ? static_cast<CFFGLPlugin*>(id) : nullptr;
}

// Runs the initialise callback, then makes the prototype if it does not exist yet.
FFResult ensurePrototype() {
    if (gDescriptor.initialise) {
        FFResult r = gDescriptor.initialise();
        if (r != FF_SUCCESS) return r;
    }
    if (gPrototype) return FF_SUCCESS;
    CFFGLPlugin* made = nullptr;
    if (gDescriptor.factory(&made) != FF_SUCCESS) {
        delete made;
        made = nullptr;
    }
    gPrototype = made;
    return gPrototype ? FF_SUCCESS : FF_FAIL;
}

CFFGLPlugin* prototype() { return ensurePrototype() == FF_SUCCESS ? gPrototype : nullptr; }

// The record with ID `index` in a record list, or null when there is no list or no such record.
const ParamRecord* recordIn(const CFFGLPluginManager* records, uint32_t index) {
    return records ? records->findRecord(index) : nullptr;
}

// The prototype's record with ID `index` (the prototype is made first if need be), or null.
const ParamRecord* prototypeRecord(uint32_t index) { return recordIn(prototype(), index); }

// The record list a code reads: the instance's when a handle is given, else the prototype's.
CFFGLPluginManager* recordsOf(CFFGLPlugin* instance) {
    return instance ? static_cast<CFFGLPluginManager*>(instance) : prototype();
}

// Text and file parameters carry text; every other type a number.
bool holdsText(const ParamRecord& r) { return r.type == kTypeText || r.type == kTypeFile; }

FFResult copyText(const std::string& text, const TextRequest* request) {
    const size_t n = text.size() < request->size ? text.size() : request->size;
    if (n) std::memcpy(request->buffer, text.data(), n);
    return FF_SUCCESS;
}

// Whether the current context offers OpenGL 4.1 (core or compatibility profile); says what it
// found when it does not.
bool contextOffersOpenGL41() {
    const ffglex::ContextInfo context = ffglex::currentContextInfo();
    if (context.atLeast(4, 1)) return true;
    ffglex::reportProblem(messageName() + ": no instance made: it needs OpenGL 4.1 or newer, and " +
                          (context.versionText.empty()
                               ? std::string("no OpenGL context is current")
                               : "the current context offers OpenGL " + std::to_string(context.major) + "." +
                                     std::to_string(context.minor) + " (\"" + context.versionText + "\")") +
                          "; the host must make a 4.1 context (core or compatibility profile) current");
    return false;
}

// Loads the OpenGL 4.1 core entry points the first time it is asked in a 4.1 context; the
// outcome holds for the rest of the process.
bool loadGLEntryPointsOnce() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        glewExperimental = GL_TRUE;
        const GLenum status = glewInit();
        // Under an EGL-only context GLEW reports "no GLX display" although the core entry
        // points are in place; what counts is whether 4.1 is really there.
        loaded = (status == GLEW_OK || status == 4 /* GLEW_ERROR_NO_GLX_DISPLAY */) && GLEW_VERSION_4_1;
        // glewInit may leave a GL error behind (it queries extensions the old way).
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
    });
    return loaded;
}

// A frame leaves no GL error behind, failed or not. Builds without NDEBUG look once at the end
// of every frame and report one; reading the error clears it, so release builds never look
// (an error the host left before the frame must stay for the host to find).
void reportFrameGLError() {
#ifndef NDEBUG
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "GL error 0x%04X pending at the end of a frame (raised by the frame, or left by the host "
                  "before it)",
                  static_cast<unsigned>(error));
    ffglex::reportMessage(text);
#endif
}

void destroyInstance(CFFGLPlugin* p) {
    liveInstances().erase(p);
    if (p->connected) {
        p->onDisconnect();
        p->connected = false;
    }
    p->glDetach();
    delete p;
}

FFResult instantiate(const Viewport* viewport) {
    if (!viewport) return FF_FAIL;
    CFFGLPlugin* proto = prototype();
    if (!proto) return FF_FAIL;
    CFFGLPlugin* p = nullptr;
    if (gDescriptor.factory(&p) != FF_SUCCESS || !p) {
        delete p;
        return FF_FAIL;
    }
    p->parameterSource = p;
    for (uint32_t i = 0; i < proto->recordCount(); ++i) {
        const ParamRecord* r = proto->findRecord(i);
        FFResult answer;
        if (!r)
            answer = p->storeNumber(i, 0.0f);
        else if (holdsText(*r))
            answer = p->storeText(i, r->defaultText.c_str());
        else
            answer = p->storeNumber(i, r->defaultValue);
        if (answer == FF_FAIL) {
            delete p;
            return FF_FAIL;
        }
    }
    if (!contextOffersOpenGL41() || !loadGLEntryPointsOnce()) {
        delete p;
        return FF_FAIL;
    }
    fxkit::ScopedHostState state;
    if (p->glAttach(*viewport) == FF_SUCCESS) {
        try {
            liveInstances().insert(p);
            return pointerBits(p);
        } catch (...) {
        }
    }
    p->glDetach();
    delete p;
    return FF_FAIL;
}

// The codes answered without an instance handle: plug-in information, the prototype's records,
// the record queries that read an instance's records when a handle is given, and instance
// creation. No answer for a code that needs an instance.
std::optional<FFResult> answerWithoutInstance(uint32_t code, uint64_t input, CFFGLPlugin* inst) {
    void* inPtr = reinterpret_cast<void*>(static_cast<uintptr_t>(input));
    const uint32_t index = static_cast<uint32_t>(input);

    switch (code) {
    case kGetInfo:
        return pointerBits(&gDescriptor.info);
    case kGetExtendedInfo:
        return pointerBits(&gDescriptor.extended);
    case kDeinitialise:
        delete gPrototype;
        gPrototype = nullptr;
        if (gDescriptor.deinitialise) gDescriptor.deinitialise();
        return FF_SUCCESS;
    case kInitialise:
        return ensurePrototype();
    case kGetNumParameters: {
        CFFGLPlugin* p = prototype();
        return p ? p->recordCount() : FF_FAIL;
    }
    case kGetParameterName: {
        const ParamRecord* r = prototypeRecord(index);
        return r ? pointerBits(r->name.c_str()) : 0;
    }
    case kGetParameterDefault: {
        const ParamRecord* r = prototypeRecord(index);
        if (!r) return FF_FAIL;
        if (holdsText(*r)) return pointerBits(r->defaultText.c_str());
        return floatBits(r->defaultValue);
    }
    case kGetParameterType: {
        const ParamRecord* r = prototypeRecord(index);
        return r ? r->type : FF_FAIL;
    }
    case kGetParameterUsage: {
        const ParamRecord* r = prototypeRecord(index);
        return r ? r->usage : FF_FAIL;
    }
    case kGetPluginCaps: {
        CFFGLPlugin* p = prototype();
        if (!p) return FF_FAIL;
        switch (index) {
        case kCapSetTime: return p->supportsHostTime() ? 1 : 0;
        case kCapMinInputs: return p->minInputs() < 0 ? 0 : static_cast<uint32_t>(p->minInputs());
        case kCapMaxInputs: return p->maxInputs() < 0 ? 0 : static_cast<uint32_t>(p->maxInputs());
        case kCapTopLeftTextureOrientation: return p->supportsTopLeftOrientation() ? 1 : 0;
        default: return 0;
        }
    }
    case kGetShortName: {
        CFFGLPlugin* p = prototype();
        return p ? pointerBits(p->shortNameText()) : 0;
    }
    case kGetRange: {
        auto* range = static_cast<RangeAnswer*>(inPtr);
        if (!range) return FF_FAIL;
        CFFGLPlugin* p = prototype();
        if (!p) return FF_FAIL;
        const ParamRecord* r = p->findRecord(range->index);
        range->minimum = r ? r->rangeMin : 0.0f;
        range->maximum = r ? r->rangeMax : 1.0f;
        return FF_SUCCESS;
    }
    case kGetThumbnail: {
        auto* t = static_cast<Thumbnail*>(inPtr);
        if (t) {
            t->width = 0;
            t->height = 0;
        }
        return FF_FAIL;
    }
    case kGetNumFileExtensions: {
        const ParamRecord* r = prototypeRecord(index);
        return r ? r->fileExtensions.size() : 0;
    }
    case kGetFileExtension: {
        auto* req = static_cast<const ElementRequest*>(inPtr);
        if (!req) return FF_FAIL;
        const ParamRecord* r = prototypeRecord(req->parameterIndex);
        if (!r || req->elementIndex >= r->fileExtensions.size()) return 0;
        return pointerBits(r->fileExtensions[req->elementIndex].c_str());
    }
    case kGetNumElementSeparators: {
        const ParamRecord* r = prototypeRecord(index);
        return r ? r->separators.size() : 0;
    }
    case kGetElementSeparator: {
        auto* req = static_cast<const ElementRequest*>(inPtr);
        if (!req) return FF_FAIL;
        const ParamRecord* r = prototypeRecord(req->parameterIndex);
        if (!r || req->elementIndex >= r->separators.size()) return FF_FAIL;
        return static_cast<uint32_t>(r->separators[req->elementIndex]);
    }
    case kEnablePluginCap:
        return FF_FAIL;
    case kGetParameterGroup: {
        auto* req = static_cast<const TextRequest*>(inPtr);
        if (!req || req->size == 0 || !req->buffer) return FF_FAIL;
        CFFGLPlugin* p = prototype();
        if (!p) return FF_FAIL;
        const ParamRecord* r = p->findRecord(req->index);
        return r ? copyText(r->group, req) : FF_SUCCESS;
    }
    case kGetNumElements: {
        const ParamRecord* r = recordIn(recordsOf(inst), index);
        return r ? r->elements.size() : FF_FAIL;
    }
    case kGetElementName: {
        auto* req = static_cast<const ElementRequest*>(inPtr);
        if (!req) return FF_FAIL;
        const ParamRecord* r = recordIn(recordsOf(inst), req->parameterIndex);
        if (!r || req->elementIndex >= r->elements.size()) return 0;
        return pointerBits(r->elements[req->elementIndex].name.c_str());
    }
    case kGetElementDefault: {
        auto* req = static_cast<const ElementRequest*>(inPtr);
        if (!req) return FF_FAIL;
        const ParamRecord* r = recordIn(recordsOf(inst), req->parameterIndex);
        if (!r || req->elementIndex >= r->elements.size()) return FF_FAIL;
        return floatBits(r->elements[req->elementIndex].value);
    }
    case kGetParameterVisibility: {
        const ParamRecord* r = recordIn(recordsOf(inst), index);
        return r ? r->visible : FF_FAIL;
    }
    case kInstantiateGL:
        return instantiate(static_cast<const Viewport*>(inPtr));
    default:
        return std::nullopt;
    }
}

// The codes that act on an instance.
FFResult answerForInstance(uint32_t code, uint64_t input, CFFGLPlugin& inst) {
    void* inPtr = reinterpret_cast<void*>(static_cast<uintptr_t>(input));
    const uint32_t index = static_cast<uint32_t>(input);

    switch (code) {
    case kGetParameterDisplay:
        return inst.valueDisplayText(index);
    case kSetParameter: {
        auto* req = static_cast<const SetValueRequest*>(inPtr);
        if (!req) return FF_FAIL;
        const ParamRecord* r = prototypeRecord(req->index);
        if (r && holdsText(*r))
            return inst.storeText(req->index, reinterpret_cast<const char*>(static_cast<uintptr_t>(req->value)));
        return inst.storeNumber(req->index, bitsFloat(static_cast<uint32_t>(req->value)));
    }
    case kGetParameter: {
        const ParamRecord* r = prototypeRecord(index);
        if (r && holdsText(*r)) return inst.readText(index);
        return floatBits(inst.readNumber(index));
    }
    case kGetInputStatus:
        return inst.inputState(index);
    case kProcessOpenGL: {
        auto* frame = static_cast<const FrameInput*>(inPtr);
        if (!frame) return inst.refuseFrame("frame input", "the host passed no frame input (null)");
        if (!inst.connected) {
            inst.onConnect();
            inst.connected = true;
        }
        // Every draw into an incomplete framebuffer raises GL_INVALID_FRAMEBUFFER_OPERATION,
        // which would stay in the host's error queue: such a frame is refused before it starts.
        const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            char why[128];
            std::snprintf(why, sizeof why, "the host's bound draw framebuffer is not complete (status 0x%04X)",
                          static_cast<unsigned>(status));
            return inst.refuseFrame("host framebuffer", why);
        }
        fxkit::ScopedHostState state;
        const FFResult answer = inst.drawFrame(frame);
        state.end();
        reportFrameGLError();
        return answer;
    }
    case kDeinstantiateGL: {
        fxkit::ScopedHostState state;
        destroyInstance(&inst);
        return FF_SUCCESS;
    }
    case kSetTime: {
        auto* t = static_cast<const double*>(inPtr);
        if (!t) return FF_FAIL;
        inst.storeHostTime(*t);
        return FF_SUCCESS;
    }
    case kConnect: {
        FFResult r = inst.onConnect();
        if (r != FF_SUCCESS) return r;
        inst.connected = true;
        return FF_SUCCESS;
    }
    case kDisconnect: {
        FFResult r = inst.onDisconnect();
        if (r != FF_SUCCESS) return r;
        inst.connected = false;
        return FF_SUCCESS;
    }
    case kResize: {
        auto* vp = static_cast<const Viewport*>(inPtr);
        if (!vp) return FF_FAIL;
        return inst.storeViewport(*vp);
    }
    case kSetElementValue: {
        auto* req = static_cast<const ElementRequest*>(inPtr);
        if (!req) return FF_FAIL;
        ParamRecord* r = inst.findRecord(req->parameterIndex);
        if (!r || req->elementIndex >= r->elements.size()) return FF_FAIL;
        r->elements[req->elementIndex].value = req->value;
        return FF_SUCCESS;
    }
    case kSetBeatInfo: {
        auto* b = static_cast<const Beat*>(inPtr);
        if (!b) return FF_FAIL;
        inst.storeBeat(b->bpm, b->barPhase);
        return FF_SUCCESS;
    }
    case kSetHostInfo: {
        auto* h = static_cast<const HostIdentity*>(inPtr);
        if (!h) return FF_FAIL;
        inst.storeHostIdentity(h->name, h->version);
        return FF_SUCCESS;
    }
    case kSetSampleRate:
        inst.storeSampleRate(static_cast<int32_t>(index));
        return FF_SUCCESS;
    case kGetParameterEvents: {
        auto* list = static_cast<EventList*>(inPtr);
        if (!list) return FF_FAIL;
        inst.beforeEventPoll();
        uint32_t pending = 0;
        for (const auto& r : inst.records())
            if (r.pendingEvents) ++pending;
        if (!list->entries) {
            list->count = pending;
            return FF_SUCCESS;
        }
        uint32_t written = 0;
        for (auto& r : inst.records()) {
            if (!r.pendingEvents) continue;
            if (written >= list->count) break;
            list->entries[written].index = r.id;
            list->entries[written].bits = r.pendingEvents;
            r.pendingEvents = 0;
            ++written;
        }
        list->count = written;
        return FF_SUCCESS;
    }
    case kGetParameterDisplayName: {
        auto* req = static_cast<const TextRequest*>(inPtr);
        if (!req || req->size == 0 || !req->buffer) return FF_FAIL;
        const ParamRecord* r = inst.findRecord(req->index);
        return r ? copyText(r->displayName, req) : FF_SUCCESS;
    }
    default:
        return FF_FAIL;
    }
}

// The failure answer of a code: null for pointer answers.
FFResult failureAnswer(uint32_t code) {
    switch (code) {
    case kGetParameterName:
    case kGetShortName:
    case kGetElementName:
    case kGetFileExtension:
    case kGetNumFileExtensions:
    case kGetNumElementSeparators:
        return 0;
    default:
        return FF_FAIL;
    }
}

// The codes that read the records of the instance they are given (and the prototype's without one).
bool readsGivenInstance(uint32_t code) {
    return code == kGetNumElements || code == kGetElementName || code == kGetElementDefault ||
           code == kGetParameterVisibility;
}

FFResult dispatch(uint32_t code, uint64_t input, void* id) {
    CFFGLPlugin* inst = liveInstance(id);
    // An id that is not a live instance is never used; a code that reads the instance it is
    // given answers its failure value instead of falling back to the prototype.
    if (id && !inst && readsGivenInstance(code)) return failureAnswer(code);
    if (std::optional<FFResult> answer = answerWithoutInstance(code, input, inst)) return *answer;
    if (!inst) return FF_FAIL;
    return answerForInstance(code, input, *inst);
}

}  // namespace

const PluginDescriptor* pluginDescriptor() { return &gDescriptor; }
HostLogFunction hostLogFunction() { return gLogFunction; }

extern "C" __attribute__((visibility("default"))) uint64_t plugMain(uint32_t functionCode, uint64_t input,
                                                                     void* instance) {
    try {
        return dispatch(functionCode, input, instance);
    } catch (...) {
        return failureAnswer(functionCode);
    }
}

extern "C" __attribute__((visibility("default"))) void SetLogCallback(HostLogFunction function) {
    gLogFunction = function;
}
