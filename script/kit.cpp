// The ghost kit travels inside the module, so that a ghost needs nothing
// beside its own files, even where the module is one file.  `require
// 'shiori_kit'` evaluates it from the module's copy under the name
// "shiori_kit.rb".  The loader is installed once per interpreter; the kit
// itself is the session's: the next set-up removes it with the ghost's own
// definitions, so every session's require evaluates it afresh.
#include "script/kit.h"

#include <cstddef>
#include <string_view>

#include "script/interpreter.h"

namespace script {

// kit/shiori_kit.rb, embedded by the build.
extern const char kShioriKitSource[];
extern const std::size_t kShioriKitSourceSize;

namespace {

constexpr const char *kKitLoader = R"RUBY(->(source) {
  source = source.dup.force_encoding(Encoding::UTF_8)
  loader = Module.new do
    define_method(:require) do |name|
      feature = name.respond_to?(:to_path) ? name.to_path : name
      return super(name) unless feature.is_a?(String) && %w[shiori_kit shiori_kit.rb].include?(feature)
      return false if defined?(::ShioriKit::Ghost)
      TOPLEVEL_BINDING.eval(source, 'shiori_kit.rb')
      true
    end
    private :require
  end
  Kernel.prepend(loader)
  nil
})RUBY";

bool g_offered = false;

}  // namespace

void OfferKit() {
    if (g_offered) return;
    g_offered = rb::Protect("offering the ghost kit", [] {
        rb::VALUE source = rb::TextString(std::string_view(kShioriKitSource, kShioriKitSourceSize));
        rb::Call(rb::Evaluate(kKitLoader), "call", 1, &source);
    });
}

}  // namespace script
