// The arguments that finish the interpreter's start, shared with the
// benchmark's direct floor so that both start the same interpreter.
#pragma once

namespace script {

// Finishing the start loads the built-in library, the encodings and the
// standard library's place on the load path.  Gems stay off (RubyGems
// costs start-up time; script/gem_paths.h finds the interpreter's gems
// without it, and `require 'rubygems'` still works), and RUBYOPT from the
// host's environment is not honoured (nor is RUBYLIB, which no argument
// turns off: the module takes its entries off the load path after the
// start).  The program is empty.
//
// The interpreter keeps the arguments for as long as it runs: setting the
// program name ($0 =, Process.setproctitle) writes the new name over their
// bytes and ends their list.  So they are one object of static storage,
// made for the process's one start (ForTheInterpreter), never a local.
class StartArguments {
public:
    static StartArguments &ForTheInterpreter() {
        static StartArguments arguments;
        return arguments;
    }

    int argc() const { return kCount; }
    char **argv() { return argv_; }

private:
    StartArguments() = default;

    static constexpr int kCount = 5;
    // Writable copies in one block: the interpreter takes char *, and
    // takes the bytes from the first argument to the end of the last as
    // the room for a new program name.
    char arg0_[5] = "ruby";
    char noGems_[15] = "--disable-gems";
    char noRubyopt_[18] = "--disable-rubyopt";
    char dashE_[3] = "-e";
    char empty_[1] = "";
    char *argv_[kCount + 1] = {arg0_, noGems_, noRubyopt_, dashE_, empty_, nullptr};
};

}  // namespace script
