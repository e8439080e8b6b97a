// qkgst-live-measure: how a GL filter keeps up in a live pipeline with a sync sink.
//
//   qkgst-live-measure "<filter and its properties>" <width>x<height> [seconds] [fps] [queue]
//
// Runs  videotestsrc is-live=true pattern=ball ! video/x-raw,<size>,<fps> ! glupload
//       ! <filter> [! queue] ! glimagesinkelement (sync)  for the given time (default 10 s at
// 25 fps; with "queue" the sink waits for its moments in a thread of its own)
// and prints one line: the frames the source made, those that reached the filter, those the
// filter drew, those the sink showed and those it dropped as late (drawn, then thrown away),
// and the pipeline's latency. Needs a display (xvfb-run -a). Not a test: a measurement.
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GstPadProbeReturn count(GstPad*, GstPadProbeInfo*, gpointer data) {
    ++*static_cast<std::atomic<int>*>(data);
    return GST_PAD_PROBE_OK;
}

void countOn(GstElement* element, const char* pad, std::atomic<int>* counter) {
    GstPad* p = gst_element_get_static_pad(element, pad);
    gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, count, counter, nullptr);
    gst_object_unref(p);
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    int width = 0, height = 0;
    if (argc < 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: %s \"<filter and its properties>\" <width>x<height> [seconds] [fps] [queue]\n",
                     argv[0]);
        return 2;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10.0;
    const int fps = argc > 4 ? std::atoi(argv[4]) : 25;
    const int frames = static_cast<int>(seconds * fps + 0.5);
    const bool queue = argc > 5 && std::string(argv[5]) == "queue";
    const std::string description = "videotestsrc name=src is-live=true pattern=ball num-buffers=" +
                                    std::to_string(frames) + " ! video/x-raw,format=RGBA,width=" + std::to_string(width) +
                                    ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
                                    "/1 ! glupload ! " + argv[1] + " name=fx ! " + (queue ? "queue ! " : "") +
                                    "glimagesinkelement name=sink sync=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "cannot make the pipeline %s: %s\n", description.c_str(), error ? error->message : "?");
        return 1;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* fx = gst_bin_get_by_name(GST_BIN(pipeline), "fx");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (!fx) {
        // A description of several elements: name=fx went to the last one.
        std::fprintf(stderr, "no element named fx in %s\n", description.c_str());
        return 1;
    }
    std::atomic<int> made{0}, reached{0}, drawn{0};
    countOn(src, "src", &made);
    countOn(fx, "sink", &reached);
    countOn(fx, "src", &drawn);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstClockTime latency = GST_CLOCK_TIME_NONE;
    int status = 0;
    for (bool done = false; !done;) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 1 * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_LATENCY));
        if (!message) continue;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_LATENCY: gst_bin_recalculate_latency(GST_BIN(pipeline)); break;
        case GST_MESSAGE_ERROR: {
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            std::fprintf(stderr, "error: %s\n", e ? e->message : "?");
            g_clear_error(&e);
            status = 1;
            done = true;
            break;
        }
        default: done = true;
        }
        gst_message_unref(message);
    }
    GstQuery* query = gst_query_new_latency();
    if (gst_element_query(pipeline, query)) gst_query_parse_latency(query, nullptr, &latency, nullptr);
    gst_query_unref(query);

    guint64 shown = 0, late = 0;
    GstStructure* stats = nullptr;
    g_object_get(sink, "stats", &stats, nullptr);
    if (stats) {
        gst_structure_get_uint64(stats, "rendered", &shown);
        gst_structure_get_uint64(stats, "dropped", &late);
        gst_structure_free(stats);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    std::printf("%-40s%s %4dx%-4d made %4d reached %4d drawn %4d shown %4llu late-at-sink %4llu (%.1f shown/s) latency %.0f ms\n",
                argv[1], queue ? " ! queue" : "", width, height, made.load(), reached.load(), drawn.load(),
                static_cast<unsigned long long>(shown), static_cast<unsigned long long>(late), shown / seconds,
                GST_CLOCK_TIME_IS_VALID(latency) ? latency / 1e6 : -1.0);
    gst_object_unref(bus);
    gst_object_unref(src);
    gst_object_unref(fx);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return status;
}
