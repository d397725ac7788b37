# Runs HOST with the arguments after "--" and checks that it exits with
# EXPECT_STATUS (default 1), writes nothing to standard output and exactly one
# line to standard error, which matches the regular expression EXPECT.
#   cmake -DHOST=... -DEXPECT=... [-DEXPECT_STATUS=2] -P expect_error.cmake -- ARGS...
if(NOT DEFINED EXPECT_STATUS)
  set(EXPECT_STATUS 1)
endif()

set(args)
set(after_marker FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_marker)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_marker TRUE)
  endif()
endforeach()

execute_process(COMMAND ${HOST} ${args}
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(problems)
if(NOT status STREQUAL EXPECT_STATUS)
  list(APPEND problems "exit status ${status}, expected ${EXPECT_STATUS}")
endif()
if(NOT out STREQUAL "")
  list(APPEND problems "unexpected standard output: ${out}")
endif()
if(NOT err MATCHES "^shiori-host: [^\n]*\n$")
  list(APPEND problems "standard error is not one line of the program")
endif()
if(NOT err MATCHES "${EXPECT}")
  list(APPEND problems "standard error does not match '${EXPECT}'")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "shiori-host ${args}\n  ${text}\nstandard error was:\n${err}")
endif()
