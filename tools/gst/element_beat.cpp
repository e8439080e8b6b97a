// Time and beat from the stream: each buffer's running time becomes the host time and moves
// the beat on by its stream time; upstream tempo tags and flushes (seeks) reach the beat and
// the instance.
#include <gst/gl/gl.h>

#include <cmath>
#include <string>

#include "beat_follow.h"
#include "element.h"
#include "element_parts.h"

#define GST_CAT_DEFAULT ::qkgst::ffgl_debug

namespace qkgst::parts {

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
    const std::string source = st.tapped ? std::string() : st.beatSource;
    GST_OBJECT_UNLOCK(trans);
    // Following a beat element: its beat at this frame's running time.
    double heardBpm = 0.0, heardPhase = 0.0;
    const bool heard = !source.empty() && GST_CLOCK_TIME_IS_VALID(running) &&
                       beatSourceAt(source, running, heardBpm, heardPhase) && heardBpm > 0.0;
    GST_OBJECT_LOCK(trans);
    if (GST_CLOCK_TIME_IS_VALID(running)) st.hostTime = static_cast<double>(running) / GST_SECOND;
    if (GST_CLOCK_TIME_IS_VALID(stream)) st.beat.advanceTo(static_cast<double>(stream) / GST_SECOND);
    if (GST_CLOCK_TIME_IS_VALID(running) && GST_CLOCK_TIME_IS_VALID(stream)) {
        st.lastRunning = running;
        st.lastStream = static_cast<double>(stream) / GST_SECOND;
    }
    st.heard = heard;
    if (heard) {
        // beat-offset still moves the bar start, and a nudge the beat.
        const double phase = heardPhase + (st.beat.nudged() - st.beat.offset()) / BeatClock::kBeatsPerBar;
        st.heardBpm = heardBpm;
        st.heardPhase = phase - std::floor(phase);
    }
    GST_OBJECT_UNLOCK(trans);
    if (heard)
        GST_LOG_OBJECT(trans, "beat from %s at %" GST_TIME_FORMAT ": %.2f bpm, bar phase %.4f", source.c_str(),
                       GST_TIME_ARGS(running), st.heardBpm, st.heardPhase);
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
            GST_OBJECT_LOCK(trans);
            const bool taken = st.beat.takeTagTempo(bpm);
            const bool used = !st.beat.tempoGiven();
            GST_OBJECT_UNLOCK(trans);
            if (taken)
                GST_INFO_OBJECT(trans, "upstream tempo %g bpm%s", bpm, used ? "" : " (not used: bpm was set)");
            else
                GST_INFO_OBJECT(trans, "upstream tempo %g bpm is outside %g to %g; left alone", bpm,
                                BeatClock::kMinTempo, BeatClock::kMaxTempo);
        }
        break;
    }
    case GST_EVENT_FLUSH_STOP:
        GST_OBJECT_LOCK(trans);
        st.beat.restart();
        st.startAfresh = true;
        GST_OBJECT_UNLOCK(trans);
        GST_DEBUG_OBJECT(trans, "flushed: the beat follows the new position and the effect starts afresh");
        break;
    default: break;
    }
    return GST_BASE_TRANSFORM_CLASS(gParentClass)->sink_event(trans, event);
}

}  // namespace qkgst::parts
