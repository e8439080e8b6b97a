// The element's properties: its own (bpm, beat-offset, beat-source, bypass, premultiplied), its own
// action signals (tap, nudge) and one property or action signal per parameter of the plug-in, set
// on any thread under the object lock and taken by the next frame.
#include <algorithm>
#include <cmath>
#include <string>

#include "element.h"
#include "element_parts.h"
#include "names.h"

#define GST_CAT_DEFAULT ::qkgst::ffgl_debug

namespace qkgst::parts {
namespace {

// GObject property ids start at 1. Parameter i gets id kPropFirstParam + i, so host index 2 is id
// 8; event and skipped parameters leave their ids unused.
enum : guint { kPropBpm = 1, kPropPremultiplied, kPropBeatOffset, kPropBypass, kPropBeatSource, kPropFirstParam };

// Controllable lets gst_object_sync_values in beforeTransform drive these from control bindings;
// mutable-playing allows changes while the pipeline plays.
const GParamFlags kPropertyFlags = static_cast<GParamFlags>(
    G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE | GST_PARAM_MUTABLE_PLAYING);

// Every write happens under the object lock. A parameter's value is only stored and marked dirty
// here; the next frame's renderFrame collects it and gives it to the instance.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    ElementState& st = *asElement(object)->state;
    const EffectDescription& effect = effectOf(object);
    GST_OBJECT_LOCK(object);
    if (id == kPropBpm) {
        st.beat.setTempo(g_value_get_double(value));
        // Setting bpm, like setting beat-source below, stops following the tapped tempo.
        st.tapped = false;
    } else if (id == kPropBeatOffset) {
        st.beat.setOffset(g_value_get_double(value));
    } else if (id == kPropPremultiplied) {
        st.premultiplied = g_value_get_boolean(value) != FALSE;
    } else if (id == kPropBeatSource) {
        const char* name = g_value_get_string(value);
        // A null string is stored as empty, which means no beat source.
        st.beatSource = name ? name : "";
        st.tapped = false;
    } else if (id == kPropBypass) {
        st.bypass = g_value_get_boolean(value) != FALSE;
    } else if (id >= kPropFirstParam && id - kPropFirstParam < effect.parameters.size()) {
        const size_t index = id - kPropFirstParam;
        ParamValue& v = st.values[index];
        switch (effect.parameters[index].kind) {
        case ParamKind::Number: v.number = g_value_get_double(value); break;
        case ParamKind::Integer: v.number = g_value_get_int(value); break;
        case ParamKind::Boolean: v.number = g_value_get_boolean(value) ? 1.0 : 0.0; break;
        // An option stores its choice index; pluginNumber later turns it into the value the
        // plug-in expects.
        case ParamKind::Option: v.number = g_value_get_enum(value); break;
        case ParamKind::Text: {
            const char* text = g_value_get_string(value);
            v.text = text ? text : "";
            break;
        }
        case ParamKind::Event:
        case ParamKind::Skipped: break;
        }
        // Event and skipped kinds never get a property from installParameter, so in practice only
        // real values are marked here.
        v.dirty = true;
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
    GST_OBJECT_UNLOCK(object);
    // Called after unlocking, because updatePassthrough takes the object lock itself.
    if (id == kPropBypass) updatePassthrough(GST_BASE_TRANSFORM(object));
}

// Reads the stored values, which can be newer than what the instance has been given so far.
void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    ElementState& st = *asElement(object)->state;
    const EffectDescription& effect = effectOf(object);
    GST_OBJECT_LOCK(object);
    if (id == kPropBpm) {
        g_value_set_double(value, st.beat.tempo());
    } else if (id == kPropBeatOffset) {
        g_value_set_double(value, st.beat.offset());
    } else if (id == kPropPremultiplied) {
        g_value_set_boolean(value, st.premultiplied);
    } else if (id == kPropBeatSource) {
        g_value_set_string(value, st.beatSource.c_str());
    } else if (id == kPropBypass) {
        g_value_set_boolean(value, st.bypass);
    } else if (id >= kPropFirstParam && id - kPropFirstParam < effect.parameters.size()) {
        const size_t index = id - kPropFirstParam;
        const ParamValue& v = st.values[index];
        switch (effect.parameters[index].kind) {
        case ParamKind::Number: g_value_set_double(value, v.number); break;
        // Integer values are kept as doubles and truncated back to gint on read.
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
    // Several emissions before one frame merge into a single fire; renderFrame sends 1 before the
    // frame and 0 after it.
    GST_OBJECT_LOCK(element);
    asElement(element)->state->values[GPOINTER_TO_SIZE(index)].fire = true;
    GST_OBJECT_UNLOCK(element);
}

// A tap: with two taps or more the effect follows the tapped tempo (instead of bpm or the beat
// source) with a beat on the tap. The tap's moment is the clock's running time when upstream is
// live, else the running time of the frame last filtered.
void tap(GstElement* element) {
    // The lock is not held across gst_element_get_current_running_time; live is read first under
    // the lock, then the lock is taken again for the tap.
    ElementState& st = *asElement(element)->state;
    GstClockTime now = GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(element);
    const bool live = st.timing.live;
    GST_OBJECT_UNLOCK(element);
    if (live) now = gst_element_get_current_running_time(element);
    GST_OBJECT_LOCK(element);
    // When upstream is not live, or the clock gives no time, the last buffer's running time is
    // used. Before any buffer there is none, and the tap is ignored.
    if (!GST_CLOCK_TIME_IS_VALID(now)) now = st.lastRunning;
    double bpm = 0.0;
    // taps.tap() reports success once it has a tempo; only then is the beat placed and tap
    // following switched on.
    if (GST_CLOCK_TIME_IS_VALID(now) && st.taps.tap(static_cast<double>(now) / GST_SECOND)) {
        // The tapped tempo is clamped to the same range the bpm property accepts.
        bpm = std::clamp(st.taps.bpm(), BeatClock::kMinTempo, BeatClock::kMaxTempo);
        // Places the tap on the stream's timeline. For example, a last buffer at running 10 s and
        // stream 4 s with a tap at running 10.2 s gives 4.2 s; with the fallback time, at is
        // simply lastStream.
        const double at = st.lastStream + (static_cast<double>(now) - static_cast<double>(st.lastRunning)) / GST_SECOND;
        st.beat.tapBeat(bpm, at);
        st.tapped = true;
    }
    GST_OBJECT_UNLOCK(element);
    // bpm stays 0 unless a tempo was taken; the log and notify run after the lock is released.
    if (bpm > 0.0) {
        GST_INFO_OBJECT(element, "tapped: %.1f bpm", bpm);
        g_object_notify(G_OBJECT(element), "bpm");
    }
}

// Moves the beat the effect follows (tapped, given or heard) on by a number of beats.
void nudge(GstElement* element, gdouble beats) {
    // NaN or infinite nudges are dropped before they reach the beat.
    if (!std::isfinite(beats)) return;
    GST_OBJECT_LOCK(element);
    asElement(element)->state->beat.nudge(beats);
    GST_OBJECT_UNLOCK(element);
    GST_INFO_OBJECT(element, "nudged by %g beats", beats);
}

// An enum type for an option parameter; its values live as long as the process.
GType optionEnumType(const EffectDescription& effect, const EffectParameter& p) {
    // The name is built from the element name (from its sixth character on) and the parameter
    // name. If that type already exists, a counter is appended: base, base2, base3 and so on,
    // until the name is free.
    const std::string base = "GstFfgl" + camelName(effect.elementName.substr(5)) + camelName(p.name);
    std::string name = base;
    for (int n = 2; g_type_from_name(name.c_str()) != 0; ++n) name = base + std::to_string(n);
    // The array is never freed because the registered enum keeps pointing at it. Values are the
    // choice indices 0 to n-1, the all-null entry ends the list, and the labels and nicks point
    // into the description's strings.
    auto* values = new GEnumValue[p.choices.size() + 1];
    for (size_t i = 0; i < p.choices.size(); ++i)
        values[i] = GEnumValue{static_cast<gint>(i), p.choices[i].label.c_str(), p.choices[i].nick.c_str()};
    values[p.choices.size()] = GEnumValue{0, nullptr, nullptr};
    // g_intern_string gives a name string that lasts as long as the process, as static
    // registration requires.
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
        // The bounds and the default are truncated to gint.
        spec = g_param_spec_int(name, nick, blurb, static_cast<gint>(p.minimum), static_cast<gint>(p.maximum),
                                static_cast<gint>(p.defaultValue), kPropertyFlags);
        break;
    case ParamKind::Boolean:
        spec = g_param_spec_boolean(name, nick, blurb, p.defaultValue != 0.0, kPropertyFlags);
        break;
    case ParamKind::Option:
        // The default is a choice index into the enum registered just above.
        spec = g_param_spec_enum(name, nick, blurb, optionEnumType(effect, p), static_cast<gint>(p.defaultValue),
                                 kPropertyFlags);
        break;
    case ParamKind::Text:
        spec = g_param_spec_string(name, nick, blurb, p.defaultText.c_str(), kPropertyFlags);
        break;
    case ParamKind::Event: {
        // The host index travels as the closure's data, so fireEvent receives the emitting element
        // first and the index last.
        GClosure* closure = g_cclosure_new(G_CALLBACK(fireEvent), GSIZE_TO_POINTER(index), nullptr);
        g_signal_newv(name, G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                      closure, nullptr, nullptr, nullptr, G_TYPE_NONE, 0, nullptr);
        // Events become action signals, not properties, so no property is installed for them.
        return;
    }
    case ParamKind::Skipped: return;
    }
    // The id follows the host index, matching the lookup in setProperty and getProperty.
    g_object_class_install_property(klass, static_cast<guint>(kPropFirstParam + index), spec);
}

}  // namespace

// Bypass with the output's caps the input's hands each buffer on as it is (GstBaseTransform's
// passthrough); a change makes the element negotiate again, so that its buffer pool fits.
void updatePassthrough(GstBaseTransform* trans) {
    const ElementState& st = *asElement(trans)->state;
    GST_OBJECT_LOCK(trans);
    // With different caps, bypass cannot hand the buffer on; filterTexture draws the input through
    // the copy shader instead.
    const bool passthrough = st.bypass && st.sameCaps;
    GST_OBJECT_UNLOCK(trans);
    // Returns early when nothing changes, so no needless renegotiation is triggered.
    if ((gst_base_transform_is_passthrough(trans) != FALSE) == passthrough) return;
    gst_base_transform_set_passthrough(trans, passthrough);
    // The source is reconfigured so negotiation runs again and the buffer pool fits the new mode.
    gst_base_transform_reconfigure_src(trans);
    GST_DEBUG_OBJECT(trans, "passthrough %s", passthrough ? "on" : "off");
}

void installProperties(GObjectClass* objectClass, const EffectDescription& effect) {
    // The handlers are set before any property is installed on the class.
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    g_object_class_install_property(
        objectClass, kPropBpm,
        g_param_spec_double("bpm", "BPM",
                            "Tempo of the beat the effect follows, in beats per minute. The beat advances with the "
                            "stream's time at the tempo of each moment (a change bends it, never jumps it); after a "
                            "seek it follows the stream position. Until it is set, the tempo of upstream tags "
                            "(beats-per-minute) is used when there is one. From 1 to 1000, default 120.",
                            BeatClock::kMinTempo, BeatClock::kMaxTempo, BeatClock::kDefaultTempo, kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropBeatOffset,
        g_param_spec_double("beat-offset", "Beat offset",
                            "Where the bars start, in beats of the stream (four beats a bar): with 1 the first bar "
                            "starts one beat into the stream, with -0.5 half a beat before it. From -64 to 64, "
                            "default 0.",
                            -BeatClock::kMaxOffset, BeatClock::kMaxOffset, 0.0, kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropBeatSource,
        g_param_spec_string("beat-source", "Beat source",
                            "The name of a qkbeatfollow element in the pipeline whose beat the effect follows "
                            "(tempo and bar phase heard in its sound, at each frame's running time); beat-offset "
                            "still moves the bar start. Until that element has a beat, bpm applies. Default none.",
                            "", kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropBypass,
        g_param_spec_boolean("bypass", "Bypass",
                             "Pass the video through as it comes, without running the effect (which keeps its "
                             "state and goes on from there when bypass ends). Default off.",
                             FALSE, kPropertyFlags));
    g_object_class_install_property(
        objectClass, kPropPremultiplied,
        g_param_spec_boolean("premultiplied", "Premultiplied",
                             "The video's colour is premultiplied by its alpha: hand it to the plug-in and back "
                             "unchanged (otherwise straight alpha is premultiplied on the way in and divided out "
                             "on the way back). Default off.",
                             FALSE, kPropertyFlags));
    // tap takes no arguments and nudge takes one double (the beats); both are action signals that
    // applications emit.
    g_signal_new_class_handler("tap", G_TYPE_FROM_CLASS(objectClass),
                               static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK(tap),
                               nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    g_signal_new_class_handler("nudge", G_TYPE_FROM_CLASS(objectClass),
                               static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION), G_CALLBACK(nudge),
                               nullptr, nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_DOUBLE);
    // Parameters are installed in host index order, the order ids and values use.
    for (size_t i = 0; i < effect.parameters.size(); ++i) installParameter(objectClass, effect, i);
}

// These must be the names installed above.
std::set<std::string> ownPropertyNames() { return {"bpm", "premultiplied", "beat-offset", "bypass", "beat-source"}; }

std::set<std::string> ownSignalNames() { return {"tap", "nudge"}; }

}  // namespace qkgst::parts
