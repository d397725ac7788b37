// The arguments that finish the interpreter's start, shared with the
// benchmark's direct floor so that both start the same interpreter.
#pragma once

namespace script {

// Finishing the start loads the built-in library, the encodings and the
// standard library's place on the load path.  Gems stay off (they cost
// start-up time and `require 'rubygems'` still works), and RUBYOPT from the
// host's environment is not honoured.  The program is empty.
class StartArguments {
public:
    int argc() const { return kCount; }
    char **argv() { return argv_; }

private:
    static constexpr int kCount = 5;
    // Writable copies: the interpreter takes char *.
    char arg0_[5] = "ruby";
    char noGems_[15] = "--disable-gems";
    char noRubyopt_[18] = "--disable-rubyopt";
    char dashE_[3] = "-e";
    char empty_[1] = "";
    char *argv_[kCount + 1] = {arg0_, noGems_, noRubyopt_, dashE_, empty_, nullptr};
};

}  // namespace script
