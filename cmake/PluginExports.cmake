# qk_export_only(<target> <symbol>...): the library <target> exports exactly these C symbols and
# nothing else: through a linker version script on Linux, a module-definition file on Windows.
# Every symbol must be resolved when the library is linked.
function(qk_export_only target)
  if(WIN32)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    string(JOIN "\n  " symbols ${ARGN})
    file(CONFIGURE OUTPUT "${file}" CONTENT "EXPORTS\n  ${symbols}\n")
    # A .def file among the sources goes to the linker as the export list.
    target_sources(${target} PRIVATE "${file}")
  else()
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
    string(JOIN ";\n    " symbols ${ARGN})
    file(CONFIGURE OUTPUT "${file}"
         CONTENT "{\n  global:\n    ${symbols};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${file}" -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${file}")
  endif()
endfunction()
