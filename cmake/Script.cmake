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
  script/error_description.cpp)
list(TRANSFORM SHIORI_SCRIPT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
