/*
 * Runs a gst-launch description inside the test process and pulls samples from each named appsink
 * in turn, turning each into a tightly packed RGBA Picture. A buffer probe on the sink pad of the
 * element named fx calls the test's BeforeFrame callback with a running index. A SeekWhilePlaying
 * request is issued from the pull loop once the first appsink has collected the asked number of
 * frames. The first error from parsing, a missing element, a non-RGBA frame, a refused seek, a
 * pull timeout or the bus stops collection. That error is returned in PipelineRun with the frames
 * and each sink's dropped count. findProperty reaches an element class through a throwaway
 * instance.
 */
#include "pipeline_support.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstring>

namespace gsttest {
namespace {

// Also bounds the preroll wait before an initial seek; within the pull loop it limits the time
// between two frames.
const GstClockTime kPullTimeout = 120 * GST_SECOND;  // per frame
// The pull loop gives up after 120 s / 50 ms = 2400 empty polls in a row.
const GstClockTime kPoll = 50 * GST_MSECOND;

// Copies row by row because the mapped stride may exceed width * 4; for width 10 and stride 48, 40
// bytes of each row are kept, leaving no padding in out.rgba.
bool toPicture(GstSample* sample, Picture& out) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA)
        return false;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) return false;
    out.width = GST_VIDEO_INFO_WIDTH(&info);
    out.height = GST_VIDEO_INFO_HEIGHT(&info);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(&out.rgba[static_cast<size_t>(y) * out.width * 4], data + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(out.width) * 4);
    gst_video_frame_unmap(&frame);
    return true;
}

// Takes only the first pending error message; an empty result means no error, which runPipeline
// relies on to keep going.
std::string busError(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string text;
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        text = std::string(error ? error->message : "unknown error") + " | " + (debug ? debug : "");
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

// Lives on runPipeline's stack and is handed to the probe without a destroy function, so it must
// outlive streaming; runPipeline sets the pipeline to NULL before it returns.
struct ProbeData {
    BeforeFrame call;
    GstElement* fx;
    int index = 0;
};

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* probe = static_cast<ProbeData*>(data);
    // The index keeps counting across seeks and flushes, one step for each buffer reaching the
    // pad.
    probe->call(probe->fx, probe->index++);
    return GST_PAD_PROBE_OK;
}

}  // namespace

PipelineRun runPipeline(const std::string& description, const std::vector<std::string>& sinks,
                        const BeforeFrame& beforeFrame, double seekTo, const SeekWhilePlaying& seek) {
    PipelineRun run;
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
    // A parse can yield a pipeline together with an error; both count as failure and the partial
    // pipeline is released.
    if (!pipeline || parseError) {
        run.error = "cannot make the pipeline: " + std::string(parseError ? parseError->message : "?");
        g_clear_error(&parseError);
        if (pipeline) gst_object_unref(pipeline);
        return run;
    }

    ProbeData probe{beforeFrame, nullptr};
    // The fx element is required only when a callback is given.
    if (beforeFrame) {
        probe.fx = gst_bin_get_by_name(GST_BIN(pipeline), "fx");
        if (!probe.fx) {
            run.error = "the pipeline has no element named fx";
            gst_object_unref(pipeline);
            return run;
        }
        GstPad* pad = gst_element_get_static_pad(probe.fx, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, &probe, nullptr);
        gst_object_unref(pad);
    }

    // Pausing and waiting for preroll first lets the flushing seek act before any frame is played;
    // neither result is checked.
    if (seekTo >= 0.0) {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_get_state(pipeline, nullptr, nullptr, kPullTimeout);
        gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                static_cast<gint64>(seekTo * GST_SECOND));
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // Sinks are drained one after another in the order given.
    for (const std::string& name : sinks) {
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
        if (!sink) {
            run.error = "the pipeline has no appsink named " + name;
            break;
        }
        // The entry exists even if the sink never receives a frame.
        std::vector<Picture>& frames = run.frames[name];
        // Until the end of the stream, an error on the bus, or a frame that never comes.
        GstClockTime waited = 0;
        while (run.error.empty() && !gst_app_sink_is_eos(GST_APP_SINK(sink))) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kPoll);
            // Each empty poll checks the bus, so a pipeline error ends the loop at once rather
            // than after the timeout.
            if (!sample) {
                run.error = busError(pipeline);
                waited += kPoll;
                if (waited > kPullTimeout) run.error = "no frame reached appsink " + name + " in time";
                continue;
            }
            // Reset on every frame, so the timeout applies per frame, not to the whole run.
            waited = 0;
            Picture picture;
            const bool ok = toPicture(sample, picture);
            gst_sample_unref(sample);
            if (!ok) run.error = "appsink " + name + " received a frame that is not RGBA";
            else frames.push_back(std::move(picture));
            // Only the first listed sink triggers the seek, found by address; afterFrames of -1
            // never equals a size, so no seek happens.
            if (&name == &sinks.front() && static_cast<int>(frames.size()) == seek.afterFrames) {
                // Frames queued in the appsink before the seek are flushed with it.
                const auto start = static_cast<gint64>(seek.position * GST_SECOND);
                // Half a frame short so exactly `frames` buffers start before stop: at position 2,
                // 10 frames, 30 fps, stop is 2 + 9.5 / 30 ≈ 2.317 s, letting 2.0 through 2.3 pass
                // and ending before 2.333.
                const auto stop = start + static_cast<gint64>((seek.frames - 0.5) / seek.rate * GST_SECOND);
                if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                                      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      GST_SEEK_TYPE_SET, start, GST_SEEK_TYPE_SET, stop))
                    run.error = "the seek while playing was refused";
            }
        }
        // Read even after an error; droppedLate gets an entry only when the stats carry "dropped".
        GstStructure* stats = nullptr;
        g_object_get(sink, "stats", &stats, nullptr);
        guint64 dropped = 0;
        if (stats && gst_structure_get_uint64(stats, "dropped", &dropped)) run.droppedLate[name] = dropped;
        if (stats) gst_structure_free(stats);
        gst_object_unref(sink);
        if (!run.error.empty()) break;
    }
    // The bus is checked a last time only when no earlier error was recorded.
    if (run.error.empty()) run.error = busError(pipeline);
    // Stopping the pipeline before the unrefs ends streaming, so the probe no longer touches the
    // stack ProbeData.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (probe.fx) gst_object_unref(probe.fx);
    gst_object_unref(pipeline);
    return run;
}

GParamSpec* findProperty(const char* factory, const char* property) {
    // A throwaway element is made only to reach its class; a factory that cannot make one gives
    // null.
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) return nullptr;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
    gst_object_unref(element);
    return spec;  // owned by the class, which stays alive
}

}  // namespace gsttest
