# Turns one GLSL file into a header holding its text as a string constant.
# Arguments: -DINPUT=<file.glsl> -DOUTPUT=<header.h> -DNAME=<identifier>
file(READ "${INPUT}" text)
if(INPUT MATCHES "\\.def$")
  # constants shared with C++: X_INT(name, value) and X_FLOAT(name, value) as GLSL constants
  string(REGEX REPLACE "[A-Z]+_INT\\(([A-Za-z0-9_]+), *([^)]+)\\)" "const int \\1 = \\2;" text "${text}")
  string(REGEX REPLACE "[A-Z]+_FLOAT\\(([A-Za-z0-9_]+), *([^)]+)\\)" "const float \\1 = \\2;" text "${text}")
endif()
string(FIND "${text}" ")__glsl__\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )__glsl__\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit the .glsl file instead.\n#pragma once\nnamespace glsl {\ninline constexpr char ${NAME}[] = R\"__glsl__(${text})__glsl__\";\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
