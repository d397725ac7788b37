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

#include "script/interpreter.h"

namespace script {
namespace {

// The gems' folders: {name => [folder...]} of the newest version of each.
constexpr const char *kGemFolders = R"RUBY(-> {
  require 'rbconfig'
  home = File.join(RbConfig::CONFIG['rubylibprefix'], 'gems', RbConfig::CONFIG['ruby_version'])
  children = ->(*dir) { Dir.children(File.join(home, *dir)).sort rescue [] }
  order = ->(version) { version.split('.').map { |s| s.match?(/\A\d+\z/) ? [1, s.to_i] : [0, s] } }
  newest = {}
  children.('specifications').each do |file|
    full = file.delete_suffix('.gemspec')
    next if full == file || !(m = full.match(/\A(.+)-(\d[0-9A-Za-z.]*)(?:-[^-].*)?\z/))
    known = newest[m[1]]
    newest[m[1]] = [order.(m[2]), full] if known.nil? || (order.(m[2]) <=> known[0]) > 0
  end
  built = children.('extensions').flat_map do |platform|
    children.('extensions', platform).map { |abi| File.join('extensions', platform, abi) }
  end.to_h { |dir| [dir, children.(dir)] }
  newest.transform_values do |_, full|
    built.select { |_, names| names.include?(full) }.map { |dir, _| File.join(home, dir, full) } <<
      File.join(home, 'gems', full, 'lib')
  end
})RUBY";

// `require` that tries the gems when nothing on the load path has the name:
// first the gem named after it (nkf for 'nkf', net-imap for 'net/imap',
// bigdecimal for 'bigdecimal/util'), else the first whose folders hold it.
constexpr const char *kGemRequire = R"RUBY(->(folders_of) {
  folders = nil
  holds = ->(dirs, feature) do
    dirs.any? { |dir| ['', '.rb', '.so'].any? { |ext| File.file?(File.join(dir, feature + ext)) } }
  end
  finder = Module.new do
    define_method(:require) do |name|
      super(name)
    rescue LoadError => e
      feature = name.respond_to?(:to_path) ? name.to_path : name
      raise unless feature.is_a?(String) && e.path == feature && !feature.start_with?('/', '.')
      unless folders
        # Asked once; an interpreter without its library (no rbconfig) has
        # none, and the require inside finds the folders empty meanwhile.
        folders = {}
        folders = begin
          folders_of.()
        rescue LoadError
          {}
        end
      end
      parts = feature.split('/')
      dirs = folders[parts.first(2).join('-')] || folders[parts.first]
      dirs = folders.each_value.find { |d| holds.(d, feature) } unless dirs && holds.(dirs, feature)
      missing = dirs.to_a - $LOAD_PATH
      raise if missing.empty?
      $LOAD_PATH.concat(missing)
      super(name)
    end
    private :require
  end
  Kernel.prepend(finder)
  nil
})RUBY";

bool g_offered = false;

}  // namespace

void OfferInterpreterGems() {
    if (g_offered) return;
    g_offered = rb::ProtectAndReport("offering the interpreter's gems", [] {
        rb::VALUE foldersOf = rb::Evaluate(kGemFolders);
        rb::Call(rb::Evaluate(kGemRequire), "call", 1, &foldersOf);
    });
}

}  // namespace script
