// Work ahead: the costs of a program's first use (its compile and link, and its first draw, for
// which rasterisers compile code of their own) paid in earlier frames, one step a frame, so that
// the frame that turns a stage on or flips a look does not pay them all at once. (Not to be
// confused with a history restart, fxkit::HistoryRestart, which is about a pass's own memory.)
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gl/shader_program.h"

namespace fxkit {

// Whether stages work ahead: on unless FX_WARM_AHEAD is "0" (every first use then paid on its
// own frame).
inline bool workAheadEnabled() {
    const char* value = std::getenv("FX_WARM_AHEAD");
    return !(value && std::strcmp(value, "0") == 0);
}

// The side of a stand-in target made for one of `side` texels, for a program's first draw ahead:
// a few texels, a power of two where `side` is. A rasteriser's code depends on the formats, the
// sampling and that, not on the sizes.
inline int standInSide(uint64_t side) { return side != 0 && (side & (side - 1)) == 0 ? 2 : 3; }

// One stage's schedule of work ahead. It starts once kCalmFrames frames in a row were calm (the
// first frames of an instance are long already, and a look must have settled), then takes one
// step a frame until the stage says it is finished.
class WorkAhead {
public:
    static constexpr int kCalmFrames = 3;

    // Whether this frame takes a step, counting the calls as the calm frames.
    bool due() {
        const int calm = calm_;
        if (calm_ < kCalmFrames) ++calm_;
        return due(calm);
    }
    // The same, given how many frames before this one were calm.
    bool due(int calmFrames) {
        if (finished_) return false;
        if (!started_ && calmFrames < kCalmFrames) return false;
        started_ = true;
        return true;
    }
    bool started() const { return started_; }
    void finish() { finished_ = true; }
    bool finished() const { return finished_; }
    // As for a new instance.
    void restart() { *this = WorkAhead(); }

private:
    int calm_ = 0;
    bool started_ = false;
    bool finished_ = false;
};

// One step of a program's build that does not wait: `start()` begins it when it has not begun
// (ShaderProgram::start), else a compile or link under way is polled. Answers the state after
// the step.
template <typename Start>
ffglex::ShaderProgram::BuildState buildStep(ffglex::ShaderProgram& program, Start start) {
    using State = ffglex::ShaderProgram::BuildState;
    const State state = program.buildState();
    if (state == State::Empty) return start();
    if (state == State::Compiling || state == State::Linking) return program.poll();
    return state;
}

}  // namespace fxkit
