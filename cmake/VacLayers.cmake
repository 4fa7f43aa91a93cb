# Layer libraries whose headers reach only the targets that link them.
#
# Every layer folder is one static library. Its headers are not found through
# one shared src/ include path: each library stages links to its own folder's
# headers under <build>/include/<target>/<folder>/ and exposes only that root.
# "#include "engine/MMWave.h"" therefore resolves only in a target that links
# vac_engine, directly or through a layer above it; anywhere else the compiler
# stops with "engine/MMWave.h: No such file or directory". The links between
# the libraries are the allowed dependencies (DESIGN.md, section 3).

set(VAC_INCLUDE_STAGE ${CMAKE_BINARY_DIR}/include)

# vac_stage_headers(<target> <base> <header>...): links each header into the
# target's include root at its path below <base>, and exposes that root.
# The root is laid anew at each configure, so a removed header leaves no link.
function(vac_stage_headers target base)
  set(root ${VAC_INCLUDE_STAGE}/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS ARGN)
    file(RELATIVE_PATH rel ${base} ${header})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${header} ${root}/${rel} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# vac_add_layer(<target> [QT] [EXCLUDE <file>...] [LINKS <target>...] [PRIVATE <target>...])
# The library of the calling folder: every .cpp there (less EXCLUDE), found
# again at each build, so a file added to the folder joins its library
# without a change here. LINKS are the layers (and libraries) it may use and
# pass on to its users; PRIVATE ones it uses in its own code only.
function(vac_add_layer target)
  cmake_parse_arguments(L "QT" "" "EXCLUDE;LINKS;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(file IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${target} STATIC ${sources})
  vac_stage_headers(${target} ${PROJECT_SOURCE_DIR}/src ${headers})
  target_link_libraries(${target} PUBLIC ${L_LINKS} PRIVATE ${L_PRIVATE})
  if(L_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  set_property(GLOBAL APPEND PROPERTY VAC_LAYERS ${target})
endfunction()
