# The interpreter the Linux build links: pkg-config's `ruby` (the system's),
# or the one SHIORI_RUBY names, by its .pc file (an installed Ruby ships
# lib/pkgconfig/ruby-X.Y.pc) or by its ruby executable, which tells where
# its .pc file is.  Defines the imported target PkgConfig::RUBY, and
# RUBY_EXECUTABLE, the ruby that runs the Ruby-only tests: the same
# interpreter's.
set(SHIORI_RUBY "" CACHE STRING
  "The Ruby to build against: its ruby-X.Y.pc file or its ruby executable (empty: pkg-config's ruby)")

find_package(PkgConfig REQUIRED)
set(shiori_ruby_module ruby)
if(SHIORI_RUBY)
  set(shiori_ruby_pc ${SHIORI_RUBY})
  if(NOT SHIORI_RUBY MATCHES "\\.pc$")
    execute_process(
      COMMAND ${SHIORI_RUBY} -e "print File.join(RbConfig::CONFIG['libdir'], 'pkgconfig', RbConfig::CONFIG['ruby_pc'])"
      OUTPUT_VARIABLE shiori_ruby_pc RESULT_VARIABLE shiori_ruby_failed)
    if(shiori_ruby_failed)
      message(FATAL_ERROR "SHIORI_RUBY=${SHIORI_RUBY} is neither a .pc file nor a ruby that runs")
    endif()
    # A distribution's ruby may keep its .pc file in pkg-config's own
    # search path rather than under its libdir: then it is found by name.
    if(NOT EXISTS ${shiori_ruby_pc})
      get_filename_component(shiori_ruby_pc ${shiori_ruby_pc} NAME)
    endif()
  elseif(NOT EXISTS ${SHIORI_RUBY})
    message(FATAL_ERROR "SHIORI_RUBY=${SHIORI_RUBY}: no such .pc file")
  endif()
  get_filename_component(shiori_ruby_module ${shiori_ruby_pc} NAME_WLE)
  get_filename_component(shiori_ruby_pc_dir ${shiori_ruby_pc} DIRECTORY)
  if(shiori_ruby_pc_dir)
    set(ENV{PKG_CONFIG_PATH} "${shiori_ruby_pc_dir}:$ENV{PKG_CONFIG_PATH}")
  endif()
endif()
pkg_check_modules(RUBY REQUIRED IMPORTED_TARGET ${shiori_ruby_module})

# The ruby executable of the same interpreter: the one named, or the one
# its .pc file names.
if(SHIORI_RUBY)
  if(SHIORI_RUBY MATCHES "\\.pc$")
    pkg_get_variable(shiori_ruby_executable ${shiori_ruby_module} ruby)
  else()
    set(shiori_ruby_executable ${SHIORI_RUBY})
  endif()
  set(RUBY_EXECUTABLE ${shiori_ruby_executable} CACHE FILEPATH "The ruby that runs the Ruby-only tests" FORCE)
endif()
find_program(RUBY_EXECUTABLE ruby REQUIRED)
message(STATUS "Ruby: ${RUBY_VERSION} (${shiori_ruby_module}), tests run ${RUBY_EXECUTABLE}")
