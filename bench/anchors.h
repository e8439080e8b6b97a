// What a frame of the plug-in is measured against, in the same process and GL context:
//   copy         one filtered read per pixel into the framebuffer: the floor of any pass;
//   hand streak  a 24-tap radial streak in one short shader, bright taps weighing more: what a
//                user could write in an afternoon.
// And the moving figure every row renders: a round subject with an alpha matte over a
// transparent field, so that every stage of the pipeline has work.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fxhost/fxhost.h>

namespace qkbench {

inline const char* const kAnchorVS =
    "#version 410 core\n"
    "layout(location = 0) in vec2 p;\n"
    "out vec2 uv;\n"
    "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";

inline const char* const kCopyFS =
    "#version 410 core\n"
    "in vec2 uv; out vec4 c; uniform sampler2D t;\n"
    "void main() { c = texture(t, uv); }\n";

inline const char* const kHandStreakFS =
    "#version 410 core\n"
    "in vec2 uv; out vec4 c; uniform sampler2D t;\n"
    "void main() {\n"
    "  vec2 d = uv - vec2(0.5); vec3 acc = vec3(0.0); float w = 0.0;\n"
    "  for (int i = 0; i < 24; ++i) {\n"
    "    float k = float(i) / 23.0;\n"
    "    vec3 s = texture(t, vec2(0.5) + d * (1.0 - 0.6 * k)).rgb;\n"
    "    float wt = mix(1.0, smoothstep(0.45, 0.75, dot(s, vec3(0.299, 0.587, 0.114))), k) * (1.0 - 0.6 * k);\n"
    "    acc += s * wt; w += wt;\n"
    "  }\n"
    "  vec4 s0 = texture(t, uv);\n"
    "  c = vec4(max(s0.rgb, acc / w * 1.1), s0.a);\n"
    "}\n";

// One full-screen pass of a fixed fragment shader reading one texture.
class AnchorPass {
public:
    bool create(const char* fragment) {
        program_ = glCreateProgram();
        const GLuint vs = compile(GL_VERTEX_SHADER, kAnchorVS), fs = compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        const float quad[12] = {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return linked != 0;
    }
    void draw(GLuint texture, fxhost::Framebuffer& fb) const {
        fb.bind();
        glUseProgram(program_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
        glUseProgram(0);
    }
    void release() {
        glDeleteProgram(program_);
        glDeleteBuffers(1, &vbo_);
        glDeleteVertexArrays(1, &vao_);
        program_ = vao_ = vbo_ = 0;
    }

private:
    static GLuint compile(GLenum type, const char* text) {
        const GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    }
    GLuint program_ = 0, vao_ = 0, vbo_ = 0;
};

// The moving figure: a soft disc a quarter of the height in radius, checkered red, green and a
// horizontal blue ramp, premultiplied, over a transparent field. `centreX` in pixels.
class Figure {
public:
    void resize(int w, int h) {
        w_ = w;
        h_ = h;
        pixels_.assign(static_cast<size_t>(w) * h * 4, 0);
    }
    const uint8_t* paint(float centreX) {
        const float cy = h_ * 0.5f, r = h_ * 0.25f;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                uint8_t* p = &pixels_[(static_cast<size_t>(y) * w_ + x) * 4];
                const float d = std::hypot(x - centreX, y - cy) / r;
                const float a = std::clamp(1.5f - d, 0.0f, 1.0f);
                p[0] = static_cast<uint8_t>(a * (128 + 127 * ((x / 16 + y / 16) & 1)));
                p[1] = static_cast<uint8_t>(a * 180);
                p[2] = static_cast<uint8_t>(a * (x * 255 / w_));
                p[3] = static_cast<uint8_t>(a * 255);
            }
        return pixels_.data();
    }

private:
    int w_ = 0, h_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace qkbench
