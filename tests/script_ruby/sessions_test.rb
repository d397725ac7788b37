# frozen_string_literal: true
#
# What a session leaves and takes: which paths are a ghost's, what of the
# top level goes with it, and the end of its threads, hooks and files.

require_relative 'test_helper'
require 'fileutils'
require 'stringio'
require 'minitest/mock'

class GhostPathsTest < Minitest::Test
  def setup
    @tmp = File.realpath(Dir.mktmpdir('ghost-paths'))
    @ghost = File.join(@tmp, 'ghost')
    FileUtils.mkdir_p([File.join(@ghost, 'ruby', 'lib'), File.join(@ghost, 'sub')])
    File.symlink(@ghost, File.join(@tmp, 'link'))
    @ghost_paths = ModuleRuby.value('ghost_paths')
  end

  def teardown
    FileUtils.rm_rf(@tmp)
  end

  def test_paths_under_the_folder_but_not_under_the_interpreters_library_are_the_ghosts
    library = [File.join(@ghost, 'ruby', 'lib'), @tmp]
    inside = @ghost_paths.("#{@ghost}/", library)
    {
      "#{@ghost}/shiori.rb" => true,
      "#{@ghost}/sub/deeper.rb" => true,
      @ghost => true,
      # The interpreter's library carried in the ghost's folder is not the
      # ghost's; a library folder above the ghost's does not count.
      "#{@ghost}/ruby/lib/set.rb" => false,
      "#{@ghost}/ruby/other.rb" => true,
      "#{@tmp}/ghostly/shiori.rb" => false,
      "#{@tmp}/elsewhere.rb" => false,
      'eval' => false,
      nil => false,
    }.each do |path, ghosts|
      assert_equal ghosts, inside.(path), path.inspect
    end
  end

  # A carried interpreter's bundled gems are found without RubyGems (the
  # module runs with gems disabled, so RubyGems names no folder), in the gem
  # folder that rbconfig names: they are the interpreter's, not the ghost's.
  def test_the_interpreters_own_gem_folder_is_not_the_ghosts
    prefix = RbConfig::CONFIG['rubylibprefix']
    own = File.join(prefix, 'gems', RbConfig::CONFIG['ruby_version'])
    inside = Gem.stub(:path, []) { @ghost_paths.(prefix, []) }
    assert inside.("#{prefix}/shiori.rb")
    refute inside.("#{own}/gems/nkf-0.2.0/lib/nkf.rb")
  end

  def test_the_folder_counts_as_given_expanded_and_with_links_resolved
    [
      "#{@tmp}/link/",           # resolved: the interpreter records real paths
      "#{@ghost}/sub/../",       # expanded
      "#{@ghost}",               # without its trailing separator
    ].each do |dir|
      inside = @ghost_paths.(dir, [])
      assert inside.("#{@ghost}/shiori.rb"), dir
      refute inside.("#{@tmp}/other/shiori.rb"), dir
    end
  end

  def test_paths_compare_as_utf8_whatever_their_encoding
    name = "\u30b4\u30fc\u30b9\u30c8"
    folder = File.join(@tmp, name)
    Dir.mkdir(folder)
    # The host's folder in its code page's bytes; the interpreter's path in UTF-8.
    inside = @ghost_paths.("#{@tmp}/#{name.encode(Encoding::Windows_31J)}/", [])
    assert inside.("#{folder}/shiori.rb")
    refute inside.("#{@tmp}/other/shiori.rb")
  end
end

class InterpreterLibraryTest < Minitest::Test
  def test_the_load_path_without_the_modules_own_entries
    saved = $LOAD_PATH.dup
    ours = "/\u30b4\u30fc\u30b9\u30c8/rubylib"
    $LOAD_PATH.replace([+'/usr/lib/ruby/site', +ours, +'/usr/lib/ruby/3'])
    # The module's entries as bytes, the load path's in UTF-8.
    library = ModuleRuby.value('interpreter_library').([ours.b])
    assert_equal ['/usr/lib/ruby/site', '/usr/lib/ruby/3'], library
    assert library.frozen?
    # A later change of the load path leaves the answer as it was.
    $LOAD_PATH.first << '/changed'
    assert_equal '/usr/lib/ruby/site', library.first
  ensure
    $LOAD_PATH.replace(saved)
  end
end

# A ghost's files and the session's own definitions go; the library's and
# what was there before stay.
class ForgetGhostTest < Minitest::Test
  GHOST_FILE = <<~RUBY
    class ForgottenClass
      class Inner; end
    end
    module ForgottenMixin
      def forgotten_mixed; end
    end
    FORGOTTEN_CONSTANT = 1
    def forgotten_method; end
    Object.include(ForgottenMixin)
  RUBY

  def setup
    @tmp = File.realpath(Dir.mktmpdir('forget-ghost'))
    @ghost = File.join(@tmp, 'ghost')
    @library = File.join(@tmp, 'library')
    FileUtils.mkdir_p([@ghost, @library])
    File.write(File.join(@ghost, 'forgotten_fixture.rb'), GHOST_FILE)
    File.write(File.join(@library, 'kept_fixture.rb'), "KEPT_LIBRARY_CONSTANT = 1\ndef kept_library_method; end\n")
    @saved_load_path = $LOAD_PATH.dup
  end

  def teardown
    $LOAD_PATH.replace(@saved_load_path)
    FileUtils.rm_rf(@tmp)
    %i[KEPT_LIBRARY_CONSTANT ForgottenClass FORGOTTEN_CONSTANT EvalMadeClass].each do |name|
      Object.send(:remove_const, name) if Object.const_defined?(name, false)
    end
  end

  # Runs a session: its files from the ghost's folder and the library's,
  # and definitions of its own made by eval.
  def session
    $LOAD_PATH.unshift(@ghost, @library)
    require 'forgotten_fixture'
    require 'kept_fixture'
    TOPLEVEL_BINDING.eval(<<~RUBY)
      class EvalMadeClass; end
      def eval_made_method; end
      def self.eval_made_single; end
    RUBY
  end

  def forget(before)
    inside = ModuleRuby.value('ghost_paths').(@ghost, [@library])
    ModuleRuby.value('forget_ghost').(inside, before)
  end

  def test_removes_the_ghosts_definitions_and_the_sessions_own
    TOPLEVEL_BINDING.eval("class MadeBeforeSession; end\ndef made_before_session; end\n")
    before = ModuleRuby.value('top_level_now').()
    session
    mixin = ForgottenMixin
    gone = forget(before)

    %i[ForgottenClass ForgottenMixin FORGOTTEN_CONSTANT EvalMadeClass].each do |name|
      refute Object.const_defined?(name, false), name
    end
    %i[forgotten_method eval_made_method].each do |name|
      refute Object.private_method_defined?(name, false), name
    end
    refute TOPLEVEL_BINDING.receiver.singleton_methods(false).include?(:eval_made_single)
    assert_includes gone.map(&:to_s), 'ForgottenClass'
    assert gone.any? { |mod| mod.equal?(mixin) }
    # A module cannot leave Object's ancestors: it is emptied.
    assert_empty mixin.instance_methods(false)
    # The library's definitions stay, and so does what was there before.
    assert Object.const_defined?(:KEPT_LIBRARY_CONSTANT, false)
    assert Object.private_method_defined?(:kept_library_method, false)
    assert Object.const_defined?(:Minitest, false)
    assert Object.const_defined?(:MadeBeforeSession, false)
    assert Object.private_method_defined?(:made_before_session, false)
    assert_empty $LOADED_FEATURES.grep(/forgotten_fixture/)
    refute_empty $LOADED_FEATURES.grep(/kept_fixture/)
    refute_includes $LOAD_PATH, @ghost
    assert_includes $LOAD_PATH, @library
  ensure
    %i[kept_library_method made_before_session].each do |name|
      Object.send(:remove_method, name) if Object.private_method_defined?(name, false)
    end
    Object.send(:remove_const, :MadeBeforeSession) if Object.const_defined?(:MadeBeforeSession, false)
  end

  # The next session's entries go in front; a ghost loaded again finds the
  # load path as it was, not replaced by an equal one.
  def test_the_load_path_gets_the_next_sessions_entries_and_is_left_alone_when_they_are_the_same
    sub = File.join(@ghost, 'rubylib')
    other = File.join(@tmp, 'other')
    {
      'the same ghost' => [[@ghost, sub], [@ghost, sub, @library], false],
      'another ghost' => [[other], [other, @library], true],
      'an entry that is not the ghost\'s' => [[other, @library], [other, @library], true],
      'no next ghost' => [nil, [@library], true],
    }.each do |name, (entries, wanted, replaced)|
      $LOAD_PATH.replace([@ghost, sub, @library])
      inside = ModuleRuby.value('ghost_paths').(@ghost, [@library])
      calls = 0
      counting = ->(list) { calls += 1; $LOAD_PATH.clear.concat(list) }
      $LOAD_PATH.stub(:replace, counting) { ModuleRuby.value('forget_ghost').(inside, nil, entries) }
      assert_equal wanted, $LOAD_PATH, name
      assert_equal replaced ? 1 : 0, calls, name
    end
  end

  def test_without_the_top_level_before_only_the_ghosts_files_count
    session
    forget(nil)
    refute Object.const_defined?(:ForgottenClass, false)
    assert Object.const_defined?(:EvalMadeClass, false)
    assert Object.private_method_defined?(:eval_made_method, false)
  ensure
    Object.send(:remove_method, :eval_made_method) if Object.private_method_defined?(:eval_made_method, false)
    Object.send(:remove_method, :kept_library_method) if Object.private_method_defined?(:kept_library_method, false)
    TOPLEVEL_BINDING.receiver.singleton_class.send(:remove_method, :eval_made_single) rescue nil
  end
end

class ReleaseClassesTest < Minitest::Test
  # A class with methods of every visibility, whose own `private` is not
  # Module's.
  def test_methods_keep_their_visibility_and_the_ghosts_overrides_are_not_called
    Dir.mktmpdir('release-classes') do |ghost|
      file = File.join(ghost, 'shiori.rb')
      File.write(file, <<~RUBY)
        class ReleasedClass
          def open_one; end
          def guarded_one; end
          protected :guarded_one
          def hidden_one; end
          private :hidden_one
          def self.private(*) = nil
          class Inner
            def hidden_inner; end
            private :hidden_inner
          end
        end
        $anonymous_released = Class.new do
          def hidden_anonymous; end
          private :hidden_anonymous
        end
      RUBY
      load file
      klass = ReleasedClass
      anonymous = $anonymous_released
      inside = ModuleRuby.value('ghost_paths').(ghost, [])
      assert_nil ModuleRuby.value('release_classes').(inside, [klass])

      assert_equal [:open_one], klass.public_instance_methods(false)
      assert_equal [:guarded_one], klass.protected_instance_methods(false)
      assert_equal [:hidden_one], klass.private_instance_methods(false)
      assert_equal [:hidden_inner], klass::Inner.private_instance_methods(false)
      assert_equal [:hidden_anonymous], anonymous.private_instance_methods(false)
      assert_equal [:private], klass.singleton_methods(false)
    ensure
      Object.send(:remove_const, :ReleasedClass) if Object.const_defined?(:ReleasedClass, false)
      $anonymous_released = nil
    end
  end
end

# Threads and hooks end with the session: in a process of their own, since
# every thread but the caller's is killed.
class EndSessionTest < Minitest::Test
  def test_threads_end_within_the_bound_and_the_hooks_with_them
    out, err, status = ModuleRuby.run(<<~'RUBY')
      end_session = embedded('end_session')
      quick = Thread.new { sleep }
      stubborn = Thread.new do
        sleep
      ensure
        sleep 60
      end
      Thread.pass until stubborn.status == 'sleep'
      calls = 0
      trace = TracePoint.new(:call) { calls += 1 }
      trace.enable
      traced = 0
      trace_var(:$watched) { traced += 1 }
      $stderr = StringIO.new if defined?(StringIO)
      started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      answer = end_session.(0.5)
      took = Process.clock_gettime(Process::CLOCK_MONOTONIC) - started
      counted = calls
      $watched = 1
      def called; end
      called
      STDOUT.puts [answer.inspect, quick.alive?, stubborn.alive?, trace.enabled?, calls - counted, traced, took < 30].inspect
      STDOUT.flush
      exit!(0)
    RUBY
    assert status.success?, err
    assert_equal '["nil", false, true, false, 0, 0, true]', out.strip
  end

  def test_says_which_threads_did_not_end
    _, err, status = ModuleRuby.run(<<~'RUBY')
      stubborn = Thread.new do
        sleep
      ensure
        sleep 60
      end
      Thread.pass until stubborn.status == 'sleep'
      embedded('end_session').(0.2)
      $stderr.flush
      exit!(0)
    RUBY
    assert status.success?, err
    assert_match(/The ghost's thread #<Thread:.*> did not end within 0.2 s of the end of its session/, err)
  end
end

class FlushFilesTest < Minitest::Test
  def test_every_open_files_buffer_reaches_the_system
    Dir.mktmpdir('flush-files') do |dir|
      path = File.join(dir, 'written.txt')
      file = File.open(path, 'w')
      file.write('buffered')
      closed = File.open(File.join(dir, 'closed.txt'), 'w')
      closed.close
      # A file whose flush fails does not keep the others from theirs.
      full = File.open('/dev/full', 'w') if File.writable?('/dev/full')
      full&.write('lost')
      assert_equal '', File.read(path)
      assert_nil ModuleRuby.value('flush_files').()
      assert_equal 'buffered', File.read(path)
    ensure
      file&.close
      full&.close rescue nil
    end
  end
end
