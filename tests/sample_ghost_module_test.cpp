// The sample ghost answering the recorded host session through the module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::SessionRequests;


// The value of the first header line with that name, or an empty string both when the header is
// missing and when its value is empty. The pattern starts with CR LF, so the message's first line
// is never taken for a header. The name goes into the regex unescaped.
std::string Header(const std::string &message, const std::string &name) {
    std::smatch m;
    if (std::regex_search(message, m, std::regex("\r\n" + name + ": ([^\r\n]*)\r\n"))) return m[1];
    return "";
}

TEST(SampleGhost, AnswersTheRecordedSessionWithWellFormedReplies) {
    Ghost ghost("", "sample");
    std::filesystem::copy(SHIORI_SOURCE_DIR "/examples/ghost", ghost.dir(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    // A run inside the examples folder may have left these behind; the session must start without
    // saved state. Removing a file that is not there is no error.
    std::filesystem::remove(ghost.path() + "ruby_console.txt");
    std::filesystem::remove(ghost.path() + "save_data.json");
    std::filesystem::remove(ghost.path() + "save_data.json.bak");
    std::vector<std::string> requests = SessionRequests(SHIORI_SOURCE_DIR "/examples/session.txt");
    // A session file read as empty would let the loop below pass without checking anything.
    ASSERT_GT(requests.size(), 20u);

    ModuleHost module(SHIORI_RUBY_MODULE);
    ASSERT_EQ(module.Load(ghost.path()), 1);
    const std::regex statusLine("^SHIORI/3\\.0 (200 OK|204 No Content)\r\n");
    int talked = 0;
    for (const std::string &request : requests) {
        const std::string reply = module.Request(request).bytes;
        const std::string id = Header(request, "ID");
        SCOPED_TRACE(request.substr(0, request.find("\r\n")) + " " + id);
        EXPECT_TRUE(std::regex_search(reply, statusLine)) << reply;
        // The size is unsigned: for a shorter reply the subtraction below would wrap and substr
        // would throw.
        ASSERT_GE(reply.size(), 4u);
        EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
        for (std::size_t i = 0; i < reply.size(); ++i)
            if (reply[i] == '\n') {
                ASSERT_TRUE(i > 0 && reply[i - 1] == '\r') << "bare LF in " << reply;
            }
        // A request without a Charset expects a reply without one, since both sides are then
        // empty.
        EXPECT_EQ(Header(reply, "Charset"), Header(request, "Charset"));
        const bool isNotify = request.rfind("NOTIFY", 0) == 0;
        if (isNotify) {
            EXPECT_EQ(reply.rfind("SHIORI/3.0 204", 0), 0u) << reply;
        }
        if (id == "OnBoot" || id == "OnClose") {
            EXPECT_EQ(reply.rfind("SHIORI/3.0 200 OK", 0), 0u) << reply;
            EXPECT_FALSE(Header(reply, "Value").empty()) << reply;
            ++talked;
        }
    }
    // Shows that the checks for OnBoot and OnClose ran, twice in all.
    EXPECT_EQ(talked, 2);
    EXPECT_EQ(module.Unload(), 1);
    // The script's own console lines landed in the ghost's console.
    EXPECT_FALSE(ghost.Console().empty());
}

}  // namespace
