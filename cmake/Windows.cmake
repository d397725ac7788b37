# The 32-bit Windows build: shiori-ruby.dll, shiori-host.exe and the tests,
# cross-compiled with mingw-w64 (cmake/toolchain-i686-w64-mingw32.cmake) and
# run under Wine.  Included from the top CMakeLists.txt, once the object
# libraries that both builds share are defined there, in place of the rest
# of the POSIX build.
#
# The DLL links no interpreter: script/ruby_api_resolved.cpp finds the
# interpreter's DLL when the ghost starts.

# Links a DLL from a channel and a script host.  host/exports.def exports
# load, request and unload by their plain names and nothing else.
function(shiori_add_module name channel)
  add_library(${name} MODULE ${ARGN} ${CMAKE_SOURCE_DIR}/host/exports.def
    $<TARGET_OBJECTS:shiori_platform> $<TARGET_OBJECTS:shiori_protocol> $<TARGET_OBJECTS:${channel}>)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

shiori_add_module(shiori-ruby shiori_channel $<TARGET_OBJECTS:shiori_script>)

# The host's side of a module (LoadLibraryA, GlobalAlloc blocks), and the
# host tool over it: shiori-host.exe opens the shiori-ruby.dll beside it.
add_subdirectory(tools/module_client)
add_subdirectory(tools/shiori-host)
add_subdirectory(tools/shiori-ruby-helper)
add_dependencies(shiori-ruby shiori-ruby-helper)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests/windows)
  # Copies of the DLL in one process, over the stand-in interpreter.
  include(GoogleTest)
  shiori_add_windows_test(module_copies_test ${CMAKE_SOURCE_DIR}/tests/module_copies_windows_test.cpp LABEL module)
  add_dependencies(module_copies_test stand-in-stand-in)
endif()
