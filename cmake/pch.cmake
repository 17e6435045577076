# Precompiled headers: fmt and the standard headers nearly every file
# includes are parsed once per build instead of once per file (and
# GoogleTest's once for the tests). nlohmann/json stays out: two files in
# three never include it, and loading it would cost them more than parsing
# it saves the others. Every C++ library and program below src/ and tests/
# reuses one of two precompiled headers, so all are built with the same
# flags; a file whose flags no longer match fails the build
# (-Winvalid-pch, an error with JEV_WERROR) rather than silently going slow.
option(JEV_PCH "Precompile the headers most files include" ON)

set(JEV_PCH_HEADERS
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <set>
  <string> <string_view> <utility> <vector> <fmt/format.h>)

# The precompiled header that every target of `dirs` (and below) reuses,
# except `skip`.
function(jev_reuse_pch from dirs skip)
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(t STREQUAL from OR t IN_LIST skip OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      target_precompile_headers(${t} REUSE_FROM ${from})
    endforeach()
    if(subdirs)
      jev_reuse_pch(${from} "${subdirs}" "${skip}")
    endif()
  endforeach()
endfunction()

# A library of one empty file that holds the precompiled header, built with
# the libraries' own include directories and definitions (fmt's among them).
function(jev_add_pch name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp" "// The home of a precompiled header.\n")
  add_library(${name} STATIC "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()
