// What the parts of the effect element share: its state and the functions each part gives the
// class. One file a concern: element_properties.cpp (properties and action signals),
// element_instance.cpp (the plug-in instance in GStreamer's GL context), element_beat.cpp
// (time and beat from the buffers and upstream events), element_qos.cpp (QoS and latency),
// element_draw.cpp (a frame drawn through the plug-in); element.cpp makes the class of them.
#pragma once

#include <gst/gl/gl.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "beat.h"
#include "beat_follower.h"
#include "catalog.h"
#include "passes.h"

namespace qkgst::parts {

// What the element holds of one host parameter.
struct ParamValue {
    double number = 0.0;  // Option: the element index
    std::string text;
    bool dirty = true;    // not yet given to the instance
    bool fire = false;    // Event: fire on the next frame
};

// QoS and latency: the element's own time per frame, what it reported, and what the pipeline
// and the sink told it.
struct Timing {
    std::deque<GstClockTime> frameTimes;  // of the recent frames drawn
    GstClockTime latency = 0;             // the element's own, as it reports it
    gint64 latencyPostedAt = 0;  // monotonic microseconds
    gint64 latencyLowSince = 0;  // since when the estimate has been well below the latency
    // Whether upstream is live, the latency of the pipeline up to and with this element, and
    // the element's own part of it, as last answered downstream. A sink waits for the latency
    // only when upstream is live; a sink after a file shows each frame at its running time.
    bool live = false;
    GstClockTime pipelineLatency = GST_CLOCK_TIME_NONE, latencyAnswered = 0;
    gint64 lastDrawnAt = 0;  // monotonic microseconds of the last frame drawn
    // A sink downstream sends QoS events (it shows frames on time); its last proportion.
    bool sinkKeepsTime = false;
    double qosProportion = 1.0;
};

struct ElementState {
    // Guarded by the object lock: set by properties, action signals and events on any thread,
    // taken by the next frame on the GL thread.
    std::vector<ParamValue> values;  // host index order
    // The beat, counted along the stream's time by the streaming thread.
    BeatClock beat;
    // A qkbeatfollow element to follow (empty: none), and its beat at the buffer being filtered.
    std::string beatSource;
    // Tap tempo: the taps (in running time), and whether the tapped beat is followed (from the
    // second tap until bpm or beat-source is set). The last buffer's running and stream time
    // place a tap on the beat's timeline.
    fxrender::TapTempo taps;
    bool tapped = false;
    GstClockTime lastRunning = GST_CLOCK_TIME_NONE;
    double lastStream = 0.0;
    bool heard = false;
    double heardBpm = 0.0, heardPhase = 0.0;
    bool premultiplied = false;
    bool bypass = false;    // the input passes through; the plug-in is not called
    bool sameCaps = false;  // the output's caps are the input's: bypass hands the buffer on
    double hostTime = 0.0;  // seconds of running time of the buffer being filtered
    bool startAfresh = false;  // a flush (seek): the next frame gets a new instance
    Timing timing;

    // GL thread only.
    GstGLShader* copyShader = nullptr;  // bypass when the output differs from the input
    fxhost::Instance instance;
    Passes passes;
    int width = 0, height = 0;  // the instance's viewport
    int framesDrawn = 0;        // by this instance
};

struct Element {
    GstGLFilter parent;
    ElementState* state;
};

struct ElementClass {
    GstGLFilterClass parent;
    const EffectDescription* effect;
};

// GstGLFilter's class: the parent of every effect class.
extern GstGLFilterClass* gParentClass;

inline Element* asElement(gpointer object) { return reinterpret_cast<Element*>(object); }

inline const EffectDescription& effectOf(gpointer object) {
    return *reinterpret_cast<ElementClass*>(G_OBJECT_GET_CLASS(object))->effect;
}

// ---- properties (element_properties.cpp) ----
// Installs the element's own properties and one property or action signal per parameter,
// with the class's property handlers.
void installProperties(GObjectClass* klass, const EffectDescription& effect);
// The element's own property names.
std::set<std::string> ownPropertyNames();
// The element's own action signals (tap, nudge), which no parameter's may take.
std::set<std::string> ownSignalNames();
// Hands buffers on as they are while bypassed with the same caps in and out.
void updatePassthrough(GstBaseTransform* trans);

// ---- the plug-in instance (element_instance.cpp) ----
void postError(Element* self, GQuark domain, gint code, const std::string& message, const std::string& debug);
void destroyInstance(Element* self);
bool ensureInstance(Element* self, GstGLContext* context, int width, int height);
gboolean glStart(GstGLBaseFilter* base);
void glStop(GstGLBaseFilter* base);
gboolean glSetCaps(GstGLBaseFilter* base, GstCaps* incaps, GstCaps* outcaps);

// ---- time and beat (element_beat.cpp) ----
void beforeTransform(GstBaseTransform* trans, GstBuffer* buffer);
gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event);

// ---- QoS and latency (element_qos.cpp) ----
// Frames after an instance is made that the latency estimate leaves out (their programs are
// still being compiled).
constexpr int kLatencyWarmUp = 2;
gboolean srcEvent(GstBaseTransform* trans, GstEvent* event);
GstFlowReturn submitInputBuffer(GstBaseTransform* trans, gboolean discont, GstBuffer* input);
gboolean query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query);
void noteFrameTime(Element* self, GstClockTime spent);
// What the element learnt of the pipeline goes when it stops (object lock held).
void forgetPipeline(Timing& timing);

// ---- drawing (element_draw.cpp) ----
gboolean filterTexture(GstGLFilter* filter, GstGLMemory* input, GstGLMemory* output);

}  // namespace qkgst::parts
