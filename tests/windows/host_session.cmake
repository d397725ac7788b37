# shiori-host.exe runs the sample session against the Windows DLL and the
# stand-in interpreter, under Wine, laid out as a user would lay them out:
# the tool with shiori-ruby.dll beside it (found by default), the stand-in
# beside the DLL, the sample ghost copied into a scratch folder (the module
# writes its console there).  The stand-in answers every request with the
# request itself, so the replies are known byte for byte.
#   cmake -DEMULATOR=... -DHOST=... -DMODULE=... -DSTAND_IN=... -DGHOST=...
#         -DSESSION=... -DSCRATCH=... -P host_session.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/bin)
file(COPY ${HOST} ${MODULE} ${STAND_IN} DESTINATION ${SCRATCH}/bin)
file(COPY ${GHOST}/ DESTINATION ${SCRATCH}/ghost PATTERN ruby_console.txt EXCLUDE)
get_filename_component(host_name ${HOST} NAME)
set(host ${SCRATCH}/bin/${host_name})

set(problems)

# The requests as the tool sends them: runs of non-empty lines, each line
# ended by CR LF and the request closed by an empty line.
file(READ ${SESSION} session)
string(REPLACE "\r" "" session "${session}")
string(REPLACE ";" "," session_no_lists "${session}")
string(REGEX MATCHALL "[^\n]+(\n[^\n]+)*" blocks "${session_no_lists}")
list(LENGTH blocks count)
string(REGEX REPLACE "\n\n+" "\n\n" session_tight "${session}")
string(REGEX REPLACE "^\n+" "" session_tight "${session_tight}")
string(REGEX REPLACE "\n+$" "" session_tight "${session_tight}")
string(REPLACE "\n" "\r\n" expected_raw "${session_tight}")
set(expected_raw "${expected_raw}\r\n\r\n")

# 1. The session, its replies written raw and recorded.
execute_process(COMMAND ${EMULATOR} ${host} --raw --record ${SCRATCH}/session.transcript
                        ${SCRATCH}/ghost/ ${SESSION}
  WORKING_DIRECTORY ${SCRATCH}
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_FILE ${SCRATCH}/stdout.bin
  ERROR_VARIABLE err)
# Compared as hex: execute_process's variables and file(READ)'s text turn
# CR LF into LF.
file(READ ${SCRATCH}/stdout.bin out_hex HEX)
if(NOT status STREQUAL 0)
  list(APPEND problems "the session exited with status ${status}")
endif()
if(NOT err MATCHES "module [^\n]*\\\\bin\\\\shiori-ruby\\.dll\n")
  list(APPEND problems "the module beside the tool was not the one opened")
endif()
# A Windows path with its trailing backslash, such as Z:\...\ghost\ under Wine.
if(NOT err MATCHES "load\\(\"[A-Za-z]:\\\\[^\n]*\\\\ghost\\\\\"\\) -> 1")
  list(APPEND problems "load was not given the ghost as a Windows path ending in a backslash, or did not answer 1")
endif()
if(NOT err MATCHES "unload\\(\\) -> 1")
  list(APPEND problems "unload did not answer 1")
endif()
string(REGEX MATCHALL "request [0-9]+: [0-9]+ bytes -> reply [0-9]+ bytes" replies "${err}")
list(LENGTH replies replied)
if(NOT replied EQUAL count)
  list(APPEND problems "${replied} replies for ${count} requests")
endif()
foreach(line IN LISTS replies)
  string(REGEX MATCH "^request [0-9]+: ([0-9]+) bytes -> reply ([0-9]+) bytes" match "${line}")
  if(NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
    list(APPEND problems "not answered in full: ${line}")
  endif()
endforeach()
# Standard output carries the reply bytes unchanged (no CR LF translation).
string(HEX "${expected_raw}" expected_hex)
if(NOT out_hex STREQUAL expected_hex)
  list(APPEND problems "standard output is not the replies' bytes")
endif()

# 2. The transcript is written as bytes: its lines end in LF alone.
file(READ ${SCRATCH}/session.transcript transcript HEX)
if(transcript STREQUAL "")
  list(APPEND problems "no transcript was written")
elseif(transcript MATCHES "^(..)*0d")
  list(APPEND problems "the transcript holds CR bytes: it was written with CR LF translation")
endif()

# 3. The transcript read back: every reply matches.
execute_process(COMMAND ${EMULATOR} ${host} --expect ${SCRATCH}/session.transcript ${SCRATCH}/ghost
  WORKING_DIRECTORY ${SCRATCH}
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE expect_err)
if(NOT status STREQUAL 0)
  list(APPEND problems "--expect of the recorded transcript exited with status ${status}")
endif()
if(NOT expect_err MATCHES "all ${count} replies match")
  list(APPEND problems "--expect did not find all ${count} replies matching")
endif()
if(NOT out STREQUAL "")
  list(APPEND problems "--expect printed differences:\n${out}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "shiori-host.exe over the sample session:\n  ${text}\n"
    "standard error of the session:\n${err}\nstandard error of --expect:\n${expect_err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
