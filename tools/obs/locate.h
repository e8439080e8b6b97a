// Where the OBS module finds the effect plug-in, as fxrender and the GStreamer element do:
// the folders of FX_FREEFRAME_PATH first, then beside the module itself (the per-user install
// puts both into one folder), then in <libdir>/freeframe next to <libdir>/obs-plugins (the
// system install), then where this build made it. No OBS here: tested alone.
#pragma once

#include <string>
#include <vector>

namespace qkobs {

// The plug-in's file name.
extern const char kPluginFile[];  // "QorKandorvale.so"

// The places to look, in order: `fileName` in each folder of the colon-separated
// `pathVariable` (empty entries left out), beside `moduleFolder`, in
// `moduleFolder`/../freeframe, then `builtPlugin` when it is not empty.
std::vector<std::string> pluginCandidates(const std::string& pathVariable, const std::string& moduleFolder,
                                          const std::string& builtPlugin, const std::string& fileName = kPluginFile);

// The first candidate that is a readable file; "" when none is.
std::string firstExisting(const std::vector<std::string>& candidates);

// The folder of a path ("." when it has none).
std::string folderOf(const std::string& path);

}  // namespace qkobs
