// The ghost kit travels inside the module, so that a ghost needs nothing
// beside its own files, even where the module is one file.  `require
// 'shiori_kit'` evaluates it from the module's copy under the name
// "shiori_kit.rb"; `require 'shiori_kit/saori'` (which the kit does) its
// plugin calls, kit/shiori_kit/saori.rb, given the module's side of them,
// which is made then.
// The loader is installed once per interpreter; the kit
// itself is the session's: the next set-up removes it with the ghost's own
// definitions, so every session's require evaluates it afresh.
#include "script/kit.h"

#include <cstddef>
#include <string_view>

#include "script/embedded_ruby.h"
#include "script/interpreter.h"
#include "script/saori_calls.h"

namespace script {

// kit/shiori_kit.rb, embedded by the build.
extern const char kShioriKitSource[];
extern const std::size_t kShioriKitSourceSize;
// kit/shiori_kit/saori.rb.
extern const char kShioriKitSaoriSource[];
extern const std::size_t kShioriKitSaoriSourceSize;

namespace {

bool g_offered = false;

// The plugin calls' object, made when the kit's plugin file is first
// required: a ghost without plugins does not pay for it.  A proc body.
rb::VALUE CallsOf(rb::VALUE, rb::VALUE, int, const rb::VALUE *, rb::VALUE) { return SaoriCalls(); }

}  // namespace

void OfferKit() {
    if (g_offered) return;
    g_offered = rb::ProtectAndReport("offering the ghost kit", [] {
        rb::VALUE arguments[] = {
            rb::TextString(std::string_view(kShioriKitSource, kShioriKitSourceSize)),
            rb::TextString(std::string_view(kShioriKitSaoriSource, kShioriKitSaoriSourceSize)),
            rb::Api().rb_proc_new(CallsOf, rb::Nil()),
        };
        rb::Call(rb::Evaluate(kKitLoader), "call", 3, arguments);
    });
}

}  // namespace script
