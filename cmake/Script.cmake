# The Ruby script host: the only code that touches the interpreter, the same
# sources on every platform.  They reach the interpreter through its binding
# (script/ruby_api.h) alone; each build adds the binding's side that fills
# it and the signal handling of its platform.
set(SHIORI_SCRIPT_SOURCES
  script/interpreter.cpp
  script/environment.cpp
  script/loading.cpp
  script/pause_setting.cpp
  script/script_host.cpp
  script/sessions.cpp
  script/idle_wait.cpp
  script/worker_affinity.cpp
  script/forked_child.cpp
  script/error_description.cpp
  script/kit.cpp
  script/gem_paths.cpp)
list(TRANSFORM SHIORI_SCRIPT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# The ghost kit (kit/shiori_kit.rb) travels inside the module, so that a
# ghost needs nothing beside its own files even where the module is one file.
set(SHIORI_KIT_SOURCE ${CMAKE_BINARY_DIR}/generated/shiori_kit_source.cpp)
add_custom_command(OUTPUT ${SHIORI_KIT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/kit/shiori_kit.rb -DOUTPUT=${SHIORI_KIT_SOURCE}
          -DNAME=kShioriKitSource -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/kit/shiori_kit.rb ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding the ghost kit")
list(APPEND SHIORI_SCRIPT_SOURCES ${SHIORI_KIT_SOURCE})
