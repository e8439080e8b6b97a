// The element's own GL work around the plug-in, on GStreamer's GL thread through its
// function table: two float targets (the plug-in's input and output) and the passes that
// fill and empty them.
//
// GStreamer keeps the first line of a frame in row 0 of its textures, which GL counts from
// the bottom; a FreeFrame plug-in is handed upright pictures (uv origin at the bottom left).
// So the way in turns the rows over and premultiplies the straight RGBA of GStreamer, and
// the way out divides by alpha again and turns the rows back. With `premultiplied` the
// video already is premultiplied and only the rows are turned.
#pragma once

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>

#include <string>

namespace qkgst {

struct Target {
    GLuint texture = 0, fbo = 0;
    int width = 0, height = 0;
};

class Passes {
public:
    // Compiles the three programs; false with a message on failure.
    bool create(GstGLContext* context, std::string& error);
    // Deletes every GL object; safe to repeat.
    void release();
    bool valid() const { return context_ != nullptr; }

    // Makes the plug-in's input target at the input size and its output target at the
    // output size (RGBA16F); kept when the sizes do not change.
    bool resize(int inWidth, int inHeight, int outWidth, int outHeight, std::string& error);

    // GStreamer's input texture (its content `height` lines high) into the input target.
    void prepareInput(GLuint texture, int height, bool premultiplied);
    // Binds the output target with a viewport over it, cleared to transparent black.
    void bindOutput();
    // The output target into `fbo` (GStreamer's framebuffer around its output texture).
    void deliverOutput(GLuint fbo, bool premultiplied);

    const Target& input() const { return input_; }
    const Target& output() const { return output_; }

private:
    enum Program { kTurn, kPremultiply, kUnpremultiply, kProgramCount };

    bool makeTarget(Target& target, int width, int height, std::string& error);
    void releaseTarget(Target& target);
    void draw(Program program, GLuint texture, int lastRow, GLuint fbo, int width, int height);

    GstGLContext* context_ = nullptr;
    GLuint programs_[kProgramCount] = {0, 0, 0};
    GLint pictureLocation_[kProgramCount] = {-1, -1, -1};
    GLint lastRowLocation_[kProgramCount] = {-1, -1, -1};
    GLuint vertexArray_ = 0;
    Target input_, output_;
};

}  // namespace qkgst
