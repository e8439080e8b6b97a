// The motion field: where the picture's luma changes from frame to frame, with a fading,
// slowly spreading trail. Exists only when the framework declared the motion parameters.
//
//   reads   the input texture, the motion ring (previous frame)
//   writes  the motion ring (-> field())
#pragma once

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/ring.h"

namespace fxpass {

class MotionStage {
public:
    bool build();
    // Remakes and clears the ring at the field size and restarts the history.
    bool resize(int width, int height);
    void run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], const float fieldTexel[2],
             float sens, float decay, float interval);
    void release();

    const ffglex::RenderTarget& field() const { return ring_.current(); }

private:
    fxkit::Pass motion_;
    fxkit::Ring ring_;
    fxkit::WarmUp warm_{0};
};

}  // namespace fxpass
