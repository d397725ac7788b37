// The comparison of a relayed ghost with the same ghost in the host's
// process, on both targets (tests/several_ghosts_test.cpp,
// tests/several_ghosts_windows_test.cpp): the script answers a request
// with itself, raises for the event "raise" and answers nil for "nothing";
// the requests take every way a reply can cross to the host, about the
// bounds of the pipe's small calls and of the shared memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace testing_support {

inline const std::string kRelayComparisonScript =
    ShioriScript("true", "true",
                 "case text[/ID: (\\w+)/, 1] when 'raise' then raise 'no such event' when 'nothing' then nil "
                 "else text end");

inline std::vector<std::string> RelayComparisonRequests() {
    const std::string event = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: ";
    const std::size_t kMiB = std::size_t{1} << 20;
    std::vector<std::string> requests = {"", "x", event + "raise\r\n\r\n", event + "nothing\r\n\r\n",
                                         "GET Version SHIORI/2.6\r\nID: raise\r\n\r\n"};
    for (const std::size_t size : {std::size_t{65537}, kMiB, 4 * kMiB, 4 * kMiB + 1}) {
        std::string big = event + "OnEcho\r\nReference0: ";
        big.resize(size, '\x82');
        requests.push_back(big);
        requests.push_back(event + "raise\r\nReference0: " + big);
    }
    return requests;
}

}  // namespace testing_support
