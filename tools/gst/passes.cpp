/*
 * Converts frames between the element's GL textures and two RGBA16F render targets, using one
 * fragment program per mode. Mode 0 only turns the rows over, mode 1 also premultiplies colour by
 * alpha, and mode 2 divides alpha back out. create builds the programs and an empty vertex array
 * on a context that every later call uses; resize then sizes input_ and output_. For each frame,
 * prepareInput draws the incoming texture into input_, bindOutput hands output_ over cleared, and
 * deliverOutput draws output_ into the caller's framebuffer.
 */
#include "passes.h"

#include <gst/gl/gstglfuncs.h>

#include <vector>

namespace qkgst {
namespace {

// One triangle over the whole target: corners (-1,-1), (3,-1), (-1,3).
const char kVertex[] = R"(#version 410 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The source and target have the same size: every pixel takes its texel of the turned-over
// row, untouched by filtering. Alpha is limited to 0..1 and colour divided only above 0, as
// fxrender converts its output.
const char kFragment[] = R"(
uniform sampler2D picture;
uniform int lastRow;
out vec4 color;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(picture, ivec2(p.x, lastRow - p.y), 0);
#if MODE == 1
    c.rgb *= c.a;
#elif MODE == 2
    c.a = clamp(c.a, 0.0, 1.0);
    c.rgb = c.a > 0.0 ? clamp(c.rgb / c.a, 0.0, 1.0) : vec3(0.0);
#endif
    color = c;
}
)";

// The reported length counts the terminating zero and is 0 when there is no log. The buffer always
// holds at least one zero, so an empty log gives an empty string.
std::string shaderLog(const GstGLFuncs* gl, GLuint shader) {
    GLint length = 0;
    gl->GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(static_cast<size_t>(length > 1 ? length : 1), '\0');
    gl->GetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

std::string programLog(const GstGLFuncs* gl, GLuint program) {
    GLint length = 0;
    gl->GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> text(static_cast<size_t>(length > 1 ? length : 1), '\0');
    gl->GetProgramInfoLog(program, static_cast<GLsizei>(text.size()), nullptr, text.data());
    return text.data();
}

// Returns the compiled shader, or 0 with `error` naming the stage and holding the compiler's log;
// a failed shader is deleted. Any stage other than vertex is labelled fragment.
GLuint compile(const GstGLFuncs* gl, GLenum stage, const std::string& source, std::string& error) {
    GLuint shader = gl->CreateShader(stage);
    const char* text = source.c_str();
    gl->ShaderSource(shader, 1, &text, nullptr);
    gl->CompileShader(shader);
    GLint ok = GL_FALSE;
    gl->GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + shaderLog(gl, shader);
        gl->DeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link(const GstGLFuncs* gl, int mode, std::string& error) {
    // GLSL needs the version directive first, so MODE is defined after it and kFragment, which has
    // none, follows. Mode 2 gives "#version 410 core", then "#define MODE 2", then the body.
    const std::string fragment = "#version 410 core\n#define MODE " + std::to_string(mode) + "\n" + kFragment;
    GLuint vs = compile(gl, GL_VERTEX_SHADER, kVertex, error);
    if (!vs) return 0;
    GLuint fs = compile(gl, GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        gl->DeleteShader(vs);
        return 0;
    }
    GLuint program = gl->CreateProgram();
    gl->AttachShader(program, vs);
    gl->AttachShader(program, fs);
    gl->LinkProgram(program);
    // Deleting a shader that is attached to a program only flags it; it is freed together with the
    // program, so the linked program stays whole.
    gl->DeleteShader(vs);
    gl->DeleteShader(fs);
    GLint ok = GL_FALSE;
    gl->GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        error = "program: " + programLog(gl, program);
        gl->DeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace

bool Passes::create(GstGLContext* context, std::string& error) {
    release();
    const GstGLFuncs* gl = context->gl_vtable;
    for (int mode = 0; mode < kProgramCount; ++mode) {
        programs_[mode] = link(gl, mode, error);
        if (!programs_[mode]) {
            error = "cannot build the element's conversion programs: " + error;
            // release does nothing without a context, so context_ is set first so that it deletes
            // the programs already linked in this loop.
            context_ = context;
            release();
            return false;
        }
        pictureLocation_[mode] = gl->GetUniformLocation(programs_[mode], "picture");
        lastRowLocation_[mode] = gl->GetUniformLocation(programs_[mode], "lastRow");
    }
    // A core profile draws only with a vertex array bound. This one has no attributes, because the
    // vertex shader builds its corners from gl_VertexID.
    gl->GenVertexArrays(1, &vertexArray_);
    context_ = context;
    return true;
}

void Passes::release() {
    if (!context_) return;
    const GstGLFuncs* gl = context_->gl_vtable;
    releaseTarget(input_);
    releaseTarget(output_);
    for (GLuint& program : programs_) {
        if (program) gl->DeleteProgram(program);
        program = 0;
    }
    if (vertexArray_) gl->DeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
    context_ = nullptr;
}

bool Passes::makeTarget(Target& target, int width, int height, std::string& error) {
    // A target that already has this size is kept, so calling resize again with the same sizes
    // costs only this check.
    if (target.texture && target.width == width && target.height == height) return true;
    releaseTarget(target);
    const GstGLFuncs* gl = context_->gl_vtable;
    // The texture and framebuffer bindings in place before the target is built are read here and
    // bound again afterwards, so the new target is not left bound.
    GLint boundTexture = 0, boundFbo = 0;
    gl->GetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    gl->GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &boundFbo);

    gl->GenTextures(1, &target.texture);
    gl->BindTexture(GL_TEXTURE_2D, target.texture);
    gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->GenFramebuffers(1, &target.fbo);
    gl->BindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    const GLenum status = gl->CheckFramebufferStatus(GL_FRAMEBUFFER);

    gl->BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    gl->BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(boundFbo));
    target.width = width;
    target.height = height;
    // On an incomplete framebuffer the target is released again, so the next call builds it anew.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%04X", status);
        error = "cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                " RGBA16F framebuffer (status " + text + ")";
        releaseTarget(target);
        return false;
    }
    return true;
}

void Passes::releaseTarget(Target& target) {
    if (context_) {
        const GstGLFuncs* gl = context_->gl_vtable;
        if (target.fbo) gl->DeleteFramebuffers(1, &target.fbo);
        if (target.texture) gl->DeleteTextures(1, &target.texture);
    }
    target = Target{};
}

bool Passes::resize(int inWidth, int inHeight, int outWidth, int outHeight, std::string& error) {
    // The output target is made only if the input target was made; `error` then describes
    // whichever one failed.
    return makeTarget(input_, inWidth, inHeight, error) && makeTarget(output_, outWidth, outHeight, error);
}

void Passes::draw(Program program, GLuint texture, int lastRow, GLuint fbo, int width, int height) {
    const GstGLFuncs* gl = context_->gl_vtable;
    gl->BindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->Viewport(0, 0, width, height);
    // Blending, scissor and depth test are off, so the triangle writes every pixel of the viewport
    // with the program's colour unchanged.
    gl->Disable(GL_BLEND);
    gl->Disable(GL_SCISSOR_TEST);
    gl->Disable(GL_DEPTH_TEST);
    gl->UseProgram(programs_[program]);
    gl->Uniform1i(pictureLocation_[program], 0);
    // Each output row y reads input row lastRow - y: for a height of 4, lastRow is 3, so row 0
    // takes row 3 and row 3 takes row 0.
    gl->Uniform1i(lastRowLocation_[program], lastRow);
    gl->ActiveTexture(GL_TEXTURE0);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->BindVertexArray(vertexArray_);
    gl->DrawArrays(GL_TRIANGLES, 0, 3);
    // The vertex array, texture and program are unbound afterwards, but the target framebuffer and
    // the viewport stay as set.
    gl->BindVertexArray(0);
    gl->BindTexture(GL_TEXTURE_2D, 0);
    gl->UseProgram(0);
}

void Passes::prepareInput(GLuint texture, int height, bool premultiplied) {
    // Rows are counted from the given height, while the pixels drawn follow input_'s size, so the
    // texture is expected to match input_.
    draw(premultiplied ? kTurn : kPremultiply, texture, height - 1, input_.fbo, input_.width, input_.height);
}

void Passes::bindOutput() {
    const GstGLFuncs* gl = context_->gl_vtable;
    gl->BindFramebuffer(GL_FRAMEBUFFER, output_.fbo);
    gl->Viewport(0, 0, output_.width, output_.height);
    gl->ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // The target is cleared to transparent black and left bound, so whatever is drawn next lands
    // in output_ over nothing.
    gl->Clear(GL_COLOR_BUFFER_BIT);
}

void Passes::deliverOutput(GLuint fbo, bool premultiplied) {
    // Turning the rows over a second time puts the output back in the orientation the input
    // arrived in.
    draw(premultiplied ? kTurn : kUnpremultiply, output_.texture, output_.height - 1, fbo, output_.width,
         output_.height);
}

}  // namespace qkgst
