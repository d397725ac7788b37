# frozen_string_literal: true
#
# The process around the sessions: the host's RUBYLIB left out, the traps a
# session set cleared, a forked child's exit status, and the exit guard.
# All but the first run in a process of their own.

require_relative 'test_helper'

class ForgetHostLibraryPathTest < Minitest::Test
  def test_the_hosts_entries_come_off_only_where_the_start_put_them
    saved_path = $LOAD_PATH.dup
    saved_env = ENV['RUBYLIB']
    forget = ModuleRuby.value('forget_host_library_path')
    ENV['RUBYLIB'] = ['/host/a', '', '/host/b'].join(File::PATH_SEPARATOR)
    {
      # `ours` entries first, then the host's, then the interpreter's.
      [['/ghost', '/host/a', '/host/b', '/lib'], 1] => ['/ghost', '/lib'],
      [['/host/a', '/host/b', '/lib'], 0] => ['/lib'],
      # Not where the start puts them: the load path is not the start's.
      [['/ghost', '/lib', '/host/a', '/host/b'], 1] => ['/ghost', '/lib', '/host/a', '/host/b'],
      [['/ghost', '/host/a', '/lib'], 1] => ['/ghost', '/host/a', '/lib'],
    }.each do |(path, ours), left|
      $LOAD_PATH.replace(path.map(&:dup))
      assert_nil forget.(ours)
      assert_equal left, $LOAD_PATH, [path, ours].inspect
    end
    ENV.delete('RUBYLIB')
    $LOAD_PATH.replace(['/ghost', '/lib'])
    forget.(1)
    assert_equal ['/ghost', '/lib'], $LOAD_PATH
  ensure
    $LOAD_PATH.replace(saved_path)
    ENV['RUBYLIB'] = saved_env
  end
end

class ClearTrapsTest < Minitest::Test
  def test_the_sessions_traps_are_cleared_and_exit_and_chld_set_back
    out, err, status = ModuleRuby.run(<<~'RUBY')
      usr1 = Signal.list.fetch('USR1')
      chld = Signal.list.fetch('CHLD')
      trap('USR1') { puts 'usr1 ran' }
      trap('USR2') { puts 'usr2 kept' }
      trap('CHLD') { puts 'chld ran' }
      trap('EXIT') { puts 'exit trap ran' }
      # Signals the interpreter keeps for itself are passed over.
      answer = embedded('clear_traps').([0, usr1, chld, Signal.list.fetch('ILL'), Signal.list.fetch('SEGV')], chld)
      # Ignored, SIGCHLD would leave no child to wait for.
      waited = Process.wait2(spawn('sh', '-c', 'exit 3'))[1].exitstatus
      p [answer, waited, trap('USR1', 'DEFAULT'), trap('USR2', 'DEFAULT').class]
    RUBY
    assert status.success?, err
    assert_equal "[nil, 3, \"IGNORE\", Proc]\n", out
  end
end

class ForkHookTest < Minitest::Test
  def test_a_forked_child_knows_the_status_its_exit_gave
    skip 'no fork here' unless Process.respond_to?(:fork)
    out, err, status = ModuleRuby.run(<<~'RUBY')
      status = embedded('fork_hook')
      answers = %i[exit returned thread].map do |how|
        reader, writer = IO.pipe
        pid = fork
        if pid.nil?
          reader.close
          begin
            case how
            when :exit then exit 7
            when :thread
              Thread.new do
                exit 9
              rescue SystemExit
              end.join
            end
          rescue SystemExit
          end
          writer.write(status.().to_s)
          writer.close
          exit!(0)
        end
        writer.close
        Process.wait(pid)
        reader.read.to_i.tap { reader.close }
      end
      # The parent's own exits are not noted.
      begin
        exit 5
      rescue SystemExit
      end
      p [status.(), answers]
    RUBY
    assert status.success?, err
    assert_equal "[0, [7, 0, 0]]\n", out
  end
end

class ExitGuardTest < Minitest::Test
  def test_armed_an_interrupt_at_exit_ends_the_process_quietly
    {
      true => ->(st) { st.success? },
      false => ->(st) { st.signaled? && st.termsig == Signal.list.fetch('INT') },
    }.each do |armed, expected|
      _, err, status = ModuleRuby.run(<<~RUBY)
        arm = embedded('exit_guard')
        at_exit { raise Interrupt }
        arm.() if #{armed}
      RUBY
      assert expected.(status), "armed: #{armed}, #{status.inspect}, #{err}"
    end
  end
end
