// The ghost of the program-name tests on both targets
// (tests/host_process_test.cpp, tests/windows/host_process_windows_test.cpp):
// each request names a way of setting the program name, and the reply is
// what $0 reads afterwards, cut to its first 20 bytes.
#pragma once

#include <string>

#include "tests/support/module_host.h"

namespace testing_support {

inline const std::string kProgramNameScript = ShioriScript("true", "true", R"(
    case text
    when 'short' then $0 = 'my ghost'
    when 'proctitle' then Process.setproctitle('my ghost title')
    when 'huge' then $0 = 'n' * (1 << 20)
    when 'thread_loop'
      Thread.new { 2000.times { |i| Process.setproctitle("title #{i}") } }.join
    when 'thread_loop_left'
      $titler = Thread.new { loop { Process.setproctitle('left running') } }
      sleep 0.05
    end
    $0.to_s[0, 20])");

}  // namespace testing_support
