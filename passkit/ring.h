// What a temporal pass keeps between frames: a ring of two targets, a warm-up counter for its
// history, and the time factors that make its smoothing independent of the frame rate.
#pragma once

#include <GL/glew.h>

#include <cmath>

#include "gl/render_target.h"

namespace fxkit {

// A pair of targets used alternately: read the current one, write the other, flip.
struct Ring {
    ffglex::RenderTarget member[2];
    int index = 0;

    ffglex::RenderTarget& current() { return member[index]; }
    ffglex::RenderTarget& next() { return member[index ^ 1]; }
    const ffglex::RenderTarget& current() const { return member[index]; }
    void flip() { index ^= 1; }
    bool valid() const { return member[0].valid() && member[1].valid(); }
    // Remakes both members; on failure both are released.
    bool create(int width, int height, GLenum format) {
        release();
        if (member[0].create(width, height, format) && member[1].create(width, height, format)) return true;
        release();
        return false;
    }
    void clear() const {
        member[0].clear();
        member[1].clear();
    }
    void release() {
        member[0].release();
        member[1].release();
    }
};

// The restart of a temporal pass's history: a counter set to 2 makes the next two runs start
// their history afresh instead of blending with it. (Not the work ahead, fxkit::WorkAhead.)
class HistoryRestart {
public:
    void restart() { count_ = 2; }
    bool hasHistory() const { return count_ < 1; }
    // The pass's `warm` uniform: 1 once it has a history to blend with.
    float flag() const { return hasHistory() ? 1.0f : 0.0f; }
    // After the pass has drawn.
    void ran() {
        if (count_ > 0) --count_;
    }
    int count() const { return count_; }
    explicit HistoryRestart(int initial) : count_(initial) {}

private:
    int count_;
};

// A per-1/60-s factor applied over one frame interval: f^(60 t), in double.
inline float perFrame(double factor, double interval) {
    return static_cast<float>(std::pow(factor, 60.0 * interval));
}

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace fxkit
