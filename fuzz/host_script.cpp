#include "host_script.h"

#include <GL/glew.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fxhost/fxhost.h>

#include "support/bad_textures.h"
#include "support/checked_instance.h"

extern "C" uint64_t plugMain(uint32_t code, uint64_t input, void* instance);

namespace qkfuzz {
namespace {


using ffgl::FF_FAIL;
constexpr size_t kMaxLive = 4;          // instances alive at once within one input
constexpr int kMaxFrames = 3;           // frames drawn within one input (failed ones are cheap)
constexpr uint32_t kMaxClaimedSide = 256;  // texture sizes a host claims (the stab ring follows them)

[[noreturn]] void breach(const std::string& what) {
    std::fprintf(stderr, "host check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// ---- reading the script ------------------------------------------------------------------------

class Script {
public:
    Script(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool done() const { return n_ == 0; }
    uint8_t byte() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    uint64_t u64() { return u32() | (static_cast<uint64_t>(u32()) << 32); }

    float f32() {
        static const float table[] = {
            0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.25f, 0.999f, 2.0f, 3.0f, 10.0f, 120.0f, -120.0f, 4096.0f,
            1e-40f /* denormal */, FLT_MIN, FLT_MAX, -FLT_MAX, 1e30f, -1e30f,
            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
            std::numeric_limits<float>::signaling_NaN(), 0.05f, 0.9f, 7.25f, 11.0f};
        const uint8_t sel = byte();
        if (sel < std::size(table)) return table[sel];
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    double f64() {
        static const double table[] = {
            0.0, -0.0, 1.0, 1.0 / 60.0, 0.5, -1.0, 3.0, 4096.0, 1e9, 9007199254740992.0, DBL_MIN,
            5e-324 /* denormal */, DBL_MAX, -DBL_MAX, 1e300, -1e300, std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN()};
        const uint8_t sel = byte();
        if (sel < std::size(table)) return table[sel];
        if (sel < 128) return 1.0 + (sel - std::size(table)) / 60.0;  // a run of ordinary frame times
        const uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A side of a viewport or picture: 0, 1x1 sizes up to extreme ones, or raw.
    uint32_t side() {
        static const uint32_t table[] = {1, 2, 3, 4, 7, 8, 16, 17, 31, 64, 0, 100, 255, 256, 4000, 4096, 16384,
                                         16385, 65535, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        const uint8_t sel = byte();
        if (sel < std::size(table)) return table[sel];
        if (sel < 200) return sel;
        return u32();
    }
    // An index of a parameter, element or input: small ones, the first missing ones, or raw.
    uint32_t index() {
        const uint8_t sel = byte();
        if (sel < 64) return sel;
        if (sel < 80) return 0xFFFFFFFFu - (sel - 64);
        if (sel < 96) return 0x80000000u + (sel - 80);
        return u32();
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// ---- structures against a guard page ------------------------------------------------------------

// Pages that each end at an inaccessible page. A structure is placed so that its last byte is
// the last byte before the guard: a read or write past it faults at once.
class GuardedSlots {
public:
    bool create(int slots) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, page_ * 2 * static_cast<size_t>(slots), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        base_ = static_cast<uint8_t*>(p);
        slots_ = slots;
        for (int i = 0; i < slots; ++i)
            if (mprotect(base_ + page_ * (2 * static_cast<size_t>(i) + 1), page_, PROT_NONE) != 0) return false;
        return true;
    }
    void restart() { next_ = 0; }
    // n bytes copied to the end of the next free page; null when the call has used them all.
    void* place(const void* data, size_t n) {
        if (next_ >= slots_ || n > page_) return nullptr;
        uint8_t* end = base_ + page_ * (2 * static_cast<size_t>(next_) + 1);
        ++next_;
        std::memset(end - page_, 0xA5, page_);  // leftovers of earlier calls look like nothing valid
        uint8_t* at = end - n;
        if (n) std::memcpy(at, data, n);
        return at;
    }
    template <typename T>
    T* place(const T& value) {
        return static_cast<T*>(place(&value, sizeof value));
    }
    // The first byte of a guard page: a zero-length array that ends where it starts.
    void* guardStart() const { return base_ + page_; }

private:
    uint8_t* base_ = nullptr;
    size_t page_ = 4096;
    int slots_ = 0;
    int next_ = 0;
};

// ---- the host ----------------------------------------------------------------------------------

enum class IdKind { Live, Stale, Foreign, Null };

struct PickedId {
    void* id;
    IdKind kind;
};

struct Host {
    fxhost::GLContext context;
    GuardedSlots slots;
    fxhost::Plugin plugin;  // the plug-in linked into this program
    qktest::CheckedInstance anchor;
    std::vector<void*> live;
    std::vector<void*> stale;  // destroyed in this input
    std::vector<void*> foreign;
    std::vector<fxhost::Texture> textures;
    qktest::BadTextures bad;
    std::vector<GLuint> badTextures;  // 0, never made, deleted, a 3D texture
    std::vector<fxhost::Framebuffer> outputs;  // RGBA32F, so that a NaN shows
    int frames = 0;
    uint32_t paramCount = 0;
    bool trace = false;  // QK_FUZZ_TRACE set: every call and its answer on standard error
};

Host* gHost = nullptr;
alignas(64) unsigned char gZeros[256] = {};

bool isTextType(uint64_t type) {
    return type == static_cast<uint32_t>(ffgl::kTypeText) || type == static_cast<uint32_t>(ffgl::kTypeFile);
}

// Codes that act on the instance they are given, and what they answer for an id that is none.
bool usesInstance(uint32_t code, uint64_t& failure) {
    failure = FF_FAIL;
    switch (code) {
    case 7: case 8: case 9: case 16: case 17: case 19: case 20: case 21: case 22: case 23:
    case 31: case 36: case 37: case 38: case 39: case 40: case 45: case 46: case 51:
        return true;
    case 35:
        failure = 0;
        return true;
    default:
        return false;
    }
}

// The codes that read the instance's records when given one and the prototype's otherwise.
bool readsGivenRecords(uint32_t code) { return code == 31 || code == 35 || code == 36 || code == 45; }

bool inTable(uint32_t code) {
    switch (code) {
    case 1: case 3: case 11: case 12: case 14:
        return false;
    default:
        return code <= 51 && !(code >= 24 && code <= 30);
    }
}

PickedId pickId(Host& h, uint8_t sel) {
    const size_t k = sel >> 2;
    switch (sel & 3) {
    case 0:
        if (!h.live.empty()) return {h.live[k % h.live.size()], IdKind::Live};
        return {nullptr, IdKind::Null};
    case 1:
        if (!h.stale.empty()) return {h.stale[k % h.stale.size()], IdKind::Stale};
        [[fallthrough]];
    case 2:
        return {h.foreign[k % h.foreign.size()], IdKind::Foreign};
    default:
        return {nullptr, IdKind::Null};
    }
}

// The stored viewport sets the analysis fields' height: 480 x max(1, h) / max(1, w) rows, up to
// the context's limit. Every field row costs frame time on a software renderer (a 1 x 1 viewport
// gives 480 rows, 16 x 4000 the limit, seconds per frame), and no code path depends on the
// number of rows: here the height is cut so that the fields keep at most 32 rows (a width below
// 15 then comes with height 0), so that frames stay cheap. The torture tests draw the tall ones.
ffgl::Viewport storedViewport(Script& s) {
    ffgl::Viewport v{};
    const uint8_t offsets = s.byte();
    v.x = (offsets & 1) ? s.side() : 0;
    v.y = (offsets & 2) ? s.side() : 0;
    v.width = s.side();
    v.height = s.side();
    const uint64_t rowsAllowed = static_cast<uint64_t>(v.width) * 32 / 480;
    if (v.height > rowsAllowed) v.height = static_cast<uint32_t>(rowsAllowed);
    if (v.height == 0 && v.width < 15) v.width = 15;
    return v;
}

uint64_t viewportInput(Host& h, Script& s) {
    const ffgl::Viewport v = storedViewport(s);
    if (s.byte() % 8 == 0) return 0;
    return ffgl::pointerBits(h.slots.place(v));
}

// A NUL-terminated text (from the script, any bytes but NUL) that ends against the guard.
const char* text(Host& h, Script& s) {
    const uint8_t n = s.byte() % 40;
    std::string t;
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t c = s.byte();
        t.push_back(c ? static_cast<char>(c) : '?');
    }
    return static_cast<const char*>(h.slots.place(t.c_str(), t.size() + 1));
}

// The input of code 17: framebuffer and viewport bound by the host, then the frame structure.
uint64_t frameInput(Host& h, Script& s, GLuint& boundFbo, bool& floatOutput) {
    const uint8_t fbSel = s.byte();
    const size_t choices = h.outputs.size() + 2;
    const size_t pick = fbSel % choices;
    floatOutput = pick < h.outputs.size();
    boundFbo = floatOutput ? h.outputs[pick].fbo() : (pick == h.outputs.size() ? h.bad.incompleteFramebuffer() : 0);
    glBindFramebuffer(GL_FRAMEBUFFER, boundFbo);
    const int fw = floatOutput ? static_cast<int>(h.outputs[pick].width()) : 8;
    const int fh = floatOutput ? static_cast<int>(h.outputs[pick].height()) : 8;
    static const int viewports[][4] = {{0, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 2, 2}, {0, 0, 256, 1}, {0, 0, 1, 256},
                                       {0, 0, 64, 64}, {-3, -2, 8, 8}, {0, 0, 200, 3}};
    const uint8_t vpSel = s.byte();
    if (vpSel < std::size(viewports) * 4 && vpSel % 4 != 0) {
        const int* v = viewports[vpSel / 4];
        glViewport(v[0], v[1], v[2], v[3]);
    } else {
        glViewport(0, 0, fw, fh);
    }

    const uint8_t countSel = s.byte();
    static const uint32_t counts[] = {1, 1, 1, 0, 2, 3, 0xFFFFFFFFu, 1};
    const uint32_t count = counts[countSel % std::size(counts)];
    const bool nullArray = (countSel >> 3) % 8 == 1;
    const bool nullEntry = (countSel >> 3) % 8 == 2;
    const bool nullFrame = (countSel >> 3) % 8 == 3;

    // The first texture: one of the host's, honest or lying about its sizes, or a bad name.
    const uint8_t texSel = s.byte();
    ffgl::TextureDescription info{};
    const size_t texChoices = h.textures.size() + h.badTextures.size() + 1;
    const size_t t = texSel % texChoices;
    if (t < h.textures.size()) {
        info = h.textures[t].info();
    } else if (t < h.textures.size() + h.badTextures.size()) {
        info = {16, 9, 16, 9, h.badTextures[t - h.textures.size()]};
    } else {
        info = floatOutput ? h.outputs[pick].info() : h.textures[0].info();  // the output itself
    }
    const uint8_t lie = s.byte();
    if (lie & 1) info.width = std::min(s.side(), kMaxClaimedSide * 2);
    if (lie & 2) info.height = std::min(s.side(), kMaxClaimedSide * 2);
    if (lie & 4) info.hardwareWidth = std::min(s.side(), kMaxClaimedSide);
    if (lie & 8) info.hardwareHeight = std::min(s.side(), kMaxClaimedSide);

    if (nullFrame) return 0;
    ffgl::TextureDescription* entries[3] = {nullptr, nullptr, nullptr};
    const size_t placed = count == 0 ? 0 : std::min<uint32_t>(count, 3);
    for (size_t i = 0; i < placed; ++i) {
        ffgl::TextureDescription e = info;
        if (i > 0) e = h.textures[(t + i) % h.textures.size()].info();
        entries[i] = (i == 0 && nullEntry) ? nullptr : h.slots.place(e);
    }
    ffgl::FrameInput frame{};
    frame.inputTextureCount = count;
    frame.hostFramebuffer = boundFbo;
    if (nullArray)
        frame.inputTextures = nullptr;
    else if (placed == 0)
        frame.inputTextures = static_cast<ffgl::TextureDescription**>(h.slots.guardStart());
    else
        frame.inputTextures = static_cast<ffgl::TextureDescription**>(h.slots.place(entries, placed * sizeof(ffgl::TextureDescription*)));
    return ffgl::pointerBits(h.slots.place(frame));
}

// Every finite value in the host's framebuffer after a frame that drew.
void checkOutput(const Host& h, GLuint fbo) {
    for (const auto& out : h.outputs) {
        if (out.fbo() != fbo) continue;
        for (float v : out.readFloat())
            if (!std::isfinite(v)) breach("a frame left a non-finite value in the host's framebuffer");
    }
}

// What a host hands over with each code: a number, or null, or the code's structure (with any
// pointers inside it null or to memory of exactly the size it claims).
uint64_t buildInput(Host& h, Script& s, uint32_t code) {
    const bool null = s.byte() % 8 == 0;
    switch (code) {
    case 18:
    case 23:
        return viewportInput(h, s);
    case 8: {
        ffgl::SetValueRequest r{};
        r.index = s.index();
        const uint64_t type = plugMain(15, r.index, nullptr);
        if (isTextType(type))
            r.value = (s.byte() & 1) ? ffgl::pointerBits(text(h, s)) : 0;
        else
            r.value = ffgl::floatBits(s.f32()) | (static_cast<uint64_t>(s.byte()) << 32);  // junk above the float
        return null ? 0 : ffgl::pointerBits(h.slots.place(r));
    }
    case 20: {
        const double t = s.f64();
        return null ? 0 : ffgl::pointerBits(h.slots.place(t));
    }
    case 35: case 36: case 44: case 48: {
        const ffgl::ElementQuery r{s.index(), s.index()};
        return null ? 0 : ffgl::pointerBits(h.slots.place(r));
    }
    case 37: {
        const ffgl::ElementRequest r{s.index(), s.index(), s.f32()};
        return null ? 0 : ffgl::pointerBits(h.slots.place(r));
    }
    case 38: {
        const ffgl::Beat b{s.f32(), s.f32()};
        return null ? 0 : ffgl::pointerBits(h.slots.place(b));
    }
    case 39: {
        const uint8_t which = s.byte();
        ffgl::HostIdentity hi{(which & 1) ? text(h, s) : nullptr, (which & 2) ? text(h, s) : nullptr};
        return null ? 0 : ffgl::pointerBits(h.slots.place(hi));
    }
    case 41: {
        const ffgl::RangeAnswer r{s.index(), 0.0f, 0.0f};
        return null ? 0 : ffgl::pointerBits(h.slots.place(r));
    }
    case 42: {
        const uint8_t side = s.byte() % 4;
        ffgl::Thumbnail t{side, side, nullptr};
        if (side) t.pixels = static_cast<uint32_t*>(h.slots.place(gZeros, static_cast<size_t>(side) * side * 4));
        return null ? 0 : ffgl::pointerBits(h.slots.place(t));
    }
    case 46: {
        const uint32_t capacity = s.byte() % 5;
        ffgl::EventList list{capacity, nullptr};
        if (s.byte() & 1) {
            const ffgl::EventEntry blank[4] = {};
            list.entries = capacity ? static_cast<ffgl::EventEntry*>(h.slots.place(blank, capacity * sizeof(ffgl::EventEntry)))
                                    : static_cast<ffgl::EventEntry*>(h.slots.guardStart());
        }
        return null ? 0 : ffgl::pointerBits(h.slots.place(list));
    }
    case 50:
    case 51: {
        static const uint32_t sizes[] = {0, 1, 2, 3, 5, 8, 16, 100};
        const uint32_t size = sizes[s.byte() % std::size(sizes)];
        ffgl::TextRequest r{s.index(), nullptr, size};
        if (s.byte() % 4 != 0) r.buffer = static_cast<char*>(h.slots.place(gZeros, size));
        return null ? 0 : ffgl::pointerBits(h.slots.place(r));
    }
    default:
        // Numbers (indices, capabilities, sample rates) or the input of a code outside the
        // table, which reads nothing.
        return (s.byte() & 1) ? s.u64() : s.index();
    }
}

// Calls plugMain and checks what a host can check afterwards.
uint64_t call(Host& h, uint32_t code, uint64_t input, const PickedId& id, const char* what) {
    if (code == 17 && h.frames >= kMaxFrames) return FF_FAIL;  // drawn frames are the expensive part
    if (code == 18 && h.live.size() >= kMaxLive) return FF_FAIL;
    const auto start = std::chrono::steady_clock::now();
    // The host's check after every call: its GL state as it set it, no GL error.
    const uint64_t answer = qktest::keepsHostState(std::string(what) + " (code " + std::to_string(code) + ")",
                                                   [&] { return plugMain(code, input, id.id); });
    if (h.trace) {
        static const char* const kinds[] = {"live", "destroyed", "foreign", "null"};
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%-8s code %-10u %-9s id %p -> 0x%llx (%.1f ms)\n", what, code,
                     kinds[static_cast<int>(id.kind)], id.id, static_cast<unsigned long long>(answer), ms);
    }

    if (code == 17 && answer == ffgl::FF_SUCCESS) ++h.frames;
    uint64_t failure = FF_FAIL;
    if (!inTable(code) && answer != FF_FAIL) breach("code " + std::to_string(code) + " is outside the table but answered");
    // Null asks the prototype in the codes that read the records of the instance given, if any.
    const bool noInstance = id.kind == IdKind::Stale || id.kind == IdKind::Foreign ||
                            (id.kind == IdKind::Null && !readsGivenRecords(code));
    if (usesInstance(code, failure) && noInstance && answer != failure)
        breach(std::string(what) + " (code " + std::to_string(code) + ") for an id that is no live instance answered " +
               std::to_string(answer));
    if (code == 18 && answer != FF_FAIL && answer != 0) {
        // The allocator may hand out the address of an instance destroyed earlier: that id is
        // live again.
        void* made = ffgl::bitsToPointer<void>(answer);
        h.live.push_back(made);
        for (size_t i = 0; i < h.stale.size(); ++i)
            if (h.stale[i] == made) h.stale.erase(h.stale.begin() + static_cast<std::ptrdiff_t>(i--));
    }
    if (code == 19 && id.kind == IdKind::Live) {
        if (answer != ffgl::FF_SUCCESS) breach("destroying a live instance failed");
        for (size_t i = 0; i < h.live.size(); ++i)
            if (h.live[i] == id.id) {
                h.live.erase(h.live.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        h.stale.push_back(id.id);
    }
    return answer;
}

void runCall(Host& h, Script& s) {
    const uint8_t codeSel = s.byte();
    static const uint32_t beyond[] = {52, 64, 100, 255, 256, 1000, 65536, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu,
                                      0xFFFFFFFFu};
    uint32_t code;
    if (codeSel < 64)
        code = codeSel;
    else if (codeSel < 64 + std::size(beyond))
        code = beyond[codeSel - 64];
    else
        code = s.u32();
    const PickedId id = pickId(h, s.byte());
    h.slots.restart();
    if (code == 17) {
        GLuint fbo = 0;
        bool floatOutput = false;
        const uint64_t input = frameInput(h, s, fbo, floatOutput);
        if (call(h, code, input, id, "call") == ffgl::FF_SUCCESS && floatOutput) checkOutput(h, fbo);
        return;
    }
    const uint64_t input = buildInput(h, s, code);
    call(h, code, input, id, "call");
}

void runFrame(Host& h, Script& s) {
    const PickedId id = pickId(h, s.byte());
    h.slots.restart();
    GLuint fbo = 0;
    bool floatOutput = false;
    const uint64_t input = frameInput(h, s, fbo, floatOutput);
    if (call(h, 17, input, id, "frame") == ffgl::FF_SUCCESS && floatOutput) checkOutput(h, fbo);
}

void runOne(Host& h, Script& s) {
    switch (s.byte() % 8) {
    case 0:
        runCall(h, s);
        break;
    case 1:
        runFrame(h, s);
        break;
    case 2: {
        h.slots.restart();
        const uint64_t input = viewportInput(h, s);
        call(h, 18, input, {nullptr, IdKind::Null}, "create");
        break;
    }
    case 3: {
        const PickedId id = pickId(h, s.byte());
        call(h, 19, 0, id, "destroy");
        break;
    }
    case 4: {
        const PickedId id = pickId(h, s.byte());
        h.slots.restart();
        const double t = s.f64();
        call(h, 20, ffgl::pointerBits(h.slots.place(t)), id, "time");
        break;
    }
    case 5: {
        const PickedId id = pickId(h, s.byte());
        h.slots.restart();
        const ffgl::Beat b{s.f32(), s.f32()};
        call(h, 38, ffgl::pointerBits(h.slots.place(b)), id, "beat");
        break;
    }
    case 6: {
        const PickedId id = pickId(h, s.byte());
        h.slots.restart();
        ffgl::SetValueRequest r{};
        r.index = h.paramCount ? s.byte() % (h.paramCount + 2) : s.index();
        r.value = ffgl::floatBits(s.f32());
        if (isTextType(plugMain(15, r.index, nullptr))) r.value = ffgl::pointerBits(text(h, s));
        call(h, 8, ffgl::pointerBits(h.slots.place(r)), id, "param");
        break;
    }
    default: {
        const PickedId id = pickId(h, s.byte());
        h.slots.restart();
        const uint64_t input = viewportInput(h, s);
        call(h, 23, input, id, "resize");
        break;
    }
    }
}

bool makeHostObjects(Host& h) {
    struct T {
        uint32_t w, h, hw, hh;
        fxhost::PixelFormat format;
    };
    const T textures[] = {{1, 1, 1, 1, fxhost::PixelFormat::RGBA8},      {3, 2, 4, 4, fxhost::PixelFormat::RGBA8},
                          {16, 9, 32, 16, fxhost::PixelFormat::RGBA8},   {64, 16, 64, 16, fxhost::PixelFormat::RGBA32F},
                          {1, 64, 1, 64, fxhost::PixelFormat::RGBA16F},  {200, 2, 256, 2, fxhost::PixelFormat::RGBA8}};
    for (const T& t : textures) {
        fxhost::Texture tex;
        if (!tex.create(t.w, t.h, t.hw, t.hh, t.format)) return false;
        std::vector<float> px(static_cast<size_t>(t.w) * t.h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            const float a = static_cast<float>((i / 4) % 7) / 6.0f;  // alpha from 0 to 1: soft edges
            px[i] = a * 0.9f;
            px[i + 1] = a * static_cast<float>((i / 4) % 3) / 2.0f;
            px[i + 2] = a * 0.3f;
            px[i + 3] = a;
        }
        if (!tex.upload(px.data())) return false;
        h.textures.push_back(std::move(tex));
    }
    if (!h.bad.create()) return false;
    for (const auto& t : h.bad.textures()) h.badTextures.push_back(t.name);

    const uint32_t outputs[][2] = {{1, 1}, {3, 2}, {16, 9}, {64, 16}, {2, 64}};
    for (const auto& o : outputs) {
        fxhost::Framebuffer fb;
        if (!fb.create(o[0], o[1], fxhost::PixelFormat::RGBA32F)) return false;
        h.outputs.push_back(std::move(fb));
    }
    h.foreign = {gZeros,
                 ffgl::bitsToPointer<void>(plugMain(0, 0, nullptr)),
                 ffgl::bitsToPointer<void>(plugMain(13, 0, nullptr)),
                 &h,
                 h.slots.guardStart(),
                 reinterpret_cast<void*>(uintptr_t{1}),
                 reinterpret_cast<void*>(~uintptr_t{0} - 15)};
    return glGetError() == GL_NO_ERROR;
}

// The instance that lives for the whole process, so that the shared programs stay compiled
// between inputs; with warmUp it draws every material, stage and format combination once.
bool makeAnchor(Host& h, bool warmUp) {
    if (!h.plugin.link(plugMain, "the linked plug-in") || !h.anchor.create(h.plugin, 64, 16)) return false;
    h.paramCount = static_cast<uint32_t>(plugMain(4, 0, nullptr));
    const auto setByName = [&](const char* name, float value) { h.anchor.set(name, value); };
    const auto draw = [&](size_t texture, size_t output) { return h.anchor.draw(h.textures[texture], h.outputs[output]); };
    if (!warmUp) return true;
    // The software renderer compiles a variant of a program for every combination of texture
    // and target formats it meets, which takes seconds, minutes while the machine is busy:
    // every combination the scripts can reach is met here once.
    setByName("Scope", 1.0f);
    setByName("Motion_Mode", 1.0f);
    setByName("Debris", 1.0f);
    for (int material = 0; material < 12; ++material) {
        setByName("Material", static_cast<float>(material));
        for (int scale : {0, 3}) {
            setByName("Render_Scale", static_cast<float>(scale));
            if (!draw(3, 3)) return false;
        }
    }
    for (float debris : {0.0f, 1.0f})
        for (float scale : {0.0f, 3.0f}) {
            setByName("Debris", debris);
            setByName("Render_Scale", scale);
            for (size_t t = 0; t < h.textures.size(); ++t)
                for (size_t o = 0; o < h.outputs.size(); ++o)
                    if (!draw(t, o)) return false;
        }
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

bool setUp(bool warmUp) {
    if (gHost) return true;
    auto* h = new Host;
    if (!h->context.create(false)) {
        std::fprintf(stderr, "no GL context: %s\n", h->context.error().c_str());
        return false;
    }
    if (!h->slots.create(16)) {
        std::fprintf(stderr, "cannot map the guarded pages\n");
        return false;
    }
    if (!makeHostObjects(*h) || !makeAnchor(*h, warmUp)) {
        std::fprintf(stderr, "cannot set up the host's textures, framebuffers and first instance\n");
        return false;
    }
    h->trace = std::getenv("QK_FUZZ_TRACE") != nullptr;
    gHost = h;
    return true;
}

void run(const uint8_t* data, size_t size) {
    Host& h = *gHost;
    h.live.clear();
    h.stale.clear();
    h.frames = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 8, 8);
    Script s(data, size);
    while (!s.done()) runOne(h, s);
    // The host closes every instance it made.
    while (!h.live.empty()) call(h, 19, 0, {h.live.back(), IdKind::Live}, "teardown");
}

}  // namespace qkfuzz
