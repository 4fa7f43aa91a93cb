# Runs LayerIncludes.cmake's scan over a small tree of its own: every include
# with ".." in it fails the check and is named with its file; plain includes,
# and ".." outside an include, pass.
#
#   cmake -DSCRIPT=<LayerIncludes.cmake> -DWORK=<scratch folder> -P RelativeIncludes.cmake

cmake_minimum_required(VERSION 3.25)

set(tree ${WORK}/relative-includes)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/src/tags/Fine.cpp
     "#include \"tags/Fine.h\"\n#include <vector>\n// see ../engine for the reader\nconst char* up = \"../x\";\n")
file(WRITE ${tree}/src/tags/Fine.h "#pragma once\n")

function(scan out_code out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SCRIPT}
                  RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_code} ${code} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

scan(code text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a tree without relative includes was refused:\n${text}")
endif()

set(bad src/tags/Bad.cpp src/engine/ui/Deep.h plugins/lame_enc/Bad.h src/batch/Quoted.cpp)
file(WRITE ${tree}/src/tags/Bad.cpp "#include \"tags/Fine.h\"\n#include \"../engine/MMWave.h\"\n")
file(WRITE ${tree}/src/engine/ui/Deep.h "  #  include <engine/../tags/Genres.h>\n")
file(WRITE ${tree}/plugins/lame_enc/Bad.h "#include \"../../src/encoders/BeConfig.h\"\n")
file(WRITE ${tree}/src/batch/Quoted.cpp "#include\"..\\\\support\\\\Paths.h\"\n")
scan(code text)
if(code EQUAL 0)
  message(FATAL_ERROR "relative includes were let through:\n${text}")
endif()
foreach(file IN LISTS bad)
  string(FIND "${text}" "${file}:" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} is not named:\n${text}")
  endif()
endforeach()
string(FIND "${text}" "Fine.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "Fine.cpp is named though its includes are plain:\n${text}")
endif()
file(REMOVE_RECURSE ${tree})
message("relative includes: refused and named")
