# The entry points and the call channel: the same sources on every platform,
# with the worker's pause before each signal in milliseconds (the shipped
# module keeps 100).  They reach the interpreter only through script/.
set(SHIORI_CHANNEL_SOURCES
  host/entry_points.cpp
  host/base_directory.cpp
  host/this_copy.cpp
  host/other_copy.cpp
  host/relay.cpp
  worker/channel.cpp
  worker/handshakes.cpp
  worker/spin_wait.cpp
  worker/ruby_thread.cpp
  worker/worker_thread.cpp
  worker/process_exit.cpp)
list(TRANSFORM SHIORI_CHANNEL_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
function(shiori_add_channel name pause_ms)
  add_library(${name} OBJECT ${SHIORI_CHANNEL_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE SHIORI_SIGNAL_PAUSE_MS=${pause_ms})
endfunction()
