# Links a loadable module from a channel (an object library of
# cmake/Channel.cmake) and a script host (objects or sources), with the
# platform layer and the protocol, on either build.  Only load, request and
# unload are exported, by their plain names.
#   shiori_add_module(NAME CHANNEL SCRIPT_HOST...)
#
# POSIX: host/exports.map exports them with the record that copies of the
# module in one process share (platform/posix/rendezvous.cpp), and a host's
# dlclose() never unmaps the module: a parked worker thread and the
# interpreter live on in the process.  A module of the Ruby script host
# links the interpreter's library besides.
#
# Windows: host/exports.def exports them.  The DLL links no interpreter:
# script/ruby_api_resolved.cpp finds the interpreter's DLL when the ghost
# starts.
function(shiori_add_module name channel)
  add_library(${name} MODULE ${ARGN}
    $<TARGET_OBJECTS:shiori_platform> $<TARGET_OBJECTS:shiori_protocol> $<TARGET_OBJECTS:${channel}>)
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(WIN32)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/host/exports.def)
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
  else()
    target_link_libraries(${name} PRIVATE Threads::Threads)
    target_link_options(${name} PRIVATE
      -Wl,-z,nodelete -Wl,-z,defs
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/host/exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/host/exports.map)
  endif()
endfunction()
