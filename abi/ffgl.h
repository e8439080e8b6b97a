// FreeFrame GL 2.x boundary: function codes, answer values, parameter type codes and the
// structures the host passes through plugMain (64-bit pointers, 32-bit numbers, natural
// alignment).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ffgl {

using FFResult = uint64_t;

constexpr FFResult FF_SUCCESS = 0;
constexpr FFResult FF_FAIL = 0xFFFFFFFFull;

// Function codes of plugMain.
enum Code : uint32_t {
    kGetInfo = 0,
    kDeinitialise = 2,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kGetExtendedInfo = 13,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumElements = 31,
    kGetParameterUsage = 32,
    kGetShortName = 33,
    kInitialise = 34,
    kGetElementName = 35,
    kGetElementDefault = 36,
    kSetElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetNumFileExtensions = 43,
    kGetFileExtension = 44,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kGetNumElementSeparators = 47,
    kGetElementSeparator = 48,
    kEnablePluginCap = 49,
    kGetParameterGroup = 50,
    kGetParameterDisplayName = 51,
};

// Capability numbers answered by code 10.
enum Capability : uint32_t {
    kCapSetTime = 5,
    kCapMinInputs = 10,
    kCapMaxInputs = 11,
    kCapTopLeftTextureOrientation = 16,
};

// Parameter type codes.
enum ParamType : uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeRed = 2,
    kTypeGreen = 3,
    kTypeBlue = 4,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeBuffer = 12,
    kTypeInteger = 13,
    kTypeFile = 14,
    kTypeText = 100,
    kTypeHue = 200,
    kTypeSaturation = 201,
    kTypeBrightness = 202,
    kTypeAlpha = 203,
};

// Plug-in type in the information block.
enum PluginType : uint32_t {
    kPluginEffect = 0,
    kPluginSource = 1,
    kPluginMixer = 2,
};

enum EventBits : uint64_t {
    kEventVisibility = 0x1,
    kEventDisplayName = 0x2,
};

// Answer of code 0 (points into the plug-in).
struct PluginInfoBlock {
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char uniqueId[4];  // not NUL-terminated
    char name[16];     // NUL-terminated only if shorter than 16
    uint32_t type;     // PluginType
};

// Answer of code 13 (points into the plug-in).
struct PluginExtendedInfoBlock {
    uint32_t pluginMajorVersion;
    uint32_t pluginMinorVersion;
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

// One input of a frame: content of (width, height) in the bottom-left corner of a texture of
// (hardwareWidth, hardwareHeight).
struct TextureDescription {
    uint32_t width;
    uint32_t height;
    uint32_t hardwareWidth;
    uint32_t hardwareHeight;
    uint32_t handle;  // GL texture name
};

// Code 17.
struct FrameInput {
    uint32_t inputTextureCount;
    TextureDescription** inputTextures;  // inputTextureCount pointers
    uint32_t hostFramebuffer;            // the framebuffer the plug-in draws into
};

// Code 8.
struct SetValueRequest {
    uint32_t index;
    uint64_t value;  // float bits in the low 32 bits, or a pointer to NUL-terminated text
};

// Code 37. Codes 35, 36, 44 and 48 read only the first two fields: a host may pass just
// those (ElementQuery).
struct ElementRequest {
    uint32_t parameterIndex;
    uint32_t elementIndex;
    float value;  // set form only
};

struct ElementQuery {
    uint32_t parameterIndex;
    uint32_t elementIndex;
};

// Code 41: the plug-in fills minimum and maximum.
struct RangeAnswer {
    uint32_t index;
    float minimum;
    float maximum;
};

// Code 38.
struct Beat {
    float bpm;
    float barPhase;
};

// Code 39.
struct HostIdentity {
    const char* name;
    const char* version;
};

// Codes 50 and 51: the plug-in copies at most size bytes and adds no terminating NUL.
struct TextRequest {
    uint32_t index;
    char* buffer;
    uint32_t size;
};

// Code 46.
struct EventEntry {
    uint32_t index;
    uint64_t bits;
};

struct EventList {
    uint32_t count;  // in: capacity of entries; out: number written
    EventEntry* entries;
};

// Code 42.
struct Thumbnail {
    uint32_t width;
    uint32_t height;
    uint32_t* pixels;  // width * height 32-bit pixels
};

// Layout checks: every field where the host reads or writes it. A mismatch means the two
// sides read each other's bytes as something else.
#define FFGL_FIELD_AT(Structure, field, offset) \
    static_assert(offsetof(Structure, field) == (offset), #Structure "::" #field " at byte " #offset)

static_assert(sizeof(void*) == 8, "host structures are laid out for 64-bit pointers");

static_assert(sizeof(PluginInfoBlock) == 32, "plug-in information block size");
FFGL_FIELD_AT(PluginInfoBlock, apiMajorVersion, 0);
FFGL_FIELD_AT(PluginInfoBlock, apiMinorVersion, 4);
FFGL_FIELD_AT(PluginInfoBlock, uniqueId, 8);
FFGL_FIELD_AT(PluginInfoBlock, name, 12);
FFGL_FIELD_AT(PluginInfoBlock, type, 28);

static_assert(sizeof(PluginExtendedInfoBlock) == 40, "extended information block size");
FFGL_FIELD_AT(PluginExtendedInfoBlock, pluginMajorVersion, 0);
FFGL_FIELD_AT(PluginExtendedInfoBlock, pluginMinorVersion, 4);
FFGL_FIELD_AT(PluginExtendedInfoBlock, description, 8);
FFGL_FIELD_AT(PluginExtendedInfoBlock, about, 16);
FFGL_FIELD_AT(PluginExtendedInfoBlock, extendedDataSize, 24);
FFGL_FIELD_AT(PluginExtendedInfoBlock, extendedData, 32);

static_assert(sizeof(Viewport) == 16, "viewport size");
FFGL_FIELD_AT(Viewport, x, 0);
FFGL_FIELD_AT(Viewport, y, 4);
FFGL_FIELD_AT(Viewport, width, 8);
FFGL_FIELD_AT(Viewport, height, 12);

static_assert(sizeof(TextureDescription) == 20, "texture description size");
FFGL_FIELD_AT(TextureDescription, width, 0);
FFGL_FIELD_AT(TextureDescription, height, 4);
FFGL_FIELD_AT(TextureDescription, hardwareWidth, 8);
FFGL_FIELD_AT(TextureDescription, hardwareHeight, 12);
FFGL_FIELD_AT(TextureDescription, handle, 16);

static_assert(sizeof(FrameInput) == 24, "frame input size");
FFGL_FIELD_AT(FrameInput, inputTextureCount, 0);
FFGL_FIELD_AT(FrameInput, inputTextures, 8);
FFGL_FIELD_AT(FrameInput, hostFramebuffer, 16);

static_assert(sizeof(SetValueRequest) == 16, "set-value request size");
FFGL_FIELD_AT(SetValueRequest, index, 0);
FFGL_FIELD_AT(SetValueRequest, value, 8);

static_assert(sizeof(ElementRequest) == 12, "element request size (set form)");
FFGL_FIELD_AT(ElementRequest, parameterIndex, 0);
FFGL_FIELD_AT(ElementRequest, elementIndex, 4);
FFGL_FIELD_AT(ElementRequest, value, 8);

static_assert(sizeof(ElementQuery) == 8, "element request size (query form)");
FFGL_FIELD_AT(ElementQuery, parameterIndex, 0);
FFGL_FIELD_AT(ElementQuery, elementIndex, 4);

static_assert(sizeof(RangeAnswer) == 12, "range answer size");
FFGL_FIELD_AT(RangeAnswer, index, 0);
FFGL_FIELD_AT(RangeAnswer, minimum, 4);
FFGL_FIELD_AT(RangeAnswer, maximum, 8);

static_assert(sizeof(Beat) == 8, "beat size");
FFGL_FIELD_AT(Beat, bpm, 0);
FFGL_FIELD_AT(Beat, barPhase, 4);

static_assert(sizeof(HostIdentity) == 16, "host identity size");
FFGL_FIELD_AT(HostIdentity, name, 0);
FFGL_FIELD_AT(HostIdentity, version, 8);

static_assert(sizeof(TextRequest) == 24, "text request size");
FFGL_FIELD_AT(TextRequest, index, 0);
FFGL_FIELD_AT(TextRequest, buffer, 8);
FFGL_FIELD_AT(TextRequest, size, 16);

static_assert(sizeof(EventEntry) == 16, "event entry size");
FFGL_FIELD_AT(EventEntry, index, 0);
FFGL_FIELD_AT(EventEntry, bits, 8);

static_assert(sizeof(EventList) == 16, "event list size");
FFGL_FIELD_AT(EventList, count, 0);
FFGL_FIELD_AT(EventList, entries, 8);

static_assert(sizeof(Thumbnail) == 16, "thumbnail size");
FFGL_FIELD_AT(Thumbnail, width, 0);
FFGL_FIELD_AT(Thumbnail, height, 4);
FFGL_FIELD_AT(Thumbnail, pixels, 8);

#undef FFGL_FIELD_AT

// The two exports of a plug-in library.
using PlugMainFn = FFResult (*)(uint32_t functionCode, uint64_t input, void* instance);
using LogCallbackFn = void (*)(const char* message);
using SetLogCallbackFn = void (*)(LogCallbackFn callback);

// Packing and unpacking plugMain's 64-bit inputs and answers: a float's bits in the low 32
// bits, or a pointer.
inline uint32_t floatBits(float f) {
    uint32_t u;
    static_assert(sizeof u == sizeof f, "float width");
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}

inline float bitsFloat(uint64_t value) {
    const uint32_t u = static_cast<uint32_t>(value & 0xFFFFFFFFull);
    float f;
    __builtin_memcpy(&f, &u, sizeof f);
    return f;
}

inline uint64_t pointerBits(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

template <typename T>
inline T* bitsToPointer(uint64_t value) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

}  // namespace ffgl
