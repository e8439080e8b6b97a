// The beat an effect follows: a tempo (given, or taken from upstream tags until one is given),
// where the bars start, and the count of beats along a timeline (the stream's time) at the
// tempo of each moment, so that a change of tempo bends the count instead of making it jump.
// Plain arithmetic without GStreamer; the element keeps one under its object lock.
#pragma once

namespace qkgst {

class BeatClock {
public:
    static constexpr double kDefaultTempo = 120.0;               // beats per minute
    static constexpr double kMinTempo = 1.0, kMaxTempo = 1000.0;  // the usable tempos
    static constexpr double kMaxOffset = 64.0;                   // beats either way
    static constexpr double kBeatsPerBar = 4.0;

    // A tempo given by the user: upstream tags no longer change it.
    void setTempo(double bpm);
    // A tempo from an upstream tag: kept when it is a usable tempo (finite, kMinTempo to
    // kMaxTempo; false otherwise), and in force until a tempo is given.
    bool takeTagTempo(double bpm);
    bool tempoGiven() const { return tempoGiven_; }
    // The tempo in force: the given one, else the last tag's, else the default.
    double tempo() const { return tempoGiven_ || tagTempo_ <= 0.0 ? tempo_ : tagTempo_; }

    // A tapped beat: the tempo `bpm` from now on (as setTempo), with a whole beat at `seconds` of
    // the timeline (the moment of the last tap, at or before the last position counted to).
    void tapBeat(double bpm, double seconds);
    // Moves the beat on by `beats` (back when negative): kept through seeks, as beat-offset.
    void nudge(double beats) { nudge_ += beats; }
    double nudged() const { return nudge_; }

    // Where the bars start, in beats of the timeline: with 1 the first bar starts one beat in.
    void setOffset(double beats) { offset_ = beats; }
    double offset() const { return offset_; }

    // The next position starts the count afresh from the position itself (a start, a seek):
    // the same moment of the timeline gets the same phase.
    void restart() { counting_ = false; }
    // Counts the beats up to `seconds` of the timeline at the tempo in force, and takes the
    // tempo and bar phase of that moment.
    void advanceTo(double seconds);

    double beats() const { return beats_; }
    // At the last position counted to: the tempo then and where in its bar it lies (0 to 1).
    double positionTempo() const { return positionTempo_; }
    double barPhase() const { return barPhase_; }

private:
    double tempo_ = kDefaultTempo;
    bool tempoGiven_ = false;
    double tagTempo_ = 0.0;  // 0: no tag had one
    double offset_ = 0.0;
    double nudge_ = 0.0;  // beats added to the count
    bool counting_ = false;  // false: the next position starts the count
    double position_ = 0.0;  // seconds, the last position counted to
    double beats_ = 0.0;     // at position_
    double positionTempo_ = kDefaultTempo, barPhase_ = 0.0;
};

}  // namespace qkgst
