/*
 * Defines the qkbeatfollow element, a passthrough audio transform. It mixes each buffer to mono,
 * feeds it to a BeatFollower, and stamps the result with the running time of the buffer's end.
 * Each stamp goes to self->last under the object lock. It also goes to a Shared history registered
 * under the element's name, which beatSourceAt() reads from other threads. At most every 50 ms the
 * stamp is also posted as a 'qkbeat' message and pushed downstream as a custom event. The tap and
 * nudge action signals and the manual property replace or shift the beat that is told.
 */
#include "beat_follow.h"

#include <gst/audio/audio.h>
#include <gst/base/gstbasetransform.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "beat_follower.h"

namespace qkgst {
namespace {

GST_DEBUG_CATEGORY_STATIC(beat_debug);
#define GST_CAT_DEFAULT beat_debug

// What the element told at the end of one buffer, by running time.
struct Told {
    // The running time of the end of the buffer that produced these values.
    GstClockTime runningTime;
    double bpm, position, barPhase;
    bool pulsing;
};

// The beat one element tells, shared with the effect elements that follow it.
struct Shared {
    std::mutex mutex;
    // Pruned in transformIp to entries no more than kHistory older than the newest, and cleared on
    // flush-stop.
    std::deque<Told> told;  // the last ten seconds
};

// Guards only the registry map. The told history has its own mutex in Shared, and beatSourceAt
// releases this one before taking that one.
std::mutex gRegistryMutex;
// Weak pointers, so an element's Shared lives only while the element or a reader holds it, and a
// lookup can find an expired entry.
std::map<std::string, std::weak_ptr<Shared>>& registry() {
    static std::map<std::string, std::weak_ptr<Shared>> r;
    return r;
}

constexpr GstClockTime kHistory = 10 * GST_SECOND;
constexpr GstClockTime kPostEvery = 50 * GST_MSECOND;

// GType allocates the instance without running C++ constructors, so the C++ members are heap
// objects reached through pointers, created in instanceInit and deleted in finalize.
struct BeatFollow {
    GstBaseTransform parent;
    // Streaming thread.
    std::unique_ptr<fxrender::BeatFollower>* follower;
    GstAudioInfo* info;
    // GST_CLOCK_TIME_NONE until the first post after start().
    GstClockTime lastPosted;
    // Object lock: the hand controls and what was told last.
    fxrender::TapTempo* taps;
    gboolean manual;
    double manualBpm, manualPosition;   // the tapped beat: its tempo, and its count at
    GstClockTime manualAt;              // this running time
    double nudge;                       // beats added to the position told
    Told last;
    GstClockTime lastRunningTime;
    // Written in setCaps and read by the latency property, both under the object lock.
    guint64 latency;  // nanoseconds, of the follower in use
    // start() replaces this with a fresh Shared and stop() resets it to null.
    std::shared_ptr<Shared>* shared;
    std::string* registeredAs;
};

struct BeatFollowClass {
    GstBaseTransformClass parent;
};

// Property ids start at 1 because GObject reserves 0.
enum : guint { kPropManual = 1, kPropTempo, kPropPulsing, kPropLatency };
enum { kSignalTap, kSignalNudge, kSignalCount };
guint gSignals[kSignalCount];
// Set in classInit and used to chain sink_event and finalize to GstBaseTransform.
GstBaseTransformClass* gParent = nullptr;

BeatFollow* asBeat(gpointer p) { return reinterpret_cast<BeatFollow*>(p); }

double fract(double x) { return x - std::floor(x); }

// The position told at a running time (object lock held): the tapped beat in manual mode,
// else the follower's, moved by the nudge.
void manualAt(BeatFollow* self, GstClockTime rt, Told& t) {
    // Both times are converted to double, so a running time before manualAt gives negative beats
    // rather than an unsigned wrap. Example: manualBpm 120, manualAt 10 s, rt 11.5 s gives 1.5 s ×
    // 2 beats/s = 3 beats, so position = manualPosition + 3 and barPhase = fract(position / 4).
    const double beats = (static_cast<double>(rt) - static_cast<double>(self->manualAt)) / GST_SECOND * self->manualBpm / 60.0;
    t.bpm = self->manualBpm;
    t.position = self->manualPosition + beats;
    t.barPhase = fract(t.position / 4.0);
    // The hand-set beat always counts as pulsing.
    t.pulsing = true;
}

void doTap(BeatFollow* self) {
    // The tap time is the clock time minus the base time. It stays NONE without a clock, or when
    // the clock reads earlier than the base time.
    GstClockTime now = GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock) {
        const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
        const GstClockTime c = gst_clock_get_time(clock);
        if (c >= base) now = c - base;
        gst_object_unref(clock);
    }
    GST_OBJECT_LOCK(self);
    // Without a clock, the tap is placed at the running time of the last buffer analysed. If no
    // buffer has been analysed either, the tap is ignored.
    if (!GST_CLOCK_TIME_IS_VALID(now)) now = self->lastRunningTime;
    // The beat moves only when the TapTempo's tap() answers true for this time.
    if (GST_CLOCK_TIME_IS_VALID(now) && self->taps->tap(static_cast<double>(now) / GST_SECOND)) {
        // The tap falls on a beat: the next whole beat of what was told.
        Told t = self->last;
        // When already manual, the hand beat is carried on to the tap time, so successive taps
        // continue it rather than restart from the follower's last stamp.
        if (self->manual) manualAt(self, now, t);
        self->manual = TRUE;
        self->manualBpm = self->taps->bpm();
        // ceil(x - 0.5) rounds to the nearest whole beat, with halves going down. For example, 7.4
        // and 7.5 give 7, and 7.6 gives 8.
        self->manualPosition = std::ceil(t.position - 0.5);
        self->manualAt = now;
        GST_INFO_OBJECT(self, "tapped: %.1f bpm", self->manualBpm);
    }
    GST_OBJECT_UNLOCK(self);
}

void doNudge(BeatFollow* self, gdouble beats) {
    GST_OBJECT_LOCK(self);
    // In manual mode the nudge moves the hand beat itself. Otherwise it builds up in self->nudge,
    // which transformIp adds to the follower's position, and which stays in force after manual
    // mode ends.
    if (self->manual) self->manualPosition += beats;
    else self->nudge += beats;
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self, "nudged by %g beats", beats);
}

void tapHandler(BeatFollow* self) { doTap(self); }
void nudgeHandler(BeatFollow* self, gdouble beats) { doNudge(self, beats); }

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    BeatFollow* self = asBeat(object);
    if (id == kPropManual) {
        GST_OBJECT_LOCK(self);
        self->manual = g_value_get_boolean(value);
        // manualBpm is 0 only until the first tap or the first switch to manual. After that,
        // switching manual back on resumes the earlier hand beat, extrapolated from its manualAt.
        if (self->manual && self->manualBpm <= 0.0) {
            // Manual without taps: the tempo and position told now, held on.
            self->manualBpm = self->last.bpm > 0.0 ? self->last.bpm : 120.0;
            self->manualPosition = self->last.position;
            // Running time 0 when no buffer has had a valid running time yet.
            self->manualAt = GST_CLOCK_TIME_IS_VALID(self->lastRunningTime) ? self->lastRunningTime : 0;
        }
        GST_OBJECT_UNLOCK(self);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    BeatFollow* self = asBeat(object);
    // Everything read here is written by the streaming thread or the signal handlers under this
    // same lock.
    GST_OBJECT_LOCK(self);
    switch (id) {
    case kPropManual: g_value_set_boolean(value, self->manual); break;
    case kPropTempo: g_value_set_double(value, self->last.bpm); break;
    case kPropPulsing: g_value_set_boolean(value, self->last.pulsing); break;
    case kPropLatency: g_value_set_uint64(value, self->latency); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(self);
}

gboolean setCaps(GstBaseTransform* trans, GstCaps* in, GstCaps*) {
    BeatFollow* self = asBeat(trans);
    // A FALSE return refuses the caps. On success, each caps change builds a new follower at the
    // new sample rate, which drops everything the previous one had heard.
    if (!gst_audio_info_from_caps(self->info, in)) return FALSE;
    *self->follower = std::make_unique<fxrender::BeatFollower>(static_cast<unsigned>(GST_AUDIO_INFO_RATE(self->info)));
    GST_OBJECT_LOCK(self);
    // latency() is multiplied by GST_SECOND and rounded to whole nanoseconds for the property.
    self->latency = static_cast<guint64>(std::lround((*self->follower)->latency() * GST_SECOND));
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean start(GstBaseTransform* trans) {
    BeatFollow* self = asBeat(trans);
    // gst_object_get_name returns a copy, freed below. A null name registers under the empty
    // string.
    gchar* name = gst_object_get_name(GST_OBJECT(self));
    *self->registeredAs = name ? name : "";
    g_free(name);
    *self->shared = std::make_shared<Shared>();
    {
        // A later start of another element with the same name overwrites this entry, so the newest
        // element takes over the name.
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        registry()[*self->registeredAs] = *self->shared;
    }
    // The first buffer after start posts at once.
    self->lastPosted = GST_CLOCK_TIME_NONE;
    return TRUE;
}

gboolean stop(GstBaseTransform* trans) {
    BeatFollow* self = asBeat(trans);
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = registry().find(*self->registeredAs);
        // The entry is erased only if it still points at this element's Shared. Otherwise another
        // element took over the name and keeps its entry.
        if (it != registry().end() && it->second.lock() == *self->shared) registry().erase(it);
    }
    // This drops the element's reference. A beatSourceAt call that already locked the weak pointer
    // keeps the Shared alive until it returns.
    self->shared->reset();
    self->follower->reset();
    return TRUE;
}

gboolean sinkEvent(GstBaseTransform* trans, GstEvent* event) {
    BeatFollow* self = asBeat(trans);
    // After a flush, such as a seek, the follower's history and the told beats are discarded, so
    // times from before the flush are not matched against new running times.
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP && *self->follower && *self->shared) {
        (*self->follower)->reset();
        std::lock_guard<std::mutex> lock((*self->shared)->mutex);
        (*self->shared)->told.clear();
    }
    // Chaining keeps the parent's handling and forwarding of every event, including this one.
    return gParent->sink_event(trans, event);
}

// The sound goes through untouched; its mix to mono feeds the follower.
GstFlowReturn transformIp(GstBaseTransform* trans, GstBuffer* buffer) {
    BeatFollow* self = asBeat(trans);
    fxrender::BeatFollower* follower = self->follower->get();
    // Before caps are set, or after stop(), buffers pass through without analysis.
    if (!follower || !*self->shared) return GST_FLOW_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_OK;
    // max(1, …) keeps the division below away from zero.
    const int channels = std::max(1, GST_AUDIO_INFO_CHANNELS(self->info));
    // Example: 4096 bytes of stereo S16 at 4 bytes per frame give 1024 frames.
    const size_t frames = map.size / static_cast<size_t>(GST_AUDIO_INFO_BPF(self->info));
    std::vector<float> mono(frames, 0.0f);
    // The pad caps allow only F32LE and S16LE, so anything other than F32 is read as 16-bit
    // samples and scaled by 1/32768 into [-1, 1).
    const bool isFloat = GST_AUDIO_INFO_FORMAT(self->info) == GST_AUDIO_FORMAT_F32;
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const size_t k = i * static_cast<size_t>(channels) + static_cast<size_t>(c);
            sum += isFloat ? reinterpret_cast<const float*>(map.data)[k]
                           : static_cast<float>(reinterpret_cast<const gint16*>(map.data)[k]) / 32768.0f;
        }
        // The channels are averaged, not summed, so the mono signal stays within the range of its
        // inputs.
        mono[i] = sum / static_cast<float>(channels);
    }
    gst_buffer_unmap(buffer, &map);
    follower->feed(mono.data(), mono.size());
    const fxrender::BeatNow now = follower->now();

    // The running time of the buffer's end: the moment the follower's "now" is for.
    GstClockTime rt = GST_CLOCK_TIME_NONE;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        // Example: 1024 frames at 48000 Hz put the end about 21.3 ms after the PTS. The scale
        // helper keeps frames × GST_SECOND from overflowing.
        const GstClockTime end = pts + gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(GST_AUDIO_INFO_RATE(self->info)));
        // NONE for a time outside the segment. A buffer without a PTS, or outside the segment, is
        // analysed but tells nothing.
        rt = gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, end);
    }
    if (!GST_CLOCK_TIME_IS_VALID(rt)) return GST_FLOW_OK;
    Told t{rt, now.bpm, now.position, now.barPhase, now.pulsing};
    GST_OBJECT_LOCK(self);
    // Manual mode replaces the follower's values entirely. Otherwise only the nudge is applied.
    if (self->manual) {
        manualAt(self, rt, t);
    } else {
        t.position += self->nudge;
        // The nudge is in beats, and a bar is four beats. Example: barPhase 0.9 with a nudge of 1
        // gives fract(0.9 + 0.25) = 0.15.
        t.barPhase = fract(now.barPhase + self->nudge / 4.0);
    }
    self->last = t;
    self->lastRunningTime = rt;
    GST_OBJECT_UNLOCK(self);
    {
        std::lock_guard<std::mutex> lock((*self->shared)->mutex);
        auto& told = (*self->shared)->told;
        // Stamps are pushed in buffer order. Those more than kHistory older than this one are
        // dropped, so at rt 25 s everything from 15 s on is kept.
        told.push_back(t);
        while (!told.empty() && told.front().runningTime + kHistory < rt) told.pop_front();
    }
    // Example: after posting at 1.000 s, buffers ending before 1.050 s post nothing.
    if (!GST_CLOCK_TIME_IS_VALID(self->lastPosted) || rt >= self->lastPosted + kPostEvery) {
        self->lastPosted = rt;
        auto make = [&]() {
            // A new structure is built for each use, because the message and the event each take
            // ownership of the structure they are given.
            return gst_structure_new("qkbeat", "bpm", G_TYPE_DOUBLE, t.bpm, "bar-phase", G_TYPE_DOUBLE, t.barPhase,
                                     "position", G_TYPE_DOUBLE, t.position, "pulsing", G_TYPE_BOOLEAN, t.pulsing,
                                     "running-time", G_TYPE_UINT64, static_cast<guint64>(rt), "latency", G_TYPE_UINT64,
                                     static_cast<guint64>(std::lround(follower->latency() * GST_SECOND)), nullptr);
        };
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), make()));
        // The event goes out on the src pad from the streaming thread, ahead of the buffer that
        // produced it.
        gst_pad_push_event(GST_BASE_TRANSFORM_SRC_PAD(trans), gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, make()));
    }
    return GST_FLOW_OK;
}

void instanceInit(GTypeInstance* instance, gpointer) {
    BeatFollow* self = asBeat(instance);
    // Allocated here because GType zero-fills the instance. finalize deletes each of these.
    self->follower = new std::unique_ptr<fxrender::BeatFollower>();
    self->info = gst_audio_info_new();
    self->taps = new fxrender::TapTempo();
    // A Shared exists from the start, so the pointer is never null before start() replaces it.
    self->shared = new std::shared_ptr<Shared>(std::make_shared<Shared>());
    self->registeredAs = new std::string();
    self->manual = FALSE;
    self->manualBpm = 0.0;
    self->manualPosition = 0.0;
    self->manualAt = 0;
    self->nudge = 0.0;
    self->last = Told{0, 0.0, 0.999, 0.0, false};
    self->lastRunningTime = GST_CLOCK_TIME_NONE;
    self->lastPosted = GST_CLOCK_TIME_NONE;
    self->latency = 0;
    // Buffers go downstream as they came, while transform_ip still reads each one.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

void finalize(GObject* object) {
    BeatFollow* self = asBeat(object);
    delete self->follower;
    gst_audio_info_free(self->info);
    delete self->taps;
    delete self->shared;
    delete self->registeredAs;
    // The C++ members are freed before chaining up to the parent's finalize.
    G_OBJECT_CLASS(gParent)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    // The parent class is looked up once here, for the chained calls in sinkEvent and finalize.
    gParent = static_cast<GstBaseTransformClass*>(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, kPropManual,
        g_param_spec_boolean("manual", "Manual",
                             "Tell the tapped beat (set by the tap signal) instead of the one heard; off goes back "
                             "to following the sound. Default off.",
                             FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, kPropTempo,
        g_param_spec_double("tempo", "Tempo", "The tempo told now, in beats per minute (0 before the first beat).", 0.0,
                            1000.0, 0.0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, kPropPulsing,
        g_param_spec_boolean("pulsing", "Pulsing", "A steady beat is followed now.", FALSE,
                             static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, kPropLatency,
        g_param_spec_uint64("latency", "Latency",
                            "How long after a sound the analysis has all of it, in nanoseconds; beats it has locked "
                            "onto are told on time.",
                            0, G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    // Action signals can be emitted by applications, for example with g_signal_emit_by_name. tap
    // takes no arguments.
    gSignals[kSignalTap] = g_signal_new_class_handler(
        "tap", G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
        G_CALLBACK(tapHandler), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    gSignals[kSignalNudge] = g_signal_new_class_handler(
        "nudge", G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
        G_CALLBACK(nudgeHandler), nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_DOUBLE);

    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(
        elementClass, "Beat follower", "Filter/Analyzer/Audio",
        "Passes sound through unchanged and follows its beat: tempo and bar phase as 'qkbeat' element messages "
        "and downstream events, for effect elements whose beat-source names this element. Action signals: "
        "tap (tap tempo, a beat on the tap) and nudge (move the beat by a number of beats).",
        "Qor Kandorvale");
    // One caps set serves both pads and matches the two sample formats that transformIp reads.
    GstCaps* caps = gst_caps_from_string(
        "audio/x-raw, format=(string){ F32LE, S16LE }, layout=(string)interleaved, rate=(int)[ 8000, 192000 ], "
        "channels=(int)[ 1, 8 ]");
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseTransformClass* transClass = GST_BASE_TRANSFORM_CLASS(klass);
    transClass->set_caps = setCaps;
    transClass->start = start;
    transClass->stop = stop;
    transClass->sink_event = sinkEvent;
    transClass->transform_ip = transformIp;
    // passthrough_on_same_caps is set because the element never changes the audio.
    transClass->passthrough_on_same_caps = TRUE;
}

}  // namespace

bool registerBeatFollowElement(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(beat_debug, "qkbeatfollow", 0, "The live beat follower element");
    // The type is registered once per process, even if plugin registration runs more than once.
    static GType type = 0;
    if (!type) {
        GTypeInfo info{};
        info.class_size = sizeof(BeatFollowClass);
        info.class_init = classInit;
        info.instance_size = sizeof(BeatFollow);
        info.instance_init = instanceInit;
        type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, "QkBeatFollow", &info, static_cast<GTypeFlags>(0));
    }
    return gst_element_register(plugin, "qkbeatfollow", GST_RANK_NONE, type);
}

bool beatSourceAt(const std::string& name, GstClockTime runningTime, double& bpm, double& barPhase) {
    // The strong reference taken under the registry mutex keeps the history alive after that mutex
    // is released.
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = registry().find(name);
        if (it == registry().end()) return false;
        shared = it->second.lock();
    }
    // Null when the element has stopped and its Shared has been freed.
    if (!shared) return false;
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->told.empty()) return false;
    // The last thing told at or before the time (the first when the video is ahead of all of
    // it), carried on at its tempo while it pulses, at most two beats.
    const Told* t = &shared->told.front();
    // The entry chosen is the last one, in deque order, at or before the requested time. If none
    // qualifies, the front entry stands.
    for (const Told& x : shared->told)
        if (x.runningTime <= runningTime) t = &x;
    bpm = t->bpm;
    double beats = 0.0;
    // Example: a stamp at 10.0 s, 120 bpm, barPhase 0.25. Asked for 10.5 s, it gives 1 beat and
    // barPhase 0.5. Asked for 12 s, the 4 beats clamp to 2, giving 0.75. Without pulsing, the
    // phase stands still.
    if (t->pulsing && t->bpm > 0.0)
        beats = std::clamp((static_cast<double>(runningTime) - static_cast<double>(t->runningTime)) / GST_SECOND * t->bpm / 60.0, -2.0, 2.0);
    // fract keeps negative sums in [0, 1): -0.1 becomes 0.9.
    barPhase = fract(t->barPhase + beats / 4.0);
    return true;
}

}  // namespace qkgst
