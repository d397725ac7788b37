// Cases of several ghosts at once shared by both targets
// (tests/several_ghosts_test.cpp, tests/several_ghosts_windows_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_host.h"

namespace testing_support {

// The comparison of a relayed ghost with the same ghost in the host's
// process: the script answers a request with itself, raises for the event
// "raise" and answers nil for "nothing"; the requests take every way a
// reply can cross to the host, about the bounds of the pipe's small calls
// and of the shared memory.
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

// Every request of the comparison, to both ghosts: the relayed replies are
// the host's, byte for byte.
inline void ExpectRelayedRepliesAsInTheHost(ModuleHost &here, ModuleHost &relayed) {
    for (const std::string &request : RelayComparisonRequests()) {
        const ModuleHost::Reply expected = here.Request(request);
        const ModuleHost::Reply reply = relayed.Request(request);
        EXPECT_EQ(reply.null, expected.null) << request.size();
        EXPECT_TRUE(reply.bytes == expected.bytes)
            << request.size() << " bytes: " << reply.bytes.substr(0, 200) << "\n against \n"
            << expected.bytes.substr(0, 200);
    }
}

// Calls ghosts named "A", "B", ... (answering "NAME:" and the request) from
// one host thread each, all at once, `calls` times; answers, for each, the
// first request whose reply was not its own with that reply, or "".
inline std::vector<std::string> FailuresOfOverlappingCalls(const std::vector<ModuleHost *> &hosts, int calls) {
    std::vector<std::string> failures(hosts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < hosts.size(); ++i)
        threads.emplace_back([&, i] {
            const std::string name(1, static_cast<char>('A' + i));
            for (int n = 0; n < calls; ++n) {
                const std::string request = "thread " + name + " call " + std::to_string(n);
                const std::string reply = hosts[i]->Request(request).bytes;
                if (reply != name + ":" + request && failures[i].empty()) failures[i] = request + " -> " + reply;
            }
        });
    for (std::thread &thread : threads) thread.join();
    return failures;
}

}  // namespace testing_support
