// The live beat element (qkbeatfollow): an audio filter that passes its sound through
// unchanged, follows its beat (fxrender's live beat follower) and tells the tempo and bar
// phase on the bus and downstream. Effect elements follow it by name (their beat-source
// property): the beat is looked up at a video frame's running time.
#pragma once

#include <gst/gst.h>

#include <string>

namespace qkgst {

bool registerBeatFollowElement(GstPlugin* plugin);

// The beat the beat element called `name` told for `runningTime`: its tempo and its bar
// phase in [0, 1) (standing still while it does not pulse). False when there is no such
// element or it has heard nothing yet.
bool beatSourceAt(const std::string& name, GstClockTime runningTime, double& bpm, double& barPhase);

}  // namespace qkgst
