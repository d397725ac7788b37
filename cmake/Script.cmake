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
  script/saori.cpp
  script/saori_calls.cpp
  script/gem_paths.cpp
  script/load_marks.cpp)
list(TRANSFORM SHIORI_SCRIPT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# Ruby that travels inside the module: each file becomes a C++ source that
# holds its bytes under the given name.
function(shiori_embed_text file name)
  set(output ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${file} -DOUTPUT=${output}
            -DNAME=${name} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/${file} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${file}")
  set(SHIORI_SCRIPT_SOURCES ${SHIORI_SCRIPT_SOURCES} ${output} PARENT_SCOPE)
endfunction()

# The ghost kit (kit/shiori_kit.rb), so that a ghost needs nothing beside its
# own files even where the module is one file.
shiori_embed_text(kit/shiori_kit.rb kShioriKitSource)
shiori_embed_text(kit/shiori_kit/saori.rb kShioriKitSaoriSource)

# The module's own Ruby (script/ruby/) is embedded the same way, each file
# under the name that script/embedded_ruby.h declares, so that it can be
# read, checked and tested as Ruby (tests/script_ruby/).
foreach(pair IN ITEMS
    top_level_now:kTopLevelNow
    interpreter_library:kInterpreterLibrary
    ghost_paths:kGhostPaths
    forget_ghost:kForgetGhost
    release_classes:kReleaseClasses
    end_session:kEndSession
    flush_files:kFlushFiles
    console_class:kConsoleClass
    keep_errored_console:kKeepErroredConsole
    gem_folders:kGemFolders
    gem_require:kGemRequire
    error_describer:kDescriber
    kit_loader:kKitLoader
    saori_calls:kCallsObject
    fork_hook:kForkHook
    exit_guard:kExitGuard
    full_message:kFullMessage
    forget_host_library_path:kForgetHostLibraryPath
    clear_traps:kClearTraps)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 name)
  shiori_embed_text(script/ruby/${file}.rb ${name})
endforeach()
