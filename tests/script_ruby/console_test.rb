# frozen_string_literal: true
#
# The console: writes that cannot be made are dropped and said once, and
# the console of a session that failed is kept for its backtrace.

require_relative 'test_helper'

class ConsoleClassTest < Minitest::Test
  def setup
    @dir = Dir.mktmpdir('console')
    @path = File.join(@dir, 'ruby_console.txt')
    @console_class = ModuleRuby.value('console_class')
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  def test_a_script_that_closes_the_console_only_stops_its_output
    console = @console_class.new(@path, 'w')
    console.sync = true
    console.puts 'before'
    assert_nil console.close
    assert console.closed?
    refute IO.instance_method(:closed?).bind_call(console)
    assert_equal 6, console.write('after!')
    console.print 'and', 'more'
    console.flush
    assert_equal "before\n", File.read(@path)
    assert_match(/: closed stream \(IOError\); 3 writes were dropped\.\)\n\z/, console.dropped_note)
    console.close_console
    assert IO.instance_method(:closed?).bind_call(console)
  end

  def test_a_console_let_go_adds_later_writes_to_the_files_end
    console = @console_class.new(@path, 'w')
    console.sync = true
    console.puts 'during'
    console.let_go
    assert IO.instance_method(:closed?).bind_call(console)
    refute console.closed?
    console.puts 'after'
    console.print 'and', "more\n"
    console.flush
    assert_equal "during\nafter\nandmore\n", File.read(@path)
    # Its folder gone, the writes are dropped and said at the next one made.
    FileUtils.rm_rf(@dir)
    assert_equal 4, console.write('lost')
    Dir.mkdir(@dir)
    console.puts 'back'
    assert_match(/\A\(The console could not be written .*\(Errno::ENOENT\); 1 write was dropped\.\)\nback\n\z/,
                 File.read(@path))
  end

  def test_writes_that_fail_are_dropped_and_said_once_they_can_be_made
    skip 'no /dev/full here' unless File.writable?('/dev/full')
    console = @console_class.new('/dev/full', 'w')
    console.sync = true
    assert_nil console.dropped_note
    assert_equal 5, console.write('lost!')
    console.puts 'lost too'
    console.flush
    note = console.dropped_note
    assert_match(/\A\(The console could not be written from \d\d:\d\d:\d\d on: /, note)
    assert_match(/\(Errno::ENOSPC\); 2 writes were dropped\.\)\n\z/, note)
    console.close_console
  end
end

class KeepErroredConsoleTest < Minitest::Test
  def test_only_a_console_with_an_error_is_kept
    keep = ModuleRuby.value('keep_errored_console')
    {
      "Error in shiori.rb:3: boom\n" => true,
      "fine\nError in Shiori.new (the script called exit):\n" => true,
      "fine\n" => false,
      "  Error in the middle of a line\n" => false,
    }.each do |text, kept|
      Dir.mktmpdir('errored-console') do |dir|
        path = File.join(dir, 'ruby_console.txt')
        File.write(path, text)
        File.write("#{path}.1", 'older')
        assert_nil keep.(path)
        assert_equal kept, !File.exist?(path), text.inspect
        assert_equal kept ? text : 'older', File.read("#{path}.1"), text.inspect
      end
    end
    assert_nil keep.(File.join(Dir.tmpdir, 'no-such-console', 'ruby_console.txt'))
  end
end
