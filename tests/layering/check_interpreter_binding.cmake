# Fails when code in script/ reaches the interpreter other than through its
# binding (script/ruby_api.h): an interpreter header included anywhere but
# the binding's linked side, or a platform test (#if / #ifdef on _WIN32)
# anywhere but the binding's two sides.  The same script host then serves
# the build that links the interpreter and the one that binds it at run time.
#   cmake -DSOURCE_DIR=<top of the tree> -P check_interpreter_binding.cmake
cmake_minimum_required(VERSION 3.18)
set(headers_allowed script/ruby_api_linked.cpp)
set(platform_tests_allowed script/ruby_api_linked.cpp script/ruby_api_resolved.cpp)

set(violations "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/script/*.h ${SOURCE_DIR}/script/*.cpp)
foreach(source ${sources})
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*(include|if|ifdef|ifndef|elif)")
  foreach(line ${lines})
    if(line MATCHES "#[ \t]*include[ \t]*[<\"]ruby[./]" AND NOT source IN_LIST headers_allowed)
      list(APPEND violations "${source}: ${line}")
    endif()
    if(line MATCHES "#[ \t]*(if|ifdef|ifndef|elif).*_WIN32" AND NOT source IN_LIST platform_tests_allowed)
      list(APPEND violations "${source}: ${line}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "script/ reaches the interpreter around its binding:\n  ${text}")
endif()
message(STATUS "script/ reaches the interpreter through its binding alone")
