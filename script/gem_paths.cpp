// The interpreter starts with gems disabled: loading RubyGems costs more
// than the rest of the start together.  The gems installed with the
// interpreter (from 3.4 base64, bigdecimal, csv and nkf among them) are
// then found through the load path alone.  A gem's folder is
// <gem home>/gems/<name>-<version>[-<platform>]/ with its Ruby in lib/,
// its compiled extensions in <gem home>/extensions/<platform>/<ABI>/<same
// name>/, and its specification named after it in specifications/ (the
// default gems, which are part of the standard library, have theirs in
// specifications/default/ and are left alone).
#include "script/gem_paths.h"

#include "script/interpreter.h"

namespace script {
namespace {

constexpr const char *kAddGemLibraryPaths = R"RUBY(-> {
  require 'rbconfig'
  home = File.join(RbConfig::CONFIG['rubylibprefix'], 'gems', RbConfig::CONFIG['ruby_version'])
  children = ->(dir) { Dir.children(dir).sort rescue [] }
  order = ->(version) { version.split('.').map { |s| s.match?(/\A\d+\z/) ? [1, s.to_i] : [0, s] } }
  newest = {}
  children.(File.join(home, 'specifications')).each do |file|
    full = file.delete_suffix('.gemspec')
    next if full == file || !(m = full.match(/\A(.+)-(\d[0-9A-Za-z.]*)(?:-[^-].*)?\z/))
    known = newest[m[1]]
    newest[m[1]] = [order.(m[2]), full] if known.nil? || (order.(m[2]) <=> known[0]) > 0
  end
  built = children.(File.join(home, 'extensions')).flat_map do |platform|
    children.(File.join(home, 'extensions', platform)).map { |abi| File.join(home, 'extensions', platform, abi) }
  end
  paths = newest.values.flat_map do |_, full|
    [*built.map { |dir| File.join(dir, full) }, File.join(home, 'gems', full, 'lib')]
  end.select { |dir| File.directory?(dir) }
  at = $LOAD_PATH.index(RbConfig::CONFIG['sitelibdir']) || $LOAD_PATH.index(RbConfig::CONFIG['rubylibdir'])
  $LOAD_PATH.insert(at || $LOAD_PATH.size, *(paths - $LOAD_PATH))
  nil
})RUBY";

}  // namespace

void AddGemLibraryPaths() {
    rb::Protect("finding the interpreter's gems", [] { rb::Call(rb::Evaluate(kAddGemLibraryPaths), "call"); });
}

}  // namespace script
