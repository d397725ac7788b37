# Checks the sample ghost against its recorded transcript through the real
# module: copies the ghost into a scratch directory (the module writes its
# console there) and runs the host tool with --expect.
#   cmake -DHOST=... -DMODULE=... -DGHOST=... -DTRANSCRIPT=... -DSCRATCH=...
#         [-DIGNORE=Header;Header] [-DCLOCK=TIME] [-DEMULATOR=...] -P check_transcript.cmake
# CLOCK fixes the time that the ghost's talk follows (the tool's --clock).
# EMULATOR runs the tool when it is a Windows program (Wine).
file(REMOVE_RECURSE ${SCRATCH})
# Nothing a run left behind: the console, and save data that would change
# what the ghost says.
file(COPY ${GHOST}/ DESTINATION ${SCRATCH} PATTERN ruby_console.txt EXCLUDE PATTERN save_data.json* EXCLUDE)

set(ignore_args)
foreach(name IN LISTS IGNORE)
  list(APPEND ignore_args --ignore-header ${name})
endforeach()
if(CLOCK)
  list(APPEND ignore_args --clock ${CLOCK})
endif()

execute_process(COMMAND ${EMULATOR} ${HOST} --module ${MODULE} --expect ${TRANSCRIPT} ${ignore_args} ${SCRATCH}
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the sample ghost's replies differ from ${TRANSCRIPT} (status ${status}):\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
