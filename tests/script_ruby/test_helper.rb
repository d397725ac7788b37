# frozen_string_literal: true
#
# The module's own Ruby (script/ruby/) under plain ruby.  Each file there is
# one expression, which the module evaluates at the top level; the tests
# evaluate it the same way, in this process or, for what changes the whole
# process (its threads, traps, exit, forks, require), in a process of its own.

require 'minitest/autorun'
require 'open3'
require 'rbconfig'
require 'tmpdir'

# A binding of its own at the top level, as the module's evaluation has:
# self is the top-level object and definitions go to Object, but no local
# variable is shared with the top level or with another evaluation.
def module_ruby_binding = binding

module ModuleRuby
  DIR = File.expand_path('../../script/ruby', __dir__)

  def self.path(name)
    File.join(DIR, "#{name}.rb")
  end

  # The value of script/ruby/NAME.rb, evaluated at the top level.
  def self.value(name)
    TOPLEVEL_BINDING.receiver.send(:module_ruby_binding).eval(File.read(path(name)), path(name))
  end

  # Runs `code` in a ruby of its own, started as the module starts the
  # interpreter: without RubyGems.  There `embedded(name)` is value(name).
  # Answers [stdout, stderr, Process::Status].
  def self.run(code, *args)
    prelude = <<~RUBY
      def module_ruby_binding = binding
      def embedded(name) = module_ruby_binding.eval(File.read(File.join(#{DIR.dump}, name + '.rb')), name + '.rb')
    RUBY
    Open3.capture3(RbConfig.ruby, '--disable-gems', '-e', prelude + code, '--', *args)
  end
end
