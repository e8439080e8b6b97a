// The renderer's frames on the GL side: a decoded frame (straight RGBA, 16 bits per
// channel, rows top to bottom) goes up as it is and is premultiplied and turned the GL way
// up in a shader into the plug-in's input texture; the plug-in's premultiplied result is
// made straight (or flattened over a colour) and turned back in a shader, and read back
// through two pixel buffer objects: the read of one frame is taken while the next draws.
// Needs a current GL context for every call; release() before the context goes.
#pragma once

#include <cstdint>
#include <string>

#include "abi/ffgl.h"
#include "media.h"

namespace fxrender {

class GpuFrames {
public:
    // Straight alpha out, or every pixel flattened over a colour (opaque out).
    enum class Output { Straight, Flattened };

    // `inWidth` x `inHeight` frames in, `outWidth` x `outHeight` frames read back.
    bool create(int inWidth, int inHeight, int outWidth, int outHeight, std::string& error);
    void release();

    // The matrix and range of 8-bit 4:2:0 frames coming in, and of those going out.
    void setInputColours(const ColourTags& colours);
    void setOutputColours(const ColourTags& colours);
    bool planarOut() const { return planesFbo_ != 0; }

    // Uploads one decoded frame (16-bit RGBA, or 8-bit YUV 4:2:0 planes converted to RGB
    // here) and premultiplies it into the input texture.
    bool upload(const RgbaFrame& frame, std::string& error);
    // The plug-in's input (RGBA16F, premultiplied, rows bottom to top).
    ffgl::TextureDescription input() const;
    uint32_t inputTexture() const { return inputTexture_; }

    // Converts the plug-in's result (the colour texture of its framebuffer) and starts its
    // read back. `background` is used when flattened (0..1 each).
    bool readBack(uint32_t resultTexture, Output output, const float background[3], std::string& error);
    // The same as 8-bit YUV 4:2:0 planes for the encoder, flattened over `background`
    // (even sizes only: planarOut()).
    bool readBackPlanar(uint32_t resultTexture, const float background[3], std::string& error);
    // The frame whose read back was started the call before last (or, with `last`, the
    // newest one); false when there is none waiting.
    bool takeReady(RgbaFrame& frame, bool last, std::string& error);

private:
    bool drawPass(uint32_t program, uint32_t source, uint32_t fbo, int width, int height);

    int inWidth_ = 0, inHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
    uint32_t rawTexture_ = 0;     // the decoded frame as it came (RGBA16)
    uint32_t inputTexture_ = 0;   // premultiplied (RGBA16F)
    uint32_t inputFbo_ = 0;
    uint32_t outputTexture_ = 0;  // straight or flattened (RGBA16)
    uint32_t outputFbo_ = 0;
    uint32_t premultiplyProgram_ = 0, straightProgram_ = 0, flattenProgram_ = 0;
    uint32_t fromYuvProgram_ = 0, planesProgram_ = 0;
    uint32_t planeTexture_[3] = {0, 0, 0};  // the decoded planes
    uint32_t outPlane_[4] = {0, 0, 0, 0};   // going out: luma's even and odd rows, U, V
    uint32_t planesFbo_ = 0;
    int block_ = 4;                         // pixels across of one fragment of the planes pass
    bool planarSlot_[2] = {false, false};   // what each pixel buffer holds
    uint32_t vao_ = 0;
    uint32_t sampler_ = 0;  // nearest, clamped
    uint32_t pbo_[2] = {0, 0};
    int pending_ = 0;  // read backs started and not yet taken (0..2)
    int next_ = 0;     // the buffer the next read back goes to
};

}  // namespace fxrender
