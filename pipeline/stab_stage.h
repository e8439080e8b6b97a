// Input stabilisation and motion reveal. Keyed input has its alpha smoothed over time; the
// stabilised copy replaces the host's input for the rest of the frame. While motion reveal is
// requested, a trail of where the picture moves is kept beside it.
//
//   reads   the host's input texture, the stabilisation ring (previous frame)
//   writes  the stabilisation ring (-> the frame's input), the reveal ring (-> reveal)
#pragma once

#include "abi/ffgl.h"
#include "passkit/pass.h"
#include "passkit/ring.h"
#include "passkit/work_ahead.h"
#include "pipeline/frame.h"

namespace fxpass {

class StabStage : public Stage {
public:
    StabStage() { owned_.add(stab_, reveal_, stabRing_, revealRing_, aheadTargets_); }
    StageIO io() const override { return {kSlotInput | kSlotClock, kSlotInput | kSlotReveal}; }
    // Programs built at GL set-up; the reveal program is compiled on first need.
    bool build();
    bool build(const StageSetup&) override { return build(); }
    void programTexts(const StageSetup&, fxkit::ProgramTexts& out) override;
    // Runs for keyed input with "Edge_Smooth", or while motion reveal is requested; restarts
    // the histories when it starts again or when motion reveal is newly requested, and makes or
    // resizes the rings for this frame's input within the context's limit.
    bool prepare(Frame& frame) override;
    // The stabilised input replaces the frame's input; the reveal trail fills its slot.
    void run(Frame& frame) override;
    void release() override;
    // Whether the stage works ahead while it does not run (see ahead()); on by default.
    void setWorkAhead(bool on) { aheadOn_ = on; }

private:
    // The stabilisation, then the reveal.
    std::vector<fxkit::PassSource> passes();
    bool decide(bool personScope, float edgeSmooth, bool revealRequested);
    // The rings' size for the host's input.
    static void ringSize(const ffgl::TextureDescription& input, float renderScale, int internalWidth,
                         int internalHeight, const fxsizes::TargetLimit& limit, int& sw, int& sh);
    // The rings at `sw` x `sh` (ringSize), and the reveal program and ring when requested.
    bool prepareRings(int sw, int sh, bool revealRequested);
    // While the pass does not run: one step per frame of what its first frame would otherwise
    // pay (the reveal program's build, when the effect reads the reveal trail, and the first
    // draw of each program, for which software rasterisers compile code of their own), into
    // targets of a few texels made like the rings, reading the host's input as the frame does.
    // A switch then draws the same pictures without those costs.
    void ahead(const ffglex::ScreenQuad& quad, const ffgl::TextureDescription& input, bool revealUsed);
    void runReveal(const ffglex::ScreenQuad& quad, const float maxUV[2], float sens, float decay, float interval);
    // The motion-reveal trail; 0 while there is no reveal ring.
    GLuint revealField() const { return revealRing_.current().valid() ? revealRing_.current().texture() : 0; }

    fxkit::Pass stab_;
    fxkit::Pass reveal_;
    bool revealFailed_ = false;
    fxkit::Ring stabRing_;
    fxkit::Ring revealRing_;
    int size_[2] = {0, 0};
    bool revealReady_ = false;
    fxkit::HistoryRestart stabHistory_{2};
    fxkit::HistoryRestart revealHistory_{2};
    bool ranLastFrame_ = false;
    bool revealLastFrame_ = false;
    // What ahead() has done: its schedule, each program's first draw.
    fxkit::WorkAhead workAhead_;
    bool aheadOn_ = true;
    bool stabWarmed_ = false;
    bool revealWarmed_ = false;
    fxkit::Ring aheadTargets_;
};

}  // namespace fxpass
