// The plug-in's process-wide descriptor and the factory each plug-in library supplies.
#pragma once

#include "abi/ffgl.h"
#include "host/plugin_base.h"

// Defined once per plug-in library (the effect's translation unit): allocates and constructs
// one instance of the library's effect class. Answers FF_SUCCESS with the instance in *out.
ffgl::FFResult createPluginInstance(CFFGLPlugin** out);

struct PluginDescriptor {
    ffgl::PluginInfoBlock info;
    ffgl::PluginExtendedInfoBlock extended;
    const char* descriptionText;
    const char* aboutText;
    ffgl::FFResult (*factory)(CFFGLPlugin** out);
    ffgl::FFResult (*initialise)();
    ffgl::FFResult (*deinitialise)();
};

// The descriptor, filled when the library loads.
const PluginDescriptor* pluginDescriptor();

// The host's log function as last given through SetLogCallback (nothing is sent to it).
using HostLogFunction = ffgl::LogCallbackFn;
HostLogFunction hostLogFunction();
