#include "element.h"

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "beat_follow.h"
#include "names.h"
#include "passes.h"
#include "texts.h"

namespace qkgst {

GST_DEBUG_CATEGORY(ffgl_debug);
#define GST_CAT_DEFAULT ::qkgst::ffgl_debug

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

constexpr double kDefaultBpm = 120.0;
constexpr double kMinBpm = 1.0, kMaxBpm = 1000.0;
constexpr double kMaxBeatOffset = 64.0;

// Frame times the latency estimate looks back over, and frames after an instance is made
// that it leaves out (their programs are still being compiled).
constexpr size_t kLatencyWindow = 16;
constexpr int kLatencyWarmUp = 2;

enum : guint { kPropBpm = 1, kPropPremultiplied, kPropBeatOffset, kPropBeatSource, kPropFirstParam };

const GParamFlags kPropertyFlags = static_cast<GParamFlags>(
    G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE | GST_PARAM_MUTABLE_PLAYING);

// What the element holds of one host parameter.
struct ParamValue {
    double number = 0.0;  // Option: the element index
    std::string text;
    bool dirty = true;    // not yet given to the instance
    bool fire = false;    // Event: fire on the next frame
};

struct ElementState {
    // Guarded by the object lock: set by properties and action signals on any thread, taken
    // by the next frame on the GL thread.
    std::vector<ParamValue> values;  // host index order
    double bpm = kDefaultBpm;
    bool bpmSet = false;    // bpm was given: upstream tempo tags do not change it
    double tagBpm = 0.0;    // the tempo of the last upstream tag that had one (0: none)
    double beatOffset = 0.0;
    std::string beatSource;  // the name of a qkbeatfollow element to follow (empty: none)
    bool premultiplied = false;
    double hostTime = 0.0;  // seconds of running time of the buffer being filtered

    // The beat, counted along the stream's time at the tempo of each moment, so a change
    // of tempo bends the count instead of jumping it. Kept by the streaming thread.
    double beats = 0.0;                              // at beatStreamTime
    GstClockTime beatStreamTime = GST_CLOCK_TIME_NONE;  // NONE: start from the stream position
    double frameBpm = kDefaultBpm, barPhase = 0.0;   // for the buffer being filtered

    bool startAfresh = false;  // a flush (seek): the next frame gets a new instance

    // Processing latency: the element's own time per frame, and what it reported.
    std::deque<GstClockTime> frameTimes;
    GstClockTime latency = 0;
    gint64 latencyPostedAt = 0;  // monotonic microseconds
    gint64 latencyLowSince = 0;  // since when the estimate has been well below the latency
    // The latency of the pipeline up to and with this element, as last answered downstream,
    // and the element's own part of it then.
    GstClockTime pipelineLatency = GST_CLOCK_TIME_NONE, latencyAnswered = 0;
    gint64 lastDrawnAt = 0;  // monotonic microseconds of the last frame drawn
    // QoS: a sink downstream sends QoS events (it shows frames on time); its last proportion.
    bool sinkKeepsTime = false;
    double qosProportion = 1.0;

    // GL thread only.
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
GstGLFilterClass* gParentClass = nullptr;

Element* asElement(gpointer object) { return reinterpret_cast<Element*>(object); }

const EffectDescription& effectOf(gpointer object) {
    return *reinterpret_cast<ElementClass*>(G_OBJECT_GET_CLASS(object))->effect;
}

// The value the plug-in is sent for a parameter: an option sends its element's value.
float pluginNumber(const EffectParameter& p, double number) {
    if (p.kind == ParamKind::Option) {
        const size_t index = static_cast<size_t>(number);
        return index < p.info.elements.size() ? p.info.elements[index].value : 0.0f;
    }
    return static_cast<float>(number);
}

// The tempo in force (object lock held): bpm when it was set, else an upstream tag's.
double tempoOf(const ElementState& st) { return st.bpmSet || st.tagBpm <= 0.0 ? st.bpm : st.tagBpm; }

// ---- properties and signals ----------------------------------------------------------------

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    ElementState& st = *asElement(object)->state;
    const EffectDescription& effect = effectOf(object);
    GST_OBJECT_LOCK(object);
    if (id == kPropBpm) {
        st.bpm = g_value_get_double(value);
        st.bpmSet = true;
    } else if (id == kPropBeatOffset) {
        st.beatOffset = g_value_get_double(value);
    } else if (id == kPropBeatSource) {
        const char* name = g_value_get_string(value);
        st.beatSource = name ? name : "";
    } else if (id == kPropPremultiplied) {
        st.premultiplied = g_value_get_boolean(value) != FALSE;
    } else if (id >= kPropFirstParam && id - kPropFirstParam < effect.parameters.size()) {
        const size_t index = id - kPropFirstParam;
        ParamValue& v = st.values[index];
        switch (effect.parameters[index].kind) {
        case ParamKind::Number: v.number = g_value_get_double(value); break;
        case ParamKind::Integer: v.number = g_value_get_int(value); break;
        case ParamKind::Boolean: v.number = g_value_get_boolean(value) ? 1.0 : 0.0; break;
        case ParamKind::Option: v.number = g_value_get_enum(value); break;
        case ParamKind::Text: {
            const char* text = g_value_get_string(value);
            v.text = text ? text : "";
            break;
        }
        case ParamKind::Event:
        case ParamKind::Skipped: break;
        }
        v.dirty = true;
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    ElementState& st = *asElement(object)->state;
    const EffectDescription& effect = effectOf(object);
    GST_OBJECT_LOCK(object);
    if (id == kPropBpm) {
        g_value_set_double(value, tempoOf(st));
    } else if (id == kPropBeatOffset) {
        g_value_set_double(value, st.beatOffset);
    } else if (id == kPropBeatSource) {
        g_value_set_string(value, st.beatSource.c_str());
    } else if (id == kPropPremultiplied) {
        g_value_set_boolean(value, st.premultiplied);
    } else if (id >= kPropFirstParam && id - kPropFirstParam < effect.parameters.size()) {
        const size_t index = id - kPropFirstParam;
        const ParamValue& v = st.values[index];
        switch (effect.parameters[index].kind) {
        case ParamKind::Number: g_value_set_double(value, v.number); break;
        case ParamKind::Integer: g_value_set_int(value, static_cast<gint>(v.number)); break;
        case ParamKind::Boolean: g_value_set_boolean(value, v.number != 0.0); break;
        case ParamKind::Option: g_value_set_enum(value, static_cast<gint>(v.number)); break;
        case ParamKind::Text: g_value_set_string(value, v.text.c_str()); break;
        case ParamKind::Event:
        case ParamKind::Skipped: break;
        }
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
}

// Class closure of an event's action signal; the closure's data is the host index.
void fireEvent(GstElement* element, gpointer index) {
    GST_OBJECT_LOCK(element);
    asElement(element)->state->values[GPOINTER_TO_SIZE(index)].fire = true;
    GST_OBJECT_UNLOCK(element);
}

// An enum type for an option parameter; its values live as long as the process.
GType optionEnumType(const EffectDescription& effect, const EffectParameter& p) {
    const std::string base = "GstFfgl" + camelName(effect.elementName.substr(5)) + camelName(p.name);
    std::string name = base;
    for (int n = 2; g_type_from_name(name.c_str()) != 0; ++n) name = base + std::to_string(n);
    auto* values = new GEnumValue[p.choices.size() + 1];
    for (size_t i = 0; i < p.choices.size(); ++i)
        values[i] = GEnumValue{static_cast<gint>(i), p.choices[i].label.c_str(), p.choices[i].nick.c_str()};
    values[p.choices.size()] = GEnumValue{0, nullptr, nullptr};
    return g_enum_register_static(g_intern_string(name.c_str()), values);
}

void installParameter(GObjectClass* klass, const EffectDescription& effect, size_t index) {
    const EffectParameter& p = effect.parameters[index];
    const char* name = p.name.c_str();
    const char* nick = p.nick.c_str();
    const char* blurb = p.blurb.c_str();
    GParamSpec* spec = nullptr;
    switch (p.kind) {
    case ParamKind::Number:
        spec = g_param_spec_double(name, nick, blurb, p.minimum, p.maximum, p.defaultValue, kPropertyFlags);
        break;
    case ParamKind::Integer:
        spec = g_param_spec_int(name, nick, blurb, static_cast<gint>(p.minimum), static_cast<gint>(p.maximum),
                                static_cast<gint>(p.defaultValue), kPropertyFlags);
        break;
    case ParamKind::Boolean:
        spec = g_param_spec_boolean(name, nick, blurb, p.defaultValue != 0.0, kPropertyFlags);
        break;
    case ParamKind::Option:
        spec = g_param_spec_enum(name, nick, blurb, optionEnumType(effect, p), static_cast<gint>(p.defaultValue),
                                 kPropertyFlags);
        break;
    case ParamKind::Text:
        spec = g_param_spec_string(name, nick, blurb, p.defaultText.c_str(), kPropertyFlags);
        break;
    case ParamKind::Event: {
        GClosure* closure = g_cclosure_new(G_CALLBACK(fireEvent), GSIZE_TO_POINTER(index), nullptr);
        g_signal_newv(name, G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                      closure, nullptr, nullptr, nullptr, G_TYPE_NONE, 0, nullptr);
        return;
    }
    case ParamKind::Skipped: return;
    }
    g_object_class_install_property(klass, static_cast<guint>(kPropFirstParam + index), spec);
}

// ---- the plug-in instance -------------------------------------------------------------------

void postError(Element* self, GQuark domain, gint code, const std::string& message, const std::string& debug) {
    GST_ERROR_OBJECT(self, "%s (%s)", message.c_str(), debug.c_str());
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, domain, code, g_strdup(message.c_str()),
                             g_strdup(debug.c_str()), __FILE__, GST_FUNCTION, __LINE__);
}

// "OpenGL 4.5 core", "OpenGL ES 3.2" and the like.
std::string contextText(GstGLContext* context) {
    gint major = 0, minor = 0;
    gst_gl_context_get_gl_version(context, &major, &minor);
    const GstGLAPI api = gst_gl_context_get_gl_api(context);
    const std::string version = std::to_string(major) + "." + std::to_string(minor);
    if (api & GST_GL_API_OPENGL3) return "OpenGL " + version + " core";
    if (api & GST_GL_API_OPENGL) return "OpenGL " + version + " compatibility";
    if (api & (GST_GL_API_GLES1 | GST_GL_API_GLES2)) return "OpenGL ES " + version;
    return "GL " + version;
}

// Code 39: the host is GStreamer of the version running.
void tellHostIdentity(const fxhost::Instance& instance) {
    static const std::string version = [] {
        guint major = 0, minor = 0, micro = 0, nano = 0;
        gst_version(&major, &minor, &micro, &nano);
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    }();
    const ffgl::HostIdentity identity{"GStreamer", version.c_str()};
    instance.call(ffgl::kSetHostInfo, &identity);
}

// Destroys the instance (code 19) on the GL thread.
void destroyInstance(Element* self) {
    ElementState& st = *self->state;
    if (!st.instance.valid()) return;
    std::lock_guard<std::mutex> lock(effectOf(self).library->mutex);
    st.instance.destroy();
    st.width = st.height = 0;
}

// Makes the instance for the output size, or tells the existing one about a new size; a
// plug-in that refuses the new size gets a new instance.
bool ensureInstance(Element* self, GstGLContext* context, int width, int height) {
    ElementState& st = *self->state;
    const EffectDescription& effect = effectOf(self);
    if (st.instance.valid() && st.width == width && st.height == height) return true;
    {
        std::lock_guard<std::mutex> lock(effect.library->mutex);
        if (st.instance.valid()) {
            if (st.instance.resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) == FF_SUCCESS) {
                GST_INFO_OBJECT(self, "instance resized to %dx%d", width, height);
                st.width = width;
                st.height = height;
                return true;
            }
            GST_INFO_OBJECT(self, "the plug-in refused the size %dx%d; making a new instance", width, height);
            st.instance.destroy();
        }
        if (!st.instance.create(effect.library->plugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
            postError(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT,
                      "The FreeFrame GL plug-in '" + effect.info.name + "' could not create an instance at " +
                          std::to_string(width) + "x" + std::to_string(height) + " in GStreamer's " +
                          contextText(context) +
                          " context. It needs OpenGL 4.1 core or newer: set GST_GL_API=opengl3 (and without a "
                          "display run under a virtual X server, e.g. xvfb-run); the plug-in's own messages are on "
                          "standard output.",
                      st.instance.error() + " (" + effect.path + ")");
            return false;
        }
    }
    tellHostIdentity(st.instance);
    GST_INFO_OBJECT(self, "instance created at %dx%d", width, height);
    st.width = width;
    st.height = height;
    st.framesDrawn = 0;
    // A new instance starts from the plug-in's defaults: give it every value again.
    GST_OBJECT_LOCK(self);
    for (ParamValue& v : st.values) v.dirty = true;
    GST_OBJECT_UNLOCK(self);
    return true;
}

// ---- GStreamer's virtual methods ------------------------------------------------------------

gboolean glStart(GstGLBaseFilter* base) {
    Element* self = asElement(base);
    GstGLContext* context = base->context;
    const bool desktop = (gst_gl_context_get_gl_api(context) & (GST_GL_API_OPENGL | GST_GL_API_OPENGL3)) != 0;
    if (!desktop || !gst_gl_context_check_gl_version(context, gst_gl_context_get_gl_api(context), 4, 1)) {
        postError(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT,
                  "FreeFrame GL plug-ins need an OpenGL 4.1 core context, but GStreamer's GL context is " +
                      contextText(context) +
                      ". Set GST_GL_API=opengl3 (and GST_GL_PLATFORM=glx or egl if the default platform offers "
                      "none).",
                  "GL_VERSION check failed");
        return FALSE;
    }
    if (!GST_GL_BASE_FILTER_CLASS(gParentClass)->gl_start(base)) return FALSE;
    std::string error;
    if (!self->state->passes.create(context, error)) {
        postError(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT,
                  "The element could not build its GL programs in GStreamer's " + contextText(context) + " context.",
                  error);
        return FALSE;
    }
    return TRUE;
}

void glStop(GstGLBaseFilter* base) {
    Element* self = asElement(base);
    destroyInstance(self);
    GST_OBJECT_LOCK(self);
    self->state->beatStreamTime = GST_CLOCK_TIME_NONE;
    self->state->startAfresh = false;
    self->state->frameTimes.clear();
    self->state->sinkKeepsTime = false;
    self->state->pipelineLatency = GST_CLOCK_TIME_NONE;
    GST_OBJECT_UNLOCK(self);
    self->state->passes.release();
    GST_GL_BASE_FILTER_CLASS(gParentClass)->gl_stop(base);
}

gboolean glSetCaps(GstGLBaseFilter* base, GstCaps* incaps, GstCaps* outcaps) {
    if (!GST_GL_BASE_FILTER_CLASS(gParentClass)->gl_set_caps(base, incaps, outcaps)) return FALSE;
    Element* self = asElement(base);
    GstGLFilter* filter = GST_GL_FILTER(base);
    const int inWidth = GST_VIDEO_INFO_WIDTH(&filter->in_info), inHeight = GST_VIDEO_INFO_HEIGHT(&filter->in_info);
    const int outWidth = GST_VIDEO_INFO_WIDTH(&filter->out_info), outHeight = GST_VIDEO_INFO_HEIGHT(&filter->out_info);
    std::string error;
    if (!self->state->passes.resize(inWidth, inHeight, outWidth, outHeight, error)) {
        postError(self, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT,
                  "The element could not make its " + std::to_string(outWidth) + "x" + std::to_string(outHeight) +
                      " float targets.",
                  error);
        return FALSE;
    }
    return ensureInstance(self, base->context, outWidth, outHeight);
}

// The buffer's running time becomes the host time; controlled properties take their values;
// the beat count moves on by the stream time since the last buffer at the tempo now in force
// (after a start or a seek it is taken from the stream position: the same moment of the
// stream gets the same phase).
void beforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return;  // the time and the beat go on as they were
    ElementState& st = *asElement(trans)->state;
    const GstClockTime stream = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
    if (GST_CLOCK_TIME_IS_VALID(stream)) gst_object_sync_values(GST_OBJECT(trans), stream);
    const GstClockTime running = gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts);
    GST_OBJECT_LOCK(trans);
    if (GST_CLOCK_TIME_IS_VALID(running)) st.hostTime = static_cast<double>(running) / GST_SECOND;
    if (GST_CLOCK_TIME_IS_VALID(stream)) {
        const double tempo = tempoOf(st);
        if (!GST_CLOCK_TIME_IS_VALID(st.beatStreamTime))
            st.beats = static_cast<double>(stream) / GST_SECOND * tempo / 60.0;
        else
            st.beats += (static_cast<double>(stream) - static_cast<double>(st.beatStreamTime)) / GST_SECOND * tempo / 60.0;
        st.beatStreamTime = stream;
        st.frameBpm = tempo;
        const double bars = (st.beats - st.beatOffset) / 4.0;  // four beats a bar
        st.barPhase = bars - std::floor(bars);
        // Following a beat element: its beat at this frame's running time, moved by beat-offset.
        double heardBpm = 0.0, heardPhase = 0.0;
        if (!st.beatSource.empty() && GST_CLOCK_TIME_IS_VALID(running) &&
            beatSourceAt(st.beatSource, running, heardBpm, heardPhase) && heardBpm > 0.0) {
            st.frameBpm = heardBpm;
            const double heard = heardPhase - st.beatOffset / 4.0;
            st.barPhase = heard - std::floor(heard);
            GST_LOG_OBJECT(trans, "beat from %s at %" GST_TIME_FORMAT ": %.2f bpm, bar phase %.4f", st.beatSource.c_str(),
                           GST_TIME_ARGS(running), st.frameBpm, st.barPhase);
        }
    }
    GST_OBJECT_UNLOCK(trans);
}

// Upstream tempo tags and flushes (seeks).
gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event) {
    ElementState& st = *asElement(trans)->state;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_TAG: {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        gdouble bpm = 0.0;
        if (tags && gst_tag_list_get_double(tags, GST_TAG_BEATS_PER_MINUTE, &bpm)) {
            if (std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm) {
                GST_OBJECT_LOCK(trans);
                st.tagBpm = bpm;
                const bool used = !st.bpmSet;
                GST_OBJECT_UNLOCK(trans);
                GST_INFO_OBJECT(trans, "upstream tempo %g bpm%s", bpm, used ? "" : " (not used: bpm was set)");
            } else {
                GST_INFO_OBJECT(trans, "upstream tempo %g bpm is outside %g to %g; left alone", bpm, kMinBpm, kMaxBpm);
            }
        }
        break;
    }
    case GST_EVENT_FLUSH_STOP:
        GST_OBJECT_LOCK(trans);
        st.beatStreamTime = GST_CLOCK_TIME_NONE;
        st.startAfresh = true;
        GST_OBJECT_UNLOCK(trans);
        GST_DEBUG_OBJECT(trans, "flushed: the beat follows the new position and the effect starts afresh");
        break;
    default: break;
    }
    return GST_BASE_TRANSFORM_CLASS(gParentClass)->sink_event(trans, event);
}

// QoS events from the sink: from the first one on, frames are judged before they are drawn.
gboolean srcEvent(GstBaseTransform* trans, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
        GstQOSType type;
        gdouble proportion = 1.0;
        GstClockTimeDiff diff = 0;
        GstClockTime timestamp = GST_CLOCK_TIME_NONE;
        gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
        GST_OBJECT_LOCK(trans);
        asElement(trans)->state->sinkKeepsTime = true;
        asElement(trans)->state->qosProportion = proportion;
        GST_OBJECT_UNLOCK(trans);
    }
    return GST_BASE_TRANSFORM_CLASS(gParentClass)->src_event(trans, event);
}

// A frame time that most recent frames kept within: the upper quartile of the recent frame
// times (object lock held); 0 before any.
GstClockTime typicalFrameTime(const ElementState& st) {
    if (st.frameTimes.empty()) return 0;
    std::vector<GstClockTime> sorted(st.frameTimes.begin(), st.frameTimes.end());
    const size_t at = sorted.size() * 3 / 4;
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    return sorted[at];
}

// Whether a frame of running time `running`, drawn now, would reach the sink after its
// moment: the clock's running time plus the typical frame time beyond the frame's running
// time plus the pipeline's latency. Judged only while a sink keeps time (sends QoS events)
// and the pipeline plays on a clock; a file written as fast as it goes is never judged. The
// frame time counts at most as much as the pipeline's latency holds for the element (until the
// pipeline takes a grown latency, frames come late whatever the element does), and a frame is
// drawn at least every second, so the frame times stay current.
bool wouldBeLate(GstBaseTransform* trans, GstClockTime running, GstClockTimeDiff& lateBy, double& proportion) {
    if (!GST_CLOCK_TIME_IS_VALID(running) || !gst_base_transform_is_qos_enabled(trans)) return false;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(trans));
    if (!clock) return false;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(trans));
    if (GST_STATE(trans) != GST_STATE_PLAYING || now < base) return false;
    const ElementState& st = *asElement(trans)->state;
    GST_OBJECT_LOCK(trans);
    const bool judged = st.sinkKeepsTime && GST_CLOCK_TIME_IS_VALID(st.pipelineLatency) &&
                        g_get_monotonic_time() - st.lastDrawnAt < G_USEC_PER_SEC;
    const GstClockTime spend = std::min(typicalFrameTime(st), st.latencyAnswered), latency = st.pipelineLatency;
    proportion = st.qosProportion;
    GST_OBJECT_UNLOCK(trans);
    if (!judged) return false;
    lateBy = GST_CLOCK_DIFF(running + latency, now - base + spend);
    return lateBy > 0;
}

// QoS: a buffer already too late for the sink, or that would be late once drawn, is dropped
// before it is drawn (GstBaseTransform drops it, told so through its QoS values); said here
// at the info level.
GstFlowReturn submitInputBuffer(GstBaseTransform* trans, gboolean discont, GstBuffer* input) {
    const GstClockTime pts = GST_BUFFER_PTS(input);
    const GstClockTime running = trans->segment.format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(pts)
                                     ? gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts)
                                     : GST_CLOCK_TIME_NONE;
    GstClockTimeDiff lateBy = 0;
    double proportion = 1.0;
    if (wouldBeLate(trans, running, lateBy, proportion)) {
        GST_DEBUG_OBJECT(trans, "frame at %" GST_TIME_FORMAT " would reach the sink %" GST_STIME_FORMAT " late",
                         GST_TIME_ARGS(pts), GST_STIME_ARGS(lateBy));
        gst_base_transform_update_qos(trans, proportion, 0, running);  // frames up to this one are late
    }
    const GstFlowReturn ret = GST_BASE_TRANSFORM_CLASS(gParentClass)->submit_input_buffer(trans, discont, input);
    if (ret == GST_BASE_TRANSFORM_FLOW_DROPPED)
        GST_INFO_OBJECT(trans, "frame at %" GST_TIME_FORMAT " is already too late for the sink: dropped undrawn",
                        GST_TIME_ARGS(pts));
    return ret;
}

// The element's own latency is added to what upstream answers.
gboolean query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query) {
    const gboolean ok = GST_BASE_TRANSFORM_CLASS(gParentClass)->query(trans, direction, query);
    if (ok && direction == GST_PAD_SRC && GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        gboolean live = FALSE;
        GstClockTime min = 0, max = GST_CLOCK_TIME_NONE;
        gst_query_parse_latency(query, &live, &min, &max);
        GST_OBJECT_LOCK(trans);
        const GstClockTime ours = asElement(trans)->state->latency;
        GST_OBJECT_UNLOCK(trans);
        min += ours;
        if (GST_CLOCK_TIME_IS_VALID(max)) max += ours;
        gst_query_set_latency(query, live, min, max);
        GST_OBJECT_LOCK(trans);
        asElement(trans)->state->pipelineLatency = min;
        asElement(trans)->state->latencyAnswered = ours;
        GST_OBJECT_UNLOCK(trans);
        GST_DEBUG_OBJECT(trans, "latency: ours %" GST_TIME_FORMAT ", in all %" GST_TIME_FORMAT " to %" GST_TIME_FORMAT,
                         GST_TIME_ARGS(ours), GST_TIME_ARGS(min), GST_TIME_ARGS(max));
    }
    return ok;
}

// Keeps the latency estimate: the longest of the recent frame times and a quarter more (the
// room QoS needs to draw a frame that arrives on time even when it takes longer than most),
// rounded up to a millisecond. A clear change is told to the pipeline (a latency message).
void noteFrameTime(Element* self, GstClockTime spent) {
    ElementState& st = *self->state;
    bool post = false;
    GstClockTime estimate = 0;
    GST_OBJECT_LOCK(self);
    st.frameTimes.push_back(spent);
    while (st.frameTimes.size() > kLatencyWindow) st.frameTimes.pop_front();
    estimate = *std::max_element(st.frameTimes.begin(), st.frameTimes.end());
    estimate += estimate / 4;
    estimate = (estimate + GST_MSECOND - 1) / GST_MSECOND * GST_MSECOND;
    const gint64 now = g_get_monotonic_time();
    // Up after a second; down (which makes the frames already on their way late) only after
    // five seconds of frames well within it.
    const bool up = st.latency == 0 || estimate > st.latency + st.latency / 5;
    const bool down = estimate < st.latency / 2;
    if (!down) st.latencyLowSince = now;
    if ((up && (st.latency == 0 || now - st.latencyPostedAt > G_USEC_PER_SEC)) ||
        (down && now - st.latencyLowSince > 5 * G_USEC_PER_SEC)) {
        st.latencyLowSince = now;
        st.latency = estimate;
        st.latencyPostedAt = now;
        post = true;
    }
    GST_OBJECT_UNLOCK(self);
    if (post) {
        GST_INFO_OBJECT(self, "processing latency now %" GST_TIME_FORMAT, GST_TIME_ARGS(estimate));
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
    }
}

struct Change {
    size_t index;
    ParamValue value;
};

// Runs with GStreamer's framebuffer around the output texture bound.
gboolean renderFrame(GstGLFilter* filter, GstGLMemory* input, gpointer data) {
    Element* self = static_cast<Element*>(data);
    ElementState& st = *self->state;
    const EffectDescription& effect = effectOf(self);
    const GstGLFuncs* gl = GST_GL_BASE_FILTER(filter)->context->gl_vtable;
    if (!st.instance.valid() || !st.passes.valid()) return FALSE;

    // After a seek the effect's memory (trails, fields, debris) starts afresh, as at a cut.
    GST_OBJECT_LOCK(self);
    const bool afresh = st.startAfresh;
    st.startAfresh = false;
    GST_OBJECT_UNLOCK(self);
    if (afresh && st.framesDrawn > 0) {
        const int width = st.width, height = st.height;
        destroyInstance(self);
        if (!ensureInstance(self, GST_GL_BASE_FILTER(filter)->context, width, height)) return FALSE;
        GST_DEBUG_OBJECT(self, "a new instance after the flush");
    }

    GLint hostFbo = 0;
    gl->GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &hostFbo);

    std::vector<Change> changes;
    std::vector<size_t> fired;
    double bpm = kDefaultBpm, time = 0.0, phase = 0.0;
    bool premultiplied = false;
    GST_OBJECT_LOCK(self);
    for (size_t i = 0; i < st.values.size(); ++i) {
        ParamValue& v = st.values[i];
        if (v.dirty) changes.push_back(Change{i, v});
        if (v.fire) fired.push_back(i);
        v.dirty = v.fire = false;
    }
    bpm = st.frameBpm;
    phase = st.barPhase;
    time = st.hostTime;
    premultiplied = st.premultiplied;
    GST_OBJECT_UNLOCK(self);

    std::lock_guard<std::mutex> lock(effect.library->mutex);
    for (const Change& c : changes) {
        const EffectParameter& p = effect.parameters[c.index];
        const auto index = static_cast<uint32_t>(c.index);
        if (p.kind == ParamKind::Text) st.instance.setText(index, c.value.text.c_str());
        else if (p.kind != ParamKind::Event && p.kind != ParamKind::Skipped)
            st.instance.setParam(index, pluginNumber(p, c.value.number));
    }
    for (size_t index : fired) st.instance.setParam(static_cast<uint32_t>(index), 1.0f);
    st.instance.setTime(time);
    st.instance.setBeat(static_cast<float>(bpm), static_cast<float>(phase));

    st.passes.prepareInput(gst_gl_memory_get_texture_id(input), GST_VIDEO_INFO_HEIGHT(&filter->in_info),
                           premultiplied);
    st.passes.bindOutput();
    const Target& in = st.passes.input();
    ffgl::TextureDescription texture{static_cast<uint32_t>(in.width), static_cast<uint32_t>(in.height),
                                     static_cast<uint32_t>(in.width), static_cast<uint32_t>(in.height), in.texture};
    ffgl::TextureDescription* inputs[1] = {&texture};
    const ffgl::FrameInput frame{1, inputs, st.passes.output().fbo};
    const uint64_t answer = st.instance.processFrame(&frame);
    ++st.framesDrawn;
    for (size_t index : fired) st.instance.setParam(static_cast<uint32_t>(index), 0.0f);
    st.passes.deliverOutput(static_cast<GLuint>(hostFbo), premultiplied);

    if (answer != FF_SUCCESS) {
        postError(self, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                  "The FreeFrame GL plug-in '" + effect.info.name + "' failed to render a frame.",
                  std::string("code 17 answered ") + (answer == FF_FAIL ? "FF_FAIL" : std::to_string(answer)));
        return FALSE;
    }
    return TRUE;
}

gboolean filterTexture(GstGLFilter* filter, GstGLMemory* input, GstGLMemory* output) {
    Element* self = asElement(filter);
    const auto start = std::chrono::steady_clock::now();
    const gboolean ok = gst_gl_filter_render_to_target(filter, input, output, renderFrame, filter);
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    GST_OBJECT_LOCK(self);
    self->state->lastDrawnAt = g_get_monotonic_time();
    GST_OBJECT_UNLOCK(self);
    if (ok && self->state->framesDrawn > kLatencyWarmUp) noteFrameTime(self, static_cast<GstClockTime>(spent.count()));
    return ok;
}

// ---- type ----------------------------------------------------------------------------------

void instanceInit(GTypeInstance* instance, gpointer klass) {
    const EffectDescription& effect = *static_cast<ElementClass*>(klass)->effect;
    auto* state = new ElementState;
    state->values.resize(effect.parameters.size());
    for (size_t i = 0; i < effect.parameters.size(); ++i) {
        state->values[i].number = effect.parameters[i].defaultValue;
        state->values[i].text = effect.parameters[i].defaultText;
    }
    asElement(instance)->state = state;
    // Late frames are dropped before they are drawn, as a video filter does.
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(instance), TRUE);
}

void finalize(GObject* object) {
    delete asElement(object)->state;
    asElement(object)->state = nullptr;
    G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer data) {
    const auto* effect = static_cast<const EffectDescription*>(data);
    reinterpret_cast<ElementClass*>(klass)->effect = effect;
    gParentClass = static_cast<GstGLFilterClass*>(g_type_class_peek_parent(klass));

    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;

    g_object_class_install_property(
        objectClass, kPropBpm,
        g_param_spec_double("bpm", "BPM",
                            "Tempo of the beat the effect follows, in beats per minute. The beat advances with the "
                            "stream's time at the tempo of each moment (a change bends it, never jumps it); after a "
                            "seek it follows the stream position. Until it is set, the tempo of upstream tags "
                            "(beats-per-minute) is used when there is one. From 1 to 1000, default 120.",
                            kMinBpm, kMaxBpm, kDefaultBpm, kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropBeatOffset,
        g_param_spec_double("beat-offset", "Beat offset",
                            "Where the bars start, in beats of the stream (four beats a bar): with 1 the first bar "
                            "starts one beat into the stream, with -0.5 half a beat before it. From -64 to 64, "
                            "default 0.",
                            -kMaxBeatOffset, kMaxBeatOffset, 0.0, kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropBeatSource,
        g_param_spec_string("beat-source", "Beat source",
                            "The name of a qkbeatfollow element in the pipeline whose beat the effect follows "
                            "(tempo and bar phase heard in its sound, at each frame's running time); beat-offset "
                            "still moves the bar start. Until that element has a beat, bpm applies. Default none.",
                            "", kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropPremultiplied,
        g_param_spec_boolean("premultiplied", "Premultiplied",
                             "The video's colour is premultiplied by its alpha: hand it to the plug-in and back "
                             "unchanged (otherwise straight alpha is premultiplied on the way in and divided out "
                             "on the way back). Default off.",
                             FALSE, kPropertyFlags));
    for (size_t i = 0; i < effect->parameters.size(); ++i) installParameter(objectClass, *effect, i);

    const std::string longName = effect->info.name.empty() ? effect->elementName : effect->info.name;
    const std::string version = std::to_string(effect->info.versionMajor) + "." + std::to_string(effect->info.versionMinor);
    // The plug-in's own description where it has one, else this project's words for its own.
    std::string what = effect->info.description;
    if (what.empty()) what = knownDescription(effect->info.id);
    const std::string description = (what.empty() ? std::string("") : what + ". ") + "FreeFrame GL 2.x effect " +
                                    effect->info.id + " version " + version + " (" + effect->path + ")";
    // The plug-in's own words where it has them (its about text), else this project's.
    const std::string author = effect->info.about.empty() ? kProjectAuthor : effect->info.about;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_metadata(elementClass, longName.c_str(), "Filter/Effect/Video", description.c_str(),
                                   author.c_str());
    if (std::strstr(kProjectOrigin, "://"))
        gst_element_class_add_static_metadata(elementClass, GST_ELEMENT_METADATA_DOC_URI, kProjectOrigin);

    GstGLFilterClass* filterClass = GST_GL_FILTER_CLASS(klass);
    gst_gl_filter_add_rgba_pad_templates(filterClass);
    filterClass->filter_texture = filterTexture;

    GstGLBaseFilterClass* baseClass = GST_GL_BASE_FILTER_CLASS(klass);
    // Any API: a context that cannot run the plug-in is refused in glStart with a message that
    // says what to do, rather than with the base class's general one.
    baseClass->supported_gl_api = GST_GL_API_ANY;
    baseClass->gl_start = glStart;
    baseClass->gl_stop = glStop;
    baseClass->gl_set_caps = glSetCaps;

    GstBaseTransformClass* transformClass = GST_BASE_TRANSFORM_CLASS(klass);
    transformClass->before_transform = beforeTransform;
    transformClass->sink_event = sinkEvent;
    transformClass->src_event = srcEvent;
    transformClass->submit_input_buffer = submitInputBuffer;
    transformClass->query = query;
}

void addNames(std::set<std::string>& names, GType type) {
    for (GType t = type; t != 0; t = g_type_parent(t)) {
        guint count = 0;
        guint* ids = g_signal_list_ids(t, &count);
        for (guint i = 0; i < count; ++i) names.insert(g_signal_name(ids[i]));
        g_free(ids);
    }
}

}  // namespace

ReservedNames reservedNames() {
    ReservedNames reserved;
    auto* klass = static_cast<GObjectClass*>(g_type_class_ref(GST_TYPE_GL_FILTER));
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(klass, &count);
    for (guint i = 0; i < count; ++i) reserved.properties.insert(g_param_spec_get_name(specs[i]));
    g_free(specs);
    g_type_class_unref(klass);
    reserved.properties.insert({"bpm", "premultiplied", "beat-offset", "beat-source"});
    addNames(reserved.signals, GST_TYPE_GL_FILTER);
    return reserved;
}

bool registerEffectElement(GstPlugin* plugin, const std::shared_ptr<EffectDescription>& effect) {
    const std::string typeName = "GstFfgl" + camelName(effect->elementName.substr(5));
    GType type = g_type_from_name(typeName.c_str());
    if (type == 0) {
        GTypeInfo info{};
        info.class_size = sizeof(ElementClass);
        info.class_init = classInit;
        info.class_data = effect.get();
        info.instance_size = sizeof(Element);
        info.instance_init = instanceInit;
        type = g_type_register_static(GST_TYPE_GL_FILTER, typeName.c_str(), &info, static_cast<GTypeFlags>(0));
    }
    return gst_element_register(plugin, effect->elementName.c_str(), GST_RANK_NONE, type) != FALSE;
}

}  // namespace qkgst
