// The module's own Ruby, in script/ruby/: each file is one expression,
// which the build embeds as a NUL-terminated text (cmake/Script.cmake) and
// the C++ beside it evaluates when it needs the value.  What each answers
// and why is said in its file.
#pragma once

namespace script {

// Sessions (script/sessions.cpp).
extern const char kTopLevelNow[];         // script/ruby/top_level_now.rb
extern const char kInterpreterLibrary[];  // script/ruby/interpreter_library.rb
extern const char kGhostPaths[];          // script/ruby/ghost_paths.rb
extern const char kForgetGhost[];         // script/ruby/forget_ghost.rb
extern const char kReleaseClasses[];      // script/ruby/release_classes.rb
extern const char kEndSession[];          // script/ruby/end_session.rb
extern const char kFlushFiles[];          // script/ruby/flush_files.rb

// The console (script/environment.cpp).
extern const char kConsoleClass[];        // script/ruby/console_class.rb
extern const char kKeepErroredConsole[];  // script/ruby/keep_errored_console.rb

// The interpreter's gems (script/gem_paths.cpp).
extern const char kGemFolders[];  // script/ruby/gem_folders.rb
extern const char kGemRequire[];  // script/ruby/gem_require.rb

// Failure descriptions (script/error_description.cpp).
extern const char kDescriber[];  // script/ruby/error_describer.rb

// The ghost kit and its plugin calls (script/kit.cpp, script/saori_calls.cpp).
extern const char kKitLoader[];    // script/ruby/kit_loader.rb
extern const char kCallsObject[];  // script/ruby/saori_calls.rb

// Forks and the process's end (script/forked_child.cpp).
extern const char kForkHook[];   // script/ruby/fork_hook.rb
extern const char kExitGuard[];  // script/ruby/exit_guard.rb

// The interpreter's start and reports (script/interpreter.cpp).
extern const char kFullMessage[];            // script/ruby/full_message.rb
extern const char kForgetHostLibraryPath[];  // script/ruby/forget_host_library_path.rb

// POSIX signals (script/posix_signals.cpp).
extern const char kClearTraps[];  // script/ruby/clear_traps.rb

}  // namespace script
