// The interpreter starts with gems disabled: loading RubyGems costs more
// than the rest of the start together (under Wine 0.6 s of about 0.9).  The
// gems installed with the interpreter (from 3.4 base64, bigdecimal, csv and
// nkf among them) are then found by a `require` that looks for them only
// when the load path has no such file, as RubyGems itself does.  Putting
// every gem's folder on the load path up front would cost every ghost:
// Windows Ruby expands each entry of a changed load path at the next
// require, a file lookup for every part of its name.
//
// A gem's folder is <gem home>/gems/<name>-<version>[-<platform>]/, its Ruby
// in lib/, its compiled extensions in <gem home>/extensions/<platform>/<ABI>/
// <same name>/, and its specification is specifications/<same name>.gemspec
// (the default gems, which are part of the standard library, have theirs in
// specifications/default/ and are left alone).  The folders are listed, not
// tested one by one: under Wine every test of a file costs about a
// millisecond.
#include "script/gem_paths.h"

#include "script/embedded_ruby.h"
#include "script/interpreter.h"

namespace script {
namespace {

bool g_offered = false;

// The gems' folders (gem_folders.rb), which the require asks for at its
// first miss: the lambda that finds them is made only then, so that a
// ghost that requires no gem does not pay for it.  A proc body.
rb::VALUE FoldersOf(rb::VALUE, rb::VALUE, int, const rb::VALUE *, rb::VALUE) {
    static rb::VALUE folders = 0;
    return rb::Call(rb::EvaluateOnce(&folders, kGemFolders), "call");
}

}  // namespace

void OfferInterpreterGems() {
    if (g_offered) return;
    g_offered = rb::ProtectAndReport("offering the interpreter's gems", [] {
        rb::VALUE foldersOf = rb::Api().rb_proc_new(FoldersOf, rb::Nil());
        rb::Call(rb::Evaluate(kGemRequire), "call", 1, &foldersOf);
    });
}

}  // namespace script
