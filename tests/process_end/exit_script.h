// The ghost of the host-exit tests on both targets (tests/process_end_test.cpp
// on POSIX, tests/windows/process_exit_test.cpp on Windows): what each
// request leaves for the end of the process, and a call that never ends,
// which says with the file "in_call" that it is under way.
#pragma once

namespace testing_support {

inline constexpr const char kExitScript[] = R"(class Shiori
  def load(dir) = (@dir = dir; true)
  def unload = true
  def request(text)
    case text
    when 'write'
      $unclosed = File.open(@dir + 'unclosed.txt', 'w')
      $unclosed.write('kept in a buffer')
      at_exit { File.write(@dir + 'at_exit.txt', 'ran') }
      at_exit { puts 'said at exit' }
    when 'exit_at_exit' then at_exit { exit 9 }
    when 'interrupt_at_exit' then at_exit { raise Interrupt }
    when 'hang_at_exit' then at_exit { sleep 30 }
    when 'hang' then File.write(@dir + 'in_call', ''); sleep
    end
    'ok'
  end
end
)";

}  // namespace testing_support
