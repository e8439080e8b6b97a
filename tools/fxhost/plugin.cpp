// Opening a plug-in library and reading its information and parameters
// through plugMain.
#include "core.h"

#include <cstring>
#include <utility>

#include "library.h"

namespace fxhost {
namespace {

using ffgl::Code;

// Text that the plug-in answered as a pointer; null reads as "".
std::string answerText(uint64_t answer) {
    // A failure code is read as no text as well, never as an address.
    if (answer == 0 || answer == ffgl::FF_FAIL) return {};
    return ffgl::bitsToPointer<const char>(answer);
}

// A fixed-size character field that may or may not be NUL-terminated.
std::string fixedText(const char* chars, size_t size) {
    size_t length = 0;
    while (length < size && chars[length] != '\0') ++length;
    return std::string(chars, length);
}

}  // namespace

bool ParamInfo::isText() const {
    return type == static_cast<uint32_t>(ffgl::kTypeText) ||
           type == static_cast<uint32_t>(ffgl::kTypeFile);
}

Plugin::Plugin() = default;
Plugin::~Plugin() { unload(); }

// The moved-from object keeps no library or entry point, so its destructor's unload neither sends
// kDeinitialise nor closes the library a second time.
Plugin::Plugin(Plugin&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      plugMain_(std::exchange(other.plugMain_, nullptr)),
      setLogCallback_(std::exchange(other.setLogCallback_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        // The current plug-in is deinitialised and closed before the other's is taken, so its
        // library is not left open.
        unload();
        library_ = std::exchange(other.library_, nullptr);
        plugMain_ = std::exchange(other.plugMain_, nullptr);
        setLogCallback_ = std::exchange(other.setLogCallback_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Plugin::load(const std::string& path) {
    // Any earlier plug-in is deinitialised first; path_ is set even on failure, so messages and
    // later info() calls name it.
    unload();
    error_.clear();
    path_ = path;

    std::string why;
    void* library = library::open(path, why);
    if (!library) {
        error_ = "cannot load plug-in '" + path + "': " + why;
        return false;
    }
    void* entry = library::symbol(library, "plugMain", &why);
    if (!entry) {
        error_ = "plug-in '" + path + "' does not export plugMain: " + why;
        // Without plugMain the library is closed and library_ stays null, leaving the Plugin
        // unloaded.
        library::close(library);
        return false;
    }
    // No error pointer is passed: a missing SetLogCallback is not a failure and leaves
    // setLogCallback_ null, so setLogCallback() returns false.
    void* logSetter = library::symbol(library, "SetLogCallback");  // optional

    library_ = library;
    plugMain_ = reinterpret_cast<ffgl::PlugMainFn>(entry);
    setLogCallback_ = reinterpret_cast<ffgl::SetLogCallbackFn>(logSetter);
    return true;
}

// Uses an entry point built into this program instead of a library; library_ stays null, so unload
// only sends kDeinitialise.
bool Plugin::link(ffgl::PlugMainFn plugMain, const std::string& name) {
    unload();
    error_.clear();
    path_ = name;
    if (!plugMain) {
        error_ = "no entry point given for the linked plug-in '" + name + "'";
        return false;
    }
    plugMain_ = plugMain;
    return true;
}

void Plugin::unload() {
    // A host says goodbye before it lets go of the library: the plug-in frees its prototype.
    if (plugMain_) plugMain_(static_cast<uint32_t>(ffgl::kDeinitialise), 0, nullptr);
    // library::close ignores null, so linked and never-loaded plug-ins pass through safely;
    // clearing the fields makes a second unload, e.g. from the destructor, do nothing.
    library::close(library_);
    library_ = nullptr;
    plugMain_ = nullptr;
    setLogCallback_ = nullptr;
}

uint64_t Plugin::call(uint32_t code, uint64_t input, void* instance) const {
    // Without an entry point every query reads as FF_FAIL, which the callers below treat as no
    // answer.
    if (!plugMain_) return ffgl::FF_FAIL;
    return plugMain_(code, input, instance);
}

uint64_t Plugin::call(Code code, uint64_t input, void* instance) const {
    return call(static_cast<uint32_t>(code), input, instance);
}

bool Plugin::setLogCallback(ffgl::LogCallbackFn callback) const {
    if (!setLogCallback_) return false;
    setLogCallback_(callback);
    return true;
}

bool Plugin::info(PluginInfo& out) const {
    // out is reset first, so fields the plug-in does not answer read as defaults and a failed call
    // leaves no stale data.
    out = PluginInfo{};
    uint64_t answer = call(ffgl::kGetInfo);
    if (answer == 0 || answer == ffgl::FF_FAIL) {
        error_ = "plug-in '" + path_ + "' answered no information block (code 0)";
        return false;
    }
    // The answer's bits are the address of a block the plug-in holds; its fields are copied out,
    // so out does not point into it.
    const auto* block = ffgl::bitsToPointer<const ffgl::PluginInfoBlock>(answer);
    out.apiMajor = block->apiMajorVersion;
    out.apiMinor = block->apiMinorVersion;
    out.id = fixedText(block->uniqueId, sizeof block->uniqueId);
    out.name = fixedText(block->name, sizeof block->name);
    out.type = block->type;

    // The extended block is optional: without it hasExtended stays false and the version and texts
    // stay empty.
    answer = call(ffgl::kGetExtendedInfo);
    if (answer != 0 && answer != ffgl::FF_FAIL) {
        const auto* extended = ffgl::bitsToPointer<const ffgl::PluginExtendedInfoBlock>(answer);
        out.hasExtended = true;
        out.versionMajor = extended->pluginMajorVersion;
        out.versionMinor = extended->pluginMinorVersion;
        out.description = extended->description ? extended->description : "";
        out.about = extended->about ? extended->about : "";
    }
    return true;
}

uint32_t Plugin::parameterCount() const {
    uint64_t answer = call(ffgl::kGetNumParameters);
    // A failure reads as no parameters, so parameters() and findParameter() then loop zero times.
    return answer == ffgl::FF_FAIL ? 0 : static_cast<uint32_t>(answer);
}

std::string Plugin::displayName(uint32_t index, void* instance) const {
    if (!instance) return {};
    // The plug-in copies the name's bytes without a terminating NUL, so the
    // buffer starts zeroed and keeps one spare byte.
    char buffer[257];
    std::memset(buffer, 0, sizeof buffer);
    // The size given is 256, one less than the buffer, so even a 256-byte name leaves buffer[256]
    // as NUL.
    ffgl::TextRequest request{index, buffer, static_cast<uint32_t>(sizeof buffer - 1)};
    if (call(ffgl::kGetParameterDisplayName, &request, instance) != ffgl::FF_SUCCESS) return {};
    return std::string(buffer);
}

bool Plugin::parameter(uint32_t index, ParamInfo& out, void* instance) const {
    out = ParamInfo{};
    out.index = index;

    // Name, type, default and range are asked without an instance; only the element and
    // display-name queries pass instance.
    uint64_t answer = call(ffgl::kGetParameterName, static_cast<uint64_t>(index));
    if (answer == 0 || answer == ffgl::FF_FAIL) {
        error_ = "plug-in has no parameter " + std::to_string(index);
        return false;
    }
    out.name = answerText(answer);

    answer = call(ffgl::kGetParameterType, static_cast<uint64_t>(index));
    // The type is kept as answered and decides below whether the default is read as text or as a
    // number through bitsFloat.
    out.type = static_cast<uint32_t>(answer);

    answer = call(ffgl::kGetParameterDefault, static_cast<uint64_t>(index));
    if (out.isText())
        out.defaultText = answerText(answer);
    else
        out.defaultValue = ffgl::bitsFloat(answer);

    // The range starts as 0 to 1 and keeps those values unless the plug-in answers FF_SUCCESS; the
    // same struct carries the index in and the bounds out.
    ffgl::RangeAnswer range{index, 0.0f, 1.0f};
    if (call(ffgl::kGetRange, &range) == ffgl::FF_SUCCESS) {
        out.min = range.minimum;
        out.max = range.maximum;
    }

    answer = call(ffgl::kGetNumElements, static_cast<uint64_t>(index), instance);
    // FF_FAIL means no element list; any other answer is the count, e.g. 3 reads the names and
    // defaults of elements 0, 1 and 2.
    if (answer != ffgl::FF_FAIL) {
        const uint32_t count = static_cast<uint32_t>(answer);
        out.elements.reserve(count);
        for (uint32_t e = 0; e < count; ++e) {
            ffgl::ElementQuery request{index, e};
            ParamElement element;
            element.name = answerText(call(ffgl::kGetElementName, &request, instance));
            element.value = ffgl::bitsFloat(call(ffgl::kGetElementDefault, &request, instance));
            out.elements.push_back(std::move(element));
        }
    }

    // Empty when no instance is given, since displayName needs one.
    out.displayName = displayName(index, instance);
    return true;
}

std::vector<ParamInfo> Plugin::parameters(void* instance) const {
    std::vector<ParamInfo> list;
    const uint32_t count = parameterCount();
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ParamInfo info;
        parameter(i, info, instance);  // a missing record still keeps its index slot
        list.push_back(std::move(info));
    }
    return list;
}

int Plugin::findParameter(const std::string& name, void* instance) const {
    const uint32_t count = parameterCount();
    // Internal names are matched first over all parameters, then display names, which need an
    // instance; -1 when neither matches.
    for (uint32_t i = 0; i < count; ++i)
        if (answerText(call(ffgl::kGetParameterName, static_cast<uint64_t>(i))) == name)
            return static_cast<int>(i);
    if (instance)
        for (uint32_t i = 0; i < count; ++i)
            if (displayName(i, instance) == name) return static_cast<int>(i);
    return -1;
}

}  // namespace fxhost
