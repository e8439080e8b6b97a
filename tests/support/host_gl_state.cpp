/*
 * Records and disturbs the GL state that a plug-in must leave as it found it.
 * GLStateRecord::capture() reads a fixed list of named values: switches, per-draw-buffer blend and
 * write mask, integer and float state, the 2D texture and sampler on each of 32 units, and, in a
 * compatibility context, the alpha test and colour clamps. differences() pairs two records by
 * position. HostileState makes its objects once in create(); apply() sets unusual state and binds
 * those objects, reset() restores GL defaults, and release() resets before deleting.
 */
#include "support/host_gl_state.h"

#include <cstdio>

namespace qktest {

namespace {

// Compatibility-profile names.
constexpr GLenum kAlphaTest = 0x0BC0, kAlphaTestFunc = 0x0BC1, kAlphaTestRef = 0x0BC2;
constexpr GLenum kClampVertexColour = 0x891A, kClampFragmentColour = 0x891B;

// A profile mask without the core bit counts as compatibility. Compatibility-only state is read
// and set only then, because a core context rejects those enums with a GL error.
bool compatibilityContext() {
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) == 0;
}

struct Named {
    GLenum name;
    const char* text;
};

// Pairs each enum with its own spelling, so reports name the state as the code writes it.
#define QK_NAMED(x) {x, #x}

const Named kSwitches[] = {
    QK_NAMED(GL_SCISSOR_TEST),          QK_NAMED(GL_DEPTH_TEST),          QK_NAMED(GL_STENCIL_TEST),
    QK_NAMED(GL_CULL_FACE),             QK_NAMED(GL_FRAMEBUFFER_SRGB),    QK_NAMED(GL_RASTERIZER_DISCARD),
    QK_NAMED(GL_COLOR_LOGIC_OP),        QK_NAMED(GL_SAMPLE_ALPHA_TO_COVERAGE), QK_NAMED(GL_SAMPLE_COVERAGE),
    QK_NAMED(GL_SAMPLE_MASK),           QK_NAMED(GL_POLYGON_OFFSET_FILL), QK_NAMED(GL_CLIP_DISTANCE0),
    QK_NAMED(GL_CLIP_DISTANCE1),        QK_NAMED(GL_DITHER),              QK_NAMED(GL_MULTISAMPLE),
    QK_NAMED(GL_PROGRAM_POINT_SIZE),    QK_NAMED(GL_PRIMITIVE_RESTART),   QK_NAMED(GL_DEPTH_CLAMP),
};

// Integer state, with the number of values each has.
struct NamedCount {
    GLenum name;
    const char* text;
    int count;
};

// count is how many of up to four values are kept: four for the viewport and scissor box, two for
// polygon mode.
const NamedCount kIntegers[] = {
    {GL_BLEND_SRC_RGB, "GL_BLEND_SRC_RGB", 1},
    {GL_BLEND_DST_RGB, "GL_BLEND_DST_RGB", 1},
    {GL_BLEND_SRC_ALPHA, "GL_BLEND_SRC_ALPHA", 1},
    {GL_BLEND_DST_ALPHA, "GL_BLEND_DST_ALPHA", 1},
    {GL_BLEND_EQUATION_RGB, "GL_BLEND_EQUATION_RGB", 1},
    {GL_BLEND_EQUATION_ALPHA, "GL_BLEND_EQUATION_ALPHA", 1},
    {GL_POLYGON_MODE, "GL_POLYGON_MODE", 2},
    {GL_CLAMP_READ_COLOR, "GL_CLAMP_READ_COLOR", 1},
    {GL_VIEWPORT, "GL_VIEWPORT", 4},
    {GL_SCISSOR_BOX, "GL_SCISSOR_BOX", 4},
    {GL_DRAW_FRAMEBUFFER_BINDING, "GL_DRAW_FRAMEBUFFER_BINDING", 1},
    {GL_READ_FRAMEBUFFER_BINDING, "GL_READ_FRAMEBUFFER_BINDING", 1},
    {GL_RENDERBUFFER_BINDING, "GL_RENDERBUFFER_BINDING", 1},
    {GL_CURRENT_PROGRAM, "GL_CURRENT_PROGRAM", 1},
    {GL_VERTEX_ARRAY_BINDING, "GL_VERTEX_ARRAY_BINDING", 1},
    {GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER_BINDING", 1},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, "GL_ELEMENT_ARRAY_BUFFER_BINDING", 1},
    {GL_UNIFORM_BUFFER_BINDING, "GL_UNIFORM_BUFFER_BINDING", 1},
    {GL_PIXEL_PACK_BUFFER_BINDING, "GL_PIXEL_PACK_BUFFER_BINDING", 1},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "GL_PIXEL_UNPACK_BUFFER_BINDING", 1},
    {GL_ACTIVE_TEXTURE, "GL_ACTIVE_TEXTURE", 1},
    {GL_DEPTH_FUNC, "GL_DEPTH_FUNC", 1},
    {GL_DEPTH_WRITEMASK, "GL_DEPTH_WRITEMASK", 1},
    {GL_STENCIL_FUNC, "GL_STENCIL_FUNC", 1},
    {GL_STENCIL_WRITEMASK, "GL_STENCIL_WRITEMASK", 1},
    {GL_CULL_FACE_MODE, "GL_CULL_FACE_MODE", 1},
    {GL_FRONT_FACE, "GL_FRONT_FACE", 1},
    {GL_LOGIC_OP_MODE, "GL_LOGIC_OP_MODE", 1},
    {GL_PACK_SWAP_BYTES, "GL_PACK_SWAP_BYTES", 1},
    {GL_PACK_LSB_FIRST, "GL_PACK_LSB_FIRST", 1},
    {GL_PACK_ROW_LENGTH, "GL_PACK_ROW_LENGTH", 1},
    {GL_PACK_IMAGE_HEIGHT, "GL_PACK_IMAGE_HEIGHT", 1},
    {GL_PACK_SKIP_ROWS, "GL_PACK_SKIP_ROWS", 1},
    {GL_PACK_SKIP_PIXELS, "GL_PACK_SKIP_PIXELS", 1},
    {GL_PACK_SKIP_IMAGES, "GL_PACK_SKIP_IMAGES", 1},
    {GL_PACK_ALIGNMENT, "GL_PACK_ALIGNMENT", 1},
    {GL_UNPACK_SWAP_BYTES, "GL_UNPACK_SWAP_BYTES", 1},
    {GL_UNPACK_LSB_FIRST, "GL_UNPACK_LSB_FIRST", 1},
    {GL_UNPACK_ROW_LENGTH, "GL_UNPACK_ROW_LENGTH", 1},
    {GL_UNPACK_IMAGE_HEIGHT, "GL_UNPACK_IMAGE_HEIGHT", 1},
    {GL_UNPACK_SKIP_ROWS, "GL_UNPACK_SKIP_ROWS", 1},
    {GL_UNPACK_SKIP_PIXELS, "GL_UNPACK_SKIP_PIXELS", 1},
    {GL_UNPACK_SKIP_IMAGES, "GL_UNPACK_SKIP_IMAGES", 1},
    {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 1},
};

const NamedCount kFloats[] = {
    {GL_COLOR_CLEAR_VALUE, "GL_COLOR_CLEAR_VALUE", 4},
    {GL_BLEND_COLOR, "GL_BLEND_COLOR", 4},
};

// Draw buffers 0 to 7, whose blend enable and colour write mask are read one index at a time.
constexpr int kDrawBuffers = 8;
constexpr int kUnits = 32;  // beyond every unit the plug-in binds: units it must not touch at all

// A pass-through vertex shader and a magenta fragment shader for the hostile program. Attribute
// location 0 matches the one the hostile vertex array enables.
const char* const kVertex =
    "#version 410 core\n"
    "layout(location = 0) in vec4 p;\n"
    "void main() { gl_Position = p; }\n";
const char* const kFragment =
    "#version 410 core\n"
    "out vec4 c;\n"
    "void main() { c = vec4(1.0, 0.0, 1.0, 1.0); }\n";

// Compile status is not read here; create() checks only the program's link status.
GLuint compile(GLenum type, const char* text) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

}  // namespace

GLStateRecord GLStateRecord::capture() {
    GLStateRecord r;
    // Entries are appended in a fixed order, which differences() relies on to pair them by index.
    auto add = [&r](const std::string& name, std::vector<double> values) {
        r.values_.emplace_back(name, std::move(values));
    };
    // glIsEnabled answers GL_TRUE or GL_FALSE, which is recorded as 1 or 0.
    for (const Named& s : kSwitches) add(s.text, {static_cast<double>(glIsEnabled(s.name))});
    for (GLuint i = 0; i < kDrawBuffers; ++i) {
        GLboolean mask[4] = {};
        glGetBooleani_v(GL_COLOR_WRITEMASK, i, mask);
        add("GL_BLEND[" + std::to_string(i) + "]", {static_cast<double>(glIsEnabledi(GL_BLEND, i))});
        add("GL_COLOR_WRITEMASK[" + std::to_string(i) + "]",
            {static_cast<double>(mask[0]), static_cast<double>(mask[1]), static_cast<double>(mask[2]),
             static_cast<double>(mask[3])});
    }
    for (const NamedCount& n : kIntegers) {
        // Every query fits four elements, but only the first count are kept: four for GL_VIEWPORT,
        // one for GL_CURRENT_PROGRAM.
        GLint v[4] = {};
        glGetIntegerv(n.name, v);
        add(n.text, std::vector<double>(v, v + n.count));
    }
    for (const NamedCount& n : kFloats) {
        GLfloat v[4] = {};
        glGetFloatv(n.name, v);
        add(n.text, std::vector<double>(v, v + n.count));
    }
    // The active unit is read before the loop switches units and is restored after it, so
    // capturing leaves GL_ACTIVE_TEXTURE as it was.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        GLint texture = 0, sampler = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        add("unit " + std::to_string(unit) + " GL_TEXTURE_BINDING_2D", {static_cast<double>(texture)});
        add("unit " + std::to_string(unit) + " GL_SAMPLER_BINDING", {static_cast<double>(sampler)});
    }
    glActiveTexture(static_cast<GLenum>(active));
    if (compatibilityContext()) {
        GLint func = 0, clampFragment = 0, clampVertex = 0;
        GLfloat ref = 0.0f;
        glGetIntegerv(kAlphaTestFunc, &func);
        glGetFloatv(kAlphaTestRef, &ref);
        glGetIntegerv(kClampFragmentColour, &clampFragment);
        glGetIntegerv(kClampVertexColour, &clampVertex);
        add("GL_ALPHA_TEST", {static_cast<double>(glIsEnabled(kAlphaTest))});
        // The alpha function and its reference value share one entry.
        add("GL_ALPHA_TEST_FUNC", {static_cast<double>(func), static_cast<double>(ref)});
        add("GL_CLAMP_FRAGMENT_COLOR", {static_cast<double>(clampFragment)});
        add("GL_CLAMP_VERTEX_COLOR", {static_cast<double>(clampVertex)});
    }
    return r;
}

std::string GLStateRecord::differences(const GLStateRecord& after) const {
    std::string report;
    // Entries are compared only up to the shorter record's length.
    for (size_t i = 0; i < values_.size() && i < after.values_.size(); ++i) {
        if (values_[i].second == after.values_[i].second) continue;
        auto text = [](const std::vector<double>& v) {
            std::string t;
            for (double x : v) {
                char number[32];
                // Numbers are printed with %g and separated by commas, so a viewport reads "1, 2,
                // 5, 4".
                std::snprintf(number, sizeof number, t.empty() ? "%g" : ", %g", x);
                t += number;
            }
            return t;
        };
        // One line per changed entry, for example "GL_VIEWPORT: 1, 2, 5, 4 -> 0, 0, 8, 8".
        report += values_[i].first + ": " + text(values_[i].second) + " -> " + text(after.values_[i].second) + "\n";
    }
    // A length mismatch is reported once, after the paired differences.
    if (values_.size() != after.values_.size()) report += "the records list different state\n";
    return report;
}

// Every object is made before any is checked. A zero name or a failed link makes create() return
// false with error_ set, and the objects already made are left for release().
bool HostileState::create() {
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    // Nearest filtering, mirrored T wrapping and an LOD bias of 4 all differ from GL's sampler
    // defaults.
    glSamplerParameterf(sampler_, GL_TEXTURE_LOD_BIAS, 4.0f);

    glGenBuffers(1, &packBuffer_);
    glGenBuffers(1, &unpackBuffer_);
    glGenBuffers(1, &arrayBuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
    // The buffer gets 16 bytes of storage, so the later binding names a buffer that has storage;
    // nothing is written to it.
    glBufferData(GL_PIXEL_PACK_BUFFER, 16, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    // One clip-space triangle, (-1,-1), (3,-1), (-1,3), which covers the whole square from -1 to
    // 1.
    const float triangle[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer_);
    glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Attribute 0 reads two tightly packed floats per vertex from arrayBuffer_, which is bound
    // when this call is made.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    // The vertex array is unbound before the array buffer, so the attribute setup stays recorded
    // in it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertex), fragment = compile(GL_FRAGMENT_SHADER, kFragment);
    program_ = glCreateProgram();
    glAttachShader(program_, vertex);
    glAttachShader(program_, fragment);
    glLinkProgram(program_);
    // Deleting shaders that are attached only flags them; they are freed with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);

    const unsigned char magenta[4] = {255, 0, 255, 255};
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // A single magenta texel, the same colour the program draws.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, magenta);
    glBindTexture(GL_TEXTURE_2D, 0);

    if (!sampler_ || !packBuffer_ || !unpackBuffer_ || !arrayBuffer_ || !vertexArray_ || !texture_ || !linked) {
        error_ = "the hostile host's GL objects could not be made";
        return false;
    }
    return true;
}

// With depth and stencil tests set to GL_NEVER, both faces culled and rasterizer discard on, a
// draw that does not reset this state produces no pixels at all.
void HostileState::apply() {
    glEnable(GL_SCISSOR_TEST);
    glScissor(1, 1, 2, 2);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ZERO, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_DST_ALPHA);
    glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    glBlendColor(0.3f, 0.2f, 0.1f, 0.5f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
    glDepthMask(GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_NEVER, 1, 0xFF);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glFrontFace(GL_CW);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Only green is writable.
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glEnable(GL_RASTERIZER_DISCARD);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_CLIP_DISTANCE0);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    // Clamping read colour to 0..1 would hide out-of-range float results in a read-back.
    glClampColor(GL_CLAMP_READ_COLOR, GL_TRUE);
    if (compatibilityContext()) {
        glEnable(kAlphaTest);
        glAlphaFunc(GL_NEVER, 1.0f);
        glClampColor(kClampFragmentColour, GL_TRUE);
    }

    // Every unit gets the magenta texture and the hostile sampler. glBindSampler takes the unit
    // index, not GL_TEXTURE0 + unit.
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture_);
        glBindSampler(static_cast<GLuint>(unit), sampler_);
    }
    // Leaves a unit other than 0 active, so a plug-in that assumes unit 0 binds to the wrong one.
    glActiveTexture(GL_TEXTURE5);

    const GLenum stores[] = {GL_UNPACK_SWAP_BYTES, GL_PACK_SWAP_BYTES};
    for (GLenum s : stores) glPixelStorei(s, GL_TRUE);
    // Pixel-store values that reshape transfers: with UNPACK_ROW_LENGTH 7, source rows are taken
    // as 7 pixels long, whatever the image width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 5);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
    // While a pixel buffer is bound, pixel-transfer pointers are read as offsets into it, and
    // these buffers hold only 16 bytes.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer_);
    glBindBuffer(GL_ARRAY_BUFFER, arrayBuffer_);
    glBindVertexArray(vertexArray_);
    // The program and vertex array stay bound, as a host's own drawing would leave them.
    glUseProgram(program_);
}

// Sets the same state to GL defaults, not to what it was before apply(); a test that needs the
// earlier state must capture and compare it.
void HostileState::reset() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_RASTERIZER_DISCARD);
    glDisable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_COPY);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_CLIP_DISTANCE0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClampColor(GL_CLAMP_READ_COLOR, GL_FIXED_ONLY);
    if (compatibilityContext()) {
        glDisable(kAlphaTest);
        glAlphaFunc(GL_ALWAYS, 0.0f);
        glClampColor(kClampFragmentColour, GL_FIXED_ONLY);
    }
    // Units are cleared from the highest down, which leaves unit 0 active at the end.
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
    const GLenum stores[] = {GL_UNPACK_SWAP_BYTES, GL_PACK_SWAP_BYTES, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS,
                             GL_UNPACK_SKIP_ROWS, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS};
    for (GLenum s : stores) glPixelStorei(s, 0);
    // The alignment default is 4, unlike the other stores, whose default is 0.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
}

void HostileState::release() {
    // reset() runs first, so the context is left at default state as well as without the hostile
    // objects.
    reset();
    glDeleteSamplers(1, &sampler_);
    glDeleteBuffers(1, &packBuffer_);
    glDeleteBuffers(1, &unpackBuffer_);
    glDeleteBuffers(1, &arrayBuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteProgram(program_);
    glDeleteTextures(1, &texture_);
    // Names are zeroed, and glDelete* ignores name 0, so a second release() deletes nothing.
    sampler_ = packBuffer_ = unpackBuffer_ = arrayBuffer_ = vertexArray_ = program_ = texture_ = 0;
}

}  // namespace qktest
