// Does a program's first draw in another context of the same share group, made on another
// thread, spare the drawing context its first-draw cost? Software rasterisers (llvmpipe) and
// many GPU drivers compile code for a program and its draw state at the program's first draw;
// if that code were shared between the contexts of one share group, a worker thread could pay
// it outside the host's frames.
//
//   shared_warm_probe [W H]
//
// For each of a few programs (new texts, so no driver cache holds them) the program is
// compiled and linked in context A, then drawn once with the same target format and texture
// state, either nowhere (alone), into another target of A (same context), or into a target of
// context B (shared with A, current on a worker thread, then glFinish); then the first and the
// second draw in A are timed. Run it with the driver's shader cache off
// (MESA_SHADER_CACHE_DISABLE=true). "first - second" in A is the first-draw cost left to A.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

EGLDisplay display = EGL_NO_DISPLAY;

EGLContext makeContext(EGLContext share) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
}

GLuint compile(GLenum type, const std::string& text) {
    const GLuint shader = glCreateShader(type);
    const char* p = text.c_str();
    glShaderSource(shader, 1, &p, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2000];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "shared_warm_probe: a probe shader did not compile: %s\n", log);
        std::exit(1);
    }
    return shader;
}

// A fragment program about as long as a framework pass, made new by `salt`.
GLuint makeProgram(int salt) {
    const std::string vertex =
        "#version 410 core\nout vec2 uv;\nvoid main() { vec2 p = vec2((gl_VertexID & 1) * 2, (gl_VertexID >> 1) * 2);"
        " uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";
    const std::string fragment =
        "#version 410 core\nin vec2 uv;\nout vec4 colour;\nuniform sampler2D a;\nuniform sampler2D b;\n"
        "void main() {\n  vec4 s = vec4(0.0);\n  for (int i = 0; i < 8; i++) {\n"
        "    vec2 o = vec2(float(i) * 0.01, sin(float(i) + " + std::to_string(salt) + ".0));\n"
        "    s += texture(a, uv + o) * cos(s.x) + texture(b, uv - o).zyxw;\n  }\n"
        "  s.rgb = pow(abs(s.rgb), vec3(1.3));\n  s.g += smoothstep(0.1, 0.9, s.r) * atan(s.b, s.g + 1.0);\n"
        "  colour = s / 8.0;\n}\n";
    const GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program);
    return program;
}

// A colour target and two small textures (names of the context that makes them).
struct Target {
    GLuint framebuffer = 0, colour = 0, a = 0, b = 0, vao = 0;
    int w = 0, h = 0;
    void make(int width, int height) {
        w = width;
        h = height;
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        for (GLuint* t : {&a, &b}) {
            glGenTextures(1, t);
            glBindTexture(GL_TEXTURE_2D, *t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
        glGenVertexArrays(1, &vao);
    }
    // One draw of the whole target, finished; its wall time.
    double draw(GLuint program) {
        const double start = nowMs();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, w, h);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, a);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, b);
        glUniform1i(glGetUniformLocation(program, "a"), 0);
        glUniform1i(glGetUniformLocation(program, "b"), 1);
        glBindVertexArray(vao);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        return nowMs() - start;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int w = argc > 2 ? std::atoi(argv[1]) : 1280, h = argc > 2 ? std::atoi(argv[2]) : 720;
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display = getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) {
        std::fprintf(stderr, "shared_warm_probe: no EGL surfaceless display (install libegl-mesa0)\n");
        return 1;
    }
    const EGLContext a = makeContext(EGL_NO_CONTEXT);
    if (a == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, a)) {
        std::fprintf(stderr, "shared_warm_probe: no 4.1 core context\n");
        return 1;
    }
    const EGLContext b = makeContext(a);
    if (b == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "shared_warm_probe: the driver makes no context shared with the first\n");
        return 1;
    }
    std::printf("%s, %dx%d\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)), w, h);
    Target mainTarget, otherTarget, workerTarget;
    mainTarget.make(w, h);
    otherTarget.make(w, h);
    mainTarget.draw(makeProgram(0));  // the context's own first-use costs, out of the rows

    constexpr int kPrograms = 3;
    const char* const modes[] = {"alone", "same context, another target", "shared context, worker thread"};
    int salt = 1;
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<double> warm, first, second;
        for (int k = 0; k < kPrograms; ++k) {
            const GLuint program = makeProgram(salt++);
            glFinish();
            double warming = 0.0;
            if (mode == 1) warming = otherTarget.draw(program);
            if (mode == 2) {
                std::thread worker([&] {
                    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, b);
                    if (!workerTarget.vao) workerTarget.make(w, h);
                    warming = workerTarget.draw(program);
                    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
                });
                worker.join();
            }
            warm.push_back(warming);
            first.push_back(mainTarget.draw(program));
            second.push_back(mainTarget.draw(program));
        }
        std::printf("%-32s warming draw %7.1f ms | in A: first %7.1f ms, second %7.1f ms, first - second %7.1f ms\n",
                    modes[mode], median(warm), median(first), median(second), median(first) - median(second));
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, b);
    eglDestroyContext(display, a);
    eglTerminate(display);
    return 0;
}
