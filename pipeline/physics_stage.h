// The inertia physics field: the subject's body velocity by optical flow on the mask field,
// and a damped spring that lags behind it; for big frames also the spring displacement
// low-passed once per field texel.
//
//   reads   the stabilised mask field, the physics and spring rings (previous frame)
//   writes  the signal's differences, the spring ring, the physics ring (-> field()), the inertia prefilter target
//           (-> inertiaField())
#pragma once

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/ring.h"
#include "pipeline/frame.h"
#include "passkit/two_targets.h"

namespace fxpass {

class PhysicsStage : public Stage {
public:
    PhysicsStage() {
        owned_.add(solve_, differences_, prefilter_, restTiles_, restDilate_, restTile_, rest_, grad_, phys_, spring_,
                   inertia_, bothNext_);
    }
    StageIO io() const override { return {kSlotMask | kSlotClock, kSlotPhys}; }
    // The prefilter and rest map programs only for effects that take the framework's inertia.
    bool build(bool genericInertia);
    bool build(const StageSetup& setup) override { return build(setup.genericInertia); }
    void programTexts(const StageSetup&, fxkit::ProgramTexts& out) override {
        fxkit::appendProgramTexts(passes(true), out);
    }
    // Remakes and clears both rings (and makes the prefilter target) at the frame's field
    // height when it changed, and restarts the history.
    bool prepare(Frame& frame) override;
    // The physics field from the mask field, then what the displacement needs at this size: the
    // low-pass for big frames, else the rest map.
    void run(Frame& frame) override;
    void release() override;

    // The steps of run, for fields of any size.
    bool resize(int width, int height, bool genericInertia);
    // The body velocity and the spring from the mask field, one step of the given interval.
    void solve(const ffglex::ScreenQuad& quad, const ffglex::RenderTarget& maskField, const float fieldTexel[2],
               float interval, float inertia);
    // The 9-tap low-pass of the displacement, for an output of the given aspect (height / width).
    void prefilter(const ffglex::ScreenQuad& quad, float aspectYX);
    // The rest map of the displacement for the main program's own 9-tap disc (frames without
    // the prefilter), for an output of the given aspect; false when it could not be made.
    bool restMap(const ffglex::ScreenQuad& quad, float aspectYX);
    const ffglex::RenderTarget& field() const { return phys_.current(); }
    const ffglex::RenderTarget& springField() const { return spring_.current(); }
    const ffglex::RenderTarget& restField() const { return rest_; }
    // The tallest field whose padded differences fit a target of the context's largest height.
    static int largestFieldHeight(int limitHeight) { return limitHeight - 2 * kGradPad; }
    // Field texels per side of a rest map tile.
    static constexpr int kRestTile = 4;

private:
    std::vector<fxkit::PassSource> passes(bool genericInertia);

    // Texels of padding around the field in the differences target (the window's reach): the
    // field can be at most this much less than the largest target on each side.
    static constexpr int kGradPad = 4;

    fxkit::Pass solve_;        // body velocity and spring, one draw into both rings
    fxkit::Pass differences_;  // the signal's differences for the flow window
    fxkit::Pass prefilter_;
    fxkit::Pass restTiles_;
    fxkit::Pass restDilate_;
    // The two rings share their index: one draw writes the next member of each.
    fxkit::Ring phys_;
    fxkit::Ring spring_;
    fxkit::TwoTargets bothNext_;
    ffglex::RenderTarget inertia_;
    ffglex::RenderTarget restTile_;  // per tile: the largest |D| per axis
    ffglex::RenderTarget rest_;      // the same, widened by the disc's reach
    ffglex::RenderTarget grad_;  // the signal's differences, per texel of the padded field
    fxkit::HistoryRestart history_{0};
    int height_ = 0;  // of the fields; 0 while they are not made
};

}  // namespace fxpass
