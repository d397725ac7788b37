# Fails when a source file includes a project header from a layer above its
# own.  The layers, from the bottom: platform, protocol, script, worker, host;
# each may include its own folder and those below it.  The public header in
# include/ stands alone and includes no project header at all.
#   cmake -DSOURCE_DIR=<top of the tree> -P check_layers.cmake
cmake_minimum_required(VERSION 3.18)
set(allowed_platform platform)
set(allowed_protocol protocol platform)
set(allowed_script script protocol platform)
set(allowed_worker worker script protocol platform)
set(allowed_host host include worker script protocol platform)
set(allowed_include "")
set(project_folders platform protocol script worker host include tools tests bench)

set(violations "")
foreach(layer platform protocol script worker host include)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.c)
  foreach(source ${sources})
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" folder "${header}")
      if(NOT header MATCHES "/" OR NOT folder IN_LIST project_folders)
        continue()  # a header beside the file, or not one of ours
      endif()
      if(NOT folder IN_LIST allowed_${layer})
        list(APPEND violations "${source} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
message(STATUS "every include runs down the layers")
