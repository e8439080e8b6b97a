// Names in GStreamer's style: lower-case words joined by dashes, as property, signal,
// element and enum nick names are written ("Motion_Sens" -> "motion-sens").
#pragma once

#include <set>
#include <string>

namespace qkgst {

// Lower-case letters and digits of `text`, words joined by single dashes. A word ends at
// any other character and where a lower-case letter meets an upper-case one
// ("CenterX" -> "center-x", "Volume_3D" -> "volume-3d"); with `splitCase` false only other
// characters separate words ("QorKandorvale" -> "qorkandorvale", as element names go).
// A per cent sign is the word "percent" ("75%" -> "75-percent").
// Empty when `text` has no letter or digit.
std::string dashedName(const std::string& text, bool splitCase = true);

// A name usable as a GObject property or signal name: dashedName(text), prefixed with
// "p-" when it would not start with a letter, or `fallback` when it is empty.
std::string propertyName(const std::string& text, const std::string& fallback);

// `name`, or `name` with "-2", "-3" ... appended, whichever is not in `taken`; the answer
// is added to `taken`.
std::string uniqueName(const std::string& name, std::set<std::string>& taken);

// Words of a dashed name joined in CamelCase ("ffgl-qorkandorvale" -> "FfglQorkandorvale"),
// for GType names.
std::string camelName(const std::string& dashed);

}  // namespace qkgst
