// The subject mask field: the input's mask (alpha matte, luma key or full frame) and luma at
// field size, a soft and a wide blur of the mask, smoothed over time.
//
//   reads   the input texture, the stabilised mask ring (previous frame)
//   writes  mask targets A and B (scratch), the stabilised mask ring (-> field())
#pragma once

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/ring.h"

namespace fxpass {

class MaskStage {
public:
    bool build();
    // Remakes every target at the field size and restarts the history.
    bool resize(int width, int height);
    void run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], const float fieldTexel[2],
             float maskMode, float lumaKey, float edgeSmooth, float interval);
    void release();

    const ffglex::RenderTarget& field() const { return ring_.current(); }

private:
    fxkit::Pass mask_;
    fxkit::Pass blurAcross_;
    fxkit::Pass blurUp_;
    fxkit::Pass smooth_;  // over time, into the ring
    ffglex::RenderTarget a_;
    ffglex::RenderTarget b_;
    fxkit::Ring ring_;
    fxkit::WarmUp warm_{2};
};

}  // namespace fxpass
