// Input stabilisation and motion reveal. Keyed input has its alpha smoothed over time; the
// stabilised copy replaces the host's input for the rest of the frame. While motion reveal is
// requested, a trail of where the picture moves is kept beside it.
//
//   reads   the host's input texture, the stabilisation ring (previous frame)
//   writes  the stabilisation ring (-> input()), the reveal ring (-> revealField())
#pragma once

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "abi/ffgl.h"
#include "pipeline/frame_sizes.h"
#include "passkit/pass.h"
#include "passkit/ring.h"

namespace fxpass {

class StabStage {
public:
    // Programs built at GL set-up; the reveal program is compiled on first need.
    bool build();
    // Whether the stab pass runs this frame; restarts the histories when it starts again or
    // when motion reveal is newly requested.
    bool decide(bool personScope, float edgeSmooth, bool revealRequested);
    // Makes or resizes the rings for this frame's input, within the context's limit; false when
    // the pass cannot run.
    bool prepare(const ffgl::TextureDescription& input, float renderScale, int internalWidth, int internalHeight,
                 bool revealRequested, const fxsizes::TargetLimit& limit);
    void run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], float edgeSmooth, float revealSens,
             float revealDecay, float interval);
    // While the pass does not run: one step per frame of what its first frame would otherwise
    // pay (the reveal program's build, when the effect reads the reveal trail, and the first
    // draw of each program, for which software rasterisers compile code of their own), into
    // targets of a few texels made like the rings, reading the host's input as the frame does.
    // A flip then draws the same pictures without those costs. FX_WARM_AHEAD=0 turns it off.
    void ahead(const ffglex::ScreenQuad& quad, const ffgl::TextureDescription& input, bool revealUsed);
    void release();

    // The newest stabilised input.
    GLuint input() const { return stabRing_.current().texture(); }
    int inputWidth() const { return stabRing_.current().width(); }
    int inputHeight() const { return stabRing_.current().height(); }
    // The motion-reveal trail; 0 while there is no reveal ring.
    GLuint revealField() const { return revealRing_.current().valid() ? revealRing_.current().texture() : 0; }

private:
    void runReveal(const ffglex::ScreenQuad& quad, const float maxUV[2], float sens, float decay, float interval);

    fxkit::Pass stab_;
    fxkit::Pass reveal_;
    bool revealFailed_ = false;
    fxkit::Ring stabRing_;
    fxkit::Ring revealRing_;
    int size_[2] = {0, 0};
    bool revealReady_ = false;
    fxkit::WarmUp warmStab_{2};
    fxkit::WarmUp warmReveal_{2};
    bool ranLastFrame_ = false;
    bool revealLastFrame_ = false;
    // What ahead() has done: idle frames seen (up to the first step), each program's first draw.
    int aheadFrames_ = 0;
    bool aheadOn_ = true;
    bool stabWarmed_ = false;
    bool revealWarmed_ = false;
    fxkit::Ring aheadTargets_;
};

}  // namespace fxpass
