// The words an element shows about its properties (GObject blurbs) and about itself. For the
// plug-ins this project makes, what each parameter and option does comes from a table kept
// here; a foreign plug-in's parameters are described by their kind and place. Every blurb
// ends with the range and default (numbers), the default (switches, texts) or the choices
// and which one is the default (options).
#pragma once

#include <string>

#include "catalog.h"

namespace qkgst {

// What the parameter `name` of the plug-in with identifier `pluginId` does, in a sentence
// without its final full stop; "" for a parameter this project does not know.
std::string knownPurpose(const std::string& pluginId, const std::string& name);

// What choosing `label` of the option parameter `name` does; "" when unknown.
std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label);

// The blurb of a parameter already described (kind, name, range, default, choices).
std::string blurbFor(const EffectParameter& p, const std::string& pluginId, const std::string& pluginName);

// What the plug-in does, for this project's own plug-ins (their information leaves it empty);
// "" otherwise.
std::string knownDescription(const std::string& pluginId);

// True for this project's own plug-ins (their author and home are the project's).
bool isOwnPlugin(const std::string& pluginId);

// This project as an author, and its home (the project's homepage URL when the build was
// given one, -DQK_HOMEPAGE, otherwise its name), for elements whose plug-in names neither.
extern const char kProjectAuthor[];
extern const char kProjectOrigin[];

}  // namespace qkgst
