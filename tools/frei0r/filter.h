// One frei0r instance: a plug-in instance of the frame size the host gave, its parameter values,
// and the GL objects a frame goes through in the filter's context:
//
//   host frame (straight RGBA8, top line first)
//     -> upload buffer -> frame texture (RGBA8)
//     -> premultiply pass (and rows turned bottom-first) -> plug-in input (RGBA16F)
//     -> the plug-in -> plug-in output (RGBA16F, premultiplied)
//     -> unpremultiply pass (and rows turned top-first) -> result (RGBA8)
//     -> read-back buffer -> host frame
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <fxhost/core.h>
#include <hostparams/host_params.h>

#include "bridge.h"

namespace qkfrei0r {

class Filter {
public:
    Filter(Bridge& bridge, unsigned width, unsigned height);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // frei0r's parameter calls: `param` points at a double (numbers, bools) or a char* (strings).
    void setParam(const void* param, int index);
    void getParam(void* param, int index);

    // One frame: `time` in seconds (not a time: the frames are counted at "Frame Rate"). A
    // frame the filter cannot draw is the input, unchanged.
    void update(double time, const uint32_t* in, uint32_t* out);

    bool drawing() const { return drawing_; }

private:
    bool makeObjects();
    void releaseObjects();
    bool draw(double time, const uint32_t* in, uint32_t* out);
    void passThrough(const uint32_t* in, uint32_t* out) const;

    Bridge& bridge_;
    const unsigned width_, height_;
    std::mutex mutex_;  // one instance's calls, from whichever thread
    hostparams::ParamState params_;
    std::vector<std::string> strings_;  // what getParam hands out for string parameters
    double frameRate_ = kDefaultFrameRate;
    std::string frameRateText_ = "30";
    long frames_ = 0;                   // frames updated so far
    bool drawing_ = false;              // made in the filter's context and drawable

    // A texture of the frame's size with immutable storage (nothing uploaded to make it) and,
    // for those drawn into, its framebuffer.
    struct Target {
        unsigned texture = 0, framebuffer = 0;
        bool make(unsigned width, unsigned height, unsigned internalFormat, bool drawn);
        void release();
    };

    fxhost::Instance instance_;
    unsigned uploadBuffer_ = 0, readBuffer_ = 0;
    Target frame_;   // the host's frame as it came (RGBA8)
    Target input_;   // the plug-in's input (RGBA16F, premultiplied)
    Target output_;  // what the plug-in drew (RGBA16F, premultiplied)
    Target result_;  // the host's frame as it goes back (RGBA8)
};

}  // namespace qkfrei0r
