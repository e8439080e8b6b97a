// A frame drawn through the plug-in in GStreamer's GL context: the values set since the last
// frame, the host time and beat given to the instance, the input made ready for it and its
// output given back; or, bypassed, the input as it is.
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/video/video.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "element.h"
#include "element_parts.h"

#define GST_CAT_DEFAULT ::qkgst::ffgl_debug

namespace qkgst::parts {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

// The value the plug-in is sent for a parameter: an option sends its element's value.
float pluginNumber(const EffectParameter& p, double number) {
    if (p.kind == ParamKind::Option) {
        const size_t index = static_cast<size_t>(number);
        return index < p.info.elements.size() ? p.info.elements[index].value : 0.0f;
    }
    return static_cast<float>(number);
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
    double bpm = BeatClock::kDefaultTempo, time = 0.0, phase = 0.0;
    bool premultiplied = false;
    GST_OBJECT_LOCK(self);
    for (size_t i = 0; i < st.values.size(); ++i) {
        ParamValue& v = st.values[i];
        if (v.dirty) changes.push_back(Change{i, v});
        if (v.fire) fired.push_back(i);
        v.dirty = v.fire = false;
    }
    bpm = st.heard ? st.heardBpm : st.beat.positionTempo();
    phase = st.heard ? st.heardPhase : st.beat.barPhase();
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

}  // namespace

gboolean filterTexture(GstGLFilter* filter, GstGLMemory* input, GstGLMemory* output) {
    Element* self = asElement(filter);
    GST_OBJECT_LOCK(self);
    const bool bypass = self->state->bypass;
    GST_OBJECT_UNLOCK(self);
    // Bypass where the output differs from the input (a size): the input drawn as it is.
    if (bypass) {
        gst_gl_filter_render_to_target_with_shader(filter, input, output, self->state->copyShader);
        return TRUE;
    }
    const auto start = std::chrono::steady_clock::now();
    const gboolean ok = gst_gl_filter_render_to_target(filter, input, output, renderFrame, filter);
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    GST_OBJECT_LOCK(self);
    self->state->timing.lastDrawnAt = g_get_monotonic_time();
    GST_OBJECT_UNLOCK(self);
    if (ok && self->state->framesDrawn > kLatencyWarmUp) noteFrameTime(self, static_cast<GstClockTime>(spent.count()));
    return ok;
}

}  // namespace qkgst::parts
