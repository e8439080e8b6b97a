# embed_glsl(<target> <file.glsl>...): each file becomes "glsl/<stem>.h" with the constant
# glsl::<stem>, generated into the build tree and visible to <target>.
# A file ending in .def is a list of constants shared with C++ (lines NAME_INT(name, value) and
# NAME_FLOAT(name, value), read by C++ through macros of those names): its text becomes the GLSL
# constants "const int name = value;" and "const float name = value;".
set(_EMBED_GLSL_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/glsl_to_header.cmake")

function(embed_glsl target)
  set(out_dir "${CMAKE_BINARY_DIR}/generated")
  set(headers)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(stem "${src}" NAME_WE)
    string(MAKE_C_IDENTIFIER "${stem}" name)
    set(header "${out_dir}/glsl/${name}.h")
    add_custom_command(
      OUTPUT "${header}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}/glsl"
      COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${header} -DNAME=${name} -P ${_EMBED_GLSL_SCRIPT}
      DEPENDS "${abs}" "${_EMBED_GLSL_SCRIPT}"
      COMMENT "Embedding ${src}"
      VERBATIM)
    list(APPEND headers "${header}")
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
