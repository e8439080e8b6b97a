// The GStreamer element class of one effect plug-in: a GL filter (GstGLFilter) that hosts
// the plug-in in GStreamer's own GL context.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "catalog.h"

namespace qkgst {

// The debug category of the element library ("ffgl").
GST_DEBUG_CATEGORY_EXTERN(ffgl_debug);

// Names the element classes already have: GstGLFilter's properties and signals and the
// element's own ("bpm", "beat-offset", "beat-source", "premultiplied", "bypass").
ReservedNames reservedNames();

// Registers the element of `effect` with `plugin`; the description must live as long as
// the process (the class keeps pointing at it).
bool registerEffectElement(GstPlugin* plugin, const std::shared_ptr<EffectDescription>& effect);

}  // namespace qkgst
