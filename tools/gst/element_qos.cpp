// QoS and latency: frames that would reach the sink late are dropped before they are drawn,
// judged by the element's own frame times and, live, by the pipeline's latency, to which the
// element adds its own processing time.
#include <gst/gl/gl.h>

#include <algorithm>
#include <vector>

#include "element.h"
#include "element_parts.h"

#define GST_CAT_DEFAULT ::qkgst::ffgl_debug

namespace qkgst::parts {
namespace {

// Frame times the latency estimate looks back over.
constexpr size_t kLatencyWindow = 16;

// The longest of the recent frame times and a quarter more (the room to draw a frame that
// takes longer than most), rounded up to a millisecond (object lock held); 0 before any.
GstClockTime longFrameTime(const Timing& t) {
    if (t.frameTimes.empty()) return 0;
    GstClockTime longest = *std::max_element(t.frameTimes.begin(), t.frameTimes.end());
    longest += longest / 4;
    return (longest + GST_MSECOND - 1) / GST_MSECOND * GST_MSECOND;
}

// A frame time that most recent frames kept within: the upper quartile of the recent frame
// times (object lock held); 0 before any.
GstClockTime typicalFrameTime(const Timing& t) {
    if (t.frameTimes.empty()) return 0;
    std::vector<GstClockTime> sorted(t.frameTimes.begin(), t.frameTimes.end());
    const size_t at = sorted.size() * 3 / 4;
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    return sorted[at];
}

// Whether a frame of running time `running`, drawn now, would reach the sink after its
// moment. Judged only while a sink keeps time (sends QoS events) and the pipeline plays on a
// clock; a file written as fast as it goes is never judged. Live, the sink shows a frame at
// its running time plus the pipeline's latency, and the element counts its typical frame time
// (the upper quartile of the recent ones), at most as much as the latency holds for it (until
// the pipeline takes a grown latency, frames come late whatever the element does). Not live
// (a file played), the sink shows a frame at its running time, and the element counts the
// longest recent frame time and a quarter more: the frames it draws reach the sink in time,
// those it could not draw in time it leaves undrawn. A frame is drawn at least every second,
// so the frame times stay current.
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
    const bool judged = !st.bypass && st.timing.sinkKeepsTime && GST_CLOCK_TIME_IS_VALID(st.timing.pipelineLatency) &&
                        g_get_monotonic_time() - st.timing.lastDrawnAt < G_USEC_PER_SEC;
    const GstClockTime spend = st.timing.live ? std::min(typicalFrameTime(st.timing), st.timing.latencyAnswered) : longFrameTime(st.timing);
    const GstClockTime latency = st.timing.live ? st.timing.pipelineLatency : 0;
    proportion = st.timing.qosProportion;
    GST_OBJECT_UNLOCK(trans);
    if (!judged) return false;
    lateBy = GST_CLOCK_DIFF(running + latency, now - base + spend);
    return lateBy > 0;
}

}  // namespace

// QoS events from the sink: from the first one on, frames are judged before they are drawn.
gboolean srcEvent(GstBaseTransform* trans, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS) {
        GstQOSType type;
        gdouble proportion = 1.0;
        GstClockTimeDiff diff = 0;
        GstClockTime timestamp = GST_CLOCK_TIME_NONE;
        gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
        GST_OBJECT_LOCK(trans);
        asElement(trans)->state->timing.sinkKeepsTime = true;
        asElement(trans)->state->timing.qosProportion = proportion;
        GST_OBJECT_UNLOCK(trans);
    }
    return GST_BASE_TRANSFORM_CLASS(gParentClass)->src_event(trans, event);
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
        const GstClockTime ours = asElement(trans)->state->timing.latency;
        GST_OBJECT_UNLOCK(trans);
        min += ours;
        if (GST_CLOCK_TIME_IS_VALID(max)) max += ours;
        gst_query_set_latency(query, live, min, max);
        GST_OBJECT_LOCK(trans);
        asElement(trans)->state->timing.live = live != FALSE;
        asElement(trans)->state->timing.pipelineLatency = min;
        asElement(trans)->state->timing.latencyAnswered = ours;
        GST_OBJECT_UNLOCK(trans);
        GST_DEBUG_OBJECT(trans, "latency%s: ours %" GST_TIME_FORMAT ", in all %" GST_TIME_FORMAT " to %" GST_TIME_FORMAT,
                         live ? "" : " (not live: no sink waits for it)", GST_TIME_ARGS(ours), GST_TIME_ARGS(min),
                         GST_TIME_ARGS(max));
    }
    return ok;
}

// Keeps the latency estimate: the longest of the recent frame times and a quarter more (the
// room QoS needs to draw a frame that arrives on time even when it takes longer than most).
// A clear change is told to a live pipeline (a latency message); a pipeline that is not live
// waits for no latency, and reads the estimate when it asks.
void noteFrameTime(Element* self, GstClockTime spent) {
    ElementState& st = *self->state;
    bool post = false;
    GstClockTime estimate = 0;
    GST_OBJECT_LOCK(self);
    st.timing.frameTimes.push_back(spent);
    while (st.timing.frameTimes.size() > kLatencyWindow) st.timing.frameTimes.pop_front();
    estimate = longFrameTime(st.timing);
    const gint64 now = g_get_monotonic_time();
    // Up after a second; down (which makes the frames already on their way late) only after
    // five seconds of frames well within it.
    const bool up = st.timing.latency == 0 || estimate > st.timing.latency + st.timing.latency / 5;
    const bool down = estimate < st.timing.latency / 2;
    if (!down) st.timing.latencyLowSince = now;
    if ((up && (st.timing.latency == 0 || now - st.timing.latencyPostedAt > G_USEC_PER_SEC)) ||
        (down && now - st.timing.latencyLowSince > 5 * G_USEC_PER_SEC)) {
        st.timing.latencyLowSince = now;
        st.timing.latency = estimate;
        st.timing.latencyPostedAt = now;
        post = st.timing.live;
    }
    GST_OBJECT_UNLOCK(self);
    if (post) {
        GST_INFO_OBJECT(self, "processing latency now %" GST_TIME_FORMAT, GST_TIME_ARGS(estimate));
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
    }
}

void forgetPipeline(Timing& timing) {
    timing.frameTimes.clear();
    timing.sinkKeepsTime = false;
    timing.pipelineLatency = GST_CLOCK_TIME_NONE;
    timing.live = false;
}

}  // namespace qkgst::parts
