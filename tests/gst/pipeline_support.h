// Running GStreamer pipelines in the test process and collecting the frames that reach
// their appsinks, as straight RGBA pictures with the rows top to bottom.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"

namespace gsttest {

using fxtest::Picture;

struct PipelineRun {
    std::map<std::string, std::vector<Picture>> frames;  // per appsink name, in order
    std::string error;  // the first error on the bus ("" when none): message and details
    // Per appsink name: the buffers it dropped late (its stats; a sink drops only with qos=true
    // and a max-lateness).
    std::map<std::string, guint64> droppedLate;
};

// Called on the streaming thread for every buffer that reaches the sink pad of the element
// named "fx", with its index (from 0) and the element, before the element sees the buffer.
using BeforeFrame = std::function<void(GstElement* fx, int index)>;

// A flushing seek while playing: once `afterFrames` frames reached the first appsink, the
// pipeline jumps to `position` seconds of its stream and plays `frames` frames from there
// (the source needs no num-buffers: the seek's stop ends the stream).
struct SeekWhilePlaying {
    int afterFrames = -1;  // -1: none
    double position = 0.0;
    int frames = 0;
    double rate = 30.0;  // the source's frames per second
};

// Runs `description` (gst-launch syntax) to the end of the stream or the first error and
// collects the frames of the appsinks named in `sinks` (give them caps with format=RGBA).
// With `seekTo` >= 0 the pipeline starts from that many seconds of its stream.
PipelineRun runPipeline(const std::string& description, const std::vector<std::string>& sinks,
                        const BeforeFrame& beforeFrame = {}, double seekTo = -1.0,
                        const SeekWhilePlaying& seek = {});

// The element's class property; null when it has none.
GParamSpec* findProperty(const char* factory, const char* property);

}  // namespace gsttest
