// Host side of the FreeFrame GL 2.x boundary: function codes, answer values and
// the structures a host hands to plugMain, laid out for 64-bit Linux (64-bit
// pointers, u32 numbers, natural alignment).
//
// Everything here is plain data so tests can build any structure they like,
// including malformed ones (null pointers, zero inputs, bad indices).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fxhost {
namespace ffgl {

// Answer values. Failure is the 32-bit all-ones value zero-extended to 64 bits.
constexpr uint64_t kSuccess = 0;
constexpr uint64_t kFail = 0xFFFFFFFFull;

// Function codes of plugMain.
enum class Code : uint32_t {
    PluginInfo = 0,
    Deinitialise = 2,
    ParameterCount = 4,
    ParameterName = 5,
    ParameterDefault = 6,
    ParameterDisplayText = 7,
    SetParameter = 8,
    GetParameter = 9,
    PluginCapability = 10,
    ExtendedInfo = 13,
    ParameterType = 15,
    InputStatus = 16,
    ProcessFrame = 17,
    CreateInstance = 18,
    DestroyInstance = 19,
    SetTime = 20,
    Connect = 21,
    Disconnect = 22,
    Resize = 23,
    ElementCount = 31,
    ParameterUsage = 32,
    ShortName = 33,
    Initialise = 34,
    ElementName = 35,
    ElementValue = 36,
    SetElementValue = 37,
    Beat = 38,
    HostIdentity = 39,
    SampleRate = 40,
    ParameterRange = 41,
    Thumbnail = 42,
    FileExtensionCount = 43,
    FileExtension = 44,
    ParameterVisibility = 45,
    ParameterEvents = 46,
    ElementSeparatorCount = 47,
    ElementSeparator = 48,
    EnableCapability = 49,
    ParameterGroup = 50,
    ParameterDisplayName = 51,
};

// Capability numbers for Code::PluginCapability / Code::EnableCapability.
enum class Capability : uint32_t {
    HostTime = 5,
    MinimumInputs = 10,
    MaximumInputs = 11,
    TopLeftOrientation = 16,
};

// Parameter type codes (Code::ParameterType).
enum class ParamType : uint32_t {
    Boolean = 0,
    Event = 1,
    Red = 2,
    Green = 3,
    Blue = 4,
    Standard = 10,
    Option = 11,
    Buffer = 12,
    Integer = 13,
    File = 14,
    Text = 100,
    Hue = 200,
    Saturation = 201,
    Brightness = 202,
    Alpha = 203,
};

// Plug-in type in the information block.
enum class PluginType : uint32_t { Effect = 0, Source = 1, Mixer = 2 };

// Parameter event bits (Code::ParameterEvents).
constexpr uint64_t kEventVisibility = 0x1;
constexpr uint64_t kEventDisplayName = 0x2;

// Answer of Code::PluginInfo (points into the plug-in).
struct PluginInfoBlock {
    uint32_t apiMajor;
    uint32_t apiMinor;
    char id[4];     // not NUL-terminated
    char name[16];  // NUL-terminated only if shorter than 16
    uint32_t type;
};

// Answer of Code::ExtendedInfo (points into the plug-in).
struct ExtendedInfoBlock {
    uint32_t versionMajor;
    uint32_t versionMinor;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedData;
};

// Codes 18 and 23.
struct Viewport {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// One input of a frame. Content (width, height) lives in the bottom-left corner
// of a texture of (hardwareWidth, hardwareHeight).
struct TextureInfo {
    uint32_t width;
    uint32_t height;
    uint32_t hardwareWidth;
    uint32_t hardwareHeight;
    uint32_t handle;  // GL texture name
};

// Code 17.
struct FrameInput {
    uint32_t inputCount;
    TextureInfo** inputs;  // array of inputCount pointers
    uint32_t hostFbo;      // framebuffer the plug-in must draw into
};

// Code 8. For text and file parameters value holds a pointer to NUL-terminated
// text; otherwise the float's bits in the low 32 bits.
struct SetValueRequest {
    uint32_t index;
    uint64_t value;
};

// Codes 35, 36, 44, 48.
struct ElementRequest {
    uint32_t index;
    uint32_t element;
};

// Code 37.
struct SetElementRequest {
    uint32_t index;
    uint32_t element;
    float value;
};

// Code 41: the plug-in fills min and max.
struct RangeAnswer {
    uint32_t index;
    float min;
    float max;
};

// Code 38.
struct BeatInfo {
    float bpm;
    float barPhase;
};

// Code 39.
struct HostIdentity {
    const char* name;
    const char* version;
};

// Codes 50 and 51. The plug-in copies at most bufferSize bytes and does not
// add a terminating NUL.
struct TextRequest {
    uint32_t index;
    char* buffer;
    uint32_t bufferSize;
};

// Code 46.
struct EventEntry {
    uint32_t index;
    uint64_t events;
};

struct EventList {
    uint32_t count;  // in: capacity of entries; out: number written
    EventEntry* entries;
};

// Code 42.
struct Thumbnail {
    uint32_t width;
    uint32_t height;
    void* pixels;  // width * height 32-bit pixels
};

// Layout checks: a mismatch here means the plug-in reads garbage.
static_assert(sizeof(void*) == 8, "host structures are laid out for 64-bit pointers");
static_assert(sizeof(PluginInfoBlock) == 32 && offsetof(PluginInfoBlock, id) == 8 &&
                  offsetof(PluginInfoBlock, name) == 12 && offsetof(PluginInfoBlock, type) == 28,
              "PluginInfoBlock layout");
static_assert(sizeof(ExtendedInfoBlock) == 40 && offsetof(ExtendedInfoBlock, description) == 8 &&
                  offsetof(ExtendedInfoBlock, about) == 16 &&
                  offsetof(ExtendedInfoBlock, extendedDataSize) == 24 &&
                  offsetof(ExtendedInfoBlock, extendedData) == 32,
              "ExtendedInfoBlock layout");
static_assert(sizeof(Viewport) == 16, "Viewport layout");
static_assert(sizeof(TextureInfo) == 20 && offsetof(TextureInfo, handle) == 16, "TextureInfo layout");
static_assert(sizeof(FrameInput) == 24 && offsetof(FrameInput, inputs) == 8 &&
                  offsetof(FrameInput, hostFbo) == 16,
              "FrameInput layout");
static_assert(sizeof(SetValueRequest) == 16 && offsetof(SetValueRequest, value) == 8,
              "SetValueRequest layout");
static_assert(sizeof(ElementRequest) == 8, "ElementRequest layout");
static_assert(sizeof(SetElementRequest) == 12 && offsetof(SetElementRequest, value) == 8,
              "SetElementRequest layout");
static_assert(sizeof(RangeAnswer) == 12 && offsetof(RangeAnswer, max) == 8, "RangeAnswer layout");
static_assert(sizeof(BeatInfo) == 8, "BeatInfo layout");
static_assert(sizeof(HostIdentity) == 16, "HostIdentity layout");
static_assert(sizeof(TextRequest) == 24 && offsetof(TextRequest, buffer) == 8 &&
                  offsetof(TextRequest, bufferSize) == 16,
              "TextRequest layout");
static_assert(sizeof(EventEntry) == 16 && offsetof(EventEntry, events) == 8, "EventEntry layout");
static_assert(sizeof(EventList) == 16 && offsetof(EventList, entries) == 8, "EventList layout");
static_assert(sizeof(Thumbnail) == 16 && offsetof(Thumbnail, pixels) == 8, "Thumbnail layout");

// Signatures of the two exports.
using PlugMainFn = uint64_t (*)(uint32_t code, uint64_t input, void* instance);
using LogCallbackFn = void (*)(const char* message);
using SetLogCallbackFn = void (*)(LogCallbackFn callback);

// Helpers for packing and unpacking 64-bit answers and inputs.
inline uint64_t floatBits(float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "float is 32 bits");
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float bitsToFloat(uint64_t answer) {
    uint32_t bits = static_cast<uint32_t>(answer & 0xFFFFFFFFull);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint64_t pointerBits(const void* pointer) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T>
inline T* bitsToPointer(uint64_t answer) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(answer));
}

}  // namespace ffgl
}  // namespace fxhost
