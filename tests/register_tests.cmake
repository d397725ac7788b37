# How a GoogleTest binary becomes tests, the same on both targets (included
# by tests/CMakeLists.txt and tests/windows/CMakeLists.txt).
#
# Every binary runs twice over: each case in a process of its own, and the
# whole binary once in one process, so that a session that leaves something
# behind for the next shows up as a failure.  Cases that need a process of
# their own by their nature (the interpreter's first start, a foreign
# interpreter, the host's signal dispositions before the start) carry
# "OwnProcess" in their name and are left out of the whole run.
#
# The timeouts are for a busy two-core machine, with both CPUs kept busy by
# another process: there the longest case of the default timeout took about
# 40 s and the longest whole run about 145 s; the Windows reload cases and
# the events' race under Wine, which name their own, up to 120 s and 93 s,
# the reloads' whole run 152 s.  A timeout only ends a run that hangs.
include(GoogleTest)
set(SHIORI_CASE_TIMEOUT 300 CACHE STRING "Seconds one test case may take in its own process")
set(SHIORI_WHOLE_TIMEOUT 900 CACHE STRING "Seconds a test binary's whole run may take")

#   shiori_register_tests(TARGET LABEL label [NO_PRETTY_VALUES] [TEST_PREFIX prefix]
#                         [TIMEOUT seconds] [WORKING_DIRECTORY dir] [ENVIRONMENT var=value...])
# TIMEOUT, for a binary whose cases are long by nature (a hundred loads
# under Wine), takes the place of SHIORI_CASE_TIMEOUT, and three times it
# that of SHIORI_WHOLE_TIMEOUT where that is more.
function(shiori_register_tests target)
  cmake_parse_arguments(arg "NO_PRETTY_VALUES" "LABEL;TEST_PREFIX;TIMEOUT;WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  # The discovered tests' properties drop empty values, which would shift
  # the ones after them.
  if(NOT arg_LABEL)
    message(FATAL_ERROR "shiori_register_tests(${target}): a LABEL is needed")
  endif()
  set(whole_timeout ${SHIORI_WHOLE_TIMEOUT})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${SHIORI_CASE_TIMEOUT})
  else()
    # The whole run holds several such long cases.
    math(EXPR long_whole "${arg_TIMEOUT} * 3")
    if(long_whole GREATER whole_timeout)
      set(whole_timeout ${long_whole})
    endif()
  endif()
  set(where)
  if(arg_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  # Listing the cases runs the binary, under Wine for the Windows build.
  set(names)
  if(arg_NO_PRETTY_VALUES)
    set(names NO_PRETTY_VALUES)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" ${names}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${where}
    PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS "${arg_LABEL}" ENVIRONMENT "${arg_ENVIRONMENT}")

  set(whole ${target}.whole)
  add_test(NAME ${whole} COMMAND ${target} --gtest_filter=-*OwnProcess* ${where})
  # The whole runs are the longest: started first, they do not end the
  # stage alone after the many short cases.
  set_tests_properties(${whole} PROPERTIES TIMEOUT ${whole_timeout} COST 1000
    LABELS "${arg_LABEL}" ENVIRONMENT "${arg_ENVIRONMENT}")
endfunction()
