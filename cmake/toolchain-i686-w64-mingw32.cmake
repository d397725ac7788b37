# Cross-compiles for 32-bit Windows with Debian's mingw-w64, in the posix
# thread model (std::thread, std::mutex and std::condition_variable exist
# only there), and runs the built programs under Wine for try_run and CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SHIORI_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${SHIORI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SHIORI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SHIORI_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw sysroot only.
set(CMAKE_FIND_ROOT_PATH /usr/${SHIORI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, pinned to one CPU: on a VM it is many times slower when it may
# spread over several.  The wrapper picks the build's private Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
