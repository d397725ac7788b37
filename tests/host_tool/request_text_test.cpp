// Splitting request text into CR LF requests, and the readable reply display.
#include "request_text.h"

#include <gtest/gtest.h>

#include "module_client/request_file.h"

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using module_client::RequestAssembler;
using shiori_host::readable_reply;

struct SplitCase {
    const char *name;
    std::string input;
    std::vector<std::string> requests;
};

class SplitRequests : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRequests, YieldsCrLfRequestsClosedByAnEmptyLine) {
    EXPECT_EQ(module_client::SplitRequests(GetParam().input), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRequests,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlankLines", "\n\r\n\n\r\n", {}},
        SplitCase{"LfLines", "GET SHIORI/3.0\nCharset: UTF-8\nID: OnBoot\n\n",
                  {"GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n"}},
        SplitCase{"CrLfLines", "GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n", {"GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n"}},
        SplitCase{"MixedLineEnds", "GET SHIORI/3.0\r\nID: a\nReference0: x\r\n",
                  {"GET SHIORI/3.0\r\nID: a\r\nReference0: x\r\n\r\n"}},
        SplitCase{"LastLineWithoutLineEnd", "GET SHIORI/3.0\nID: OnClose", {"GET SHIORI/3.0\r\nID: OnClose\r\n\r\n"}},
        SplitCase{"SeveralBlankLinesBetween", "A\n\n\n\r\n\nB\n", {"A\r\n\r\n", "B\r\n\r\n"}},
        SplitCase{"LeadingAndTrailingBlankLines", "\n\r\nA\nB\n\n\n", {"A\r\nB\r\n\r\n"}},
        SplitCase{"ThreeRequests", "A\n\nB\n\nC", {"A\r\n\r\n", "B\r\n\r\n", "C\r\n\r\n"}},
        // Only an empty line separates: a header with an empty value keeps
        // its trailing space and a line of blanks belongs to the request.
        SplitCase{"SpacesAreNotEmpty", "A\nReference0: \n \nB\n", {"A\r\nReference0: \r\n \r\nB\r\n\r\n"}},
        // Only the CR of a line end is dropped; others are bytes of the line.
        SplitCase{"InnerAndDoubledCr", "A\rB\nC\r\r\n", {"A\rB\r\nC\r\r\n\r\n"}},
        SplitCase{"NulBytesKept", "A\0B\n"s, {"A\0B\r\n\r\n"s}},
        SplitCase{"NonAsciiBytesKept", "Value: \xE3\x81\x82\x82\xA0\n", {"Value: \xE3\x81\x82\x82\xA0\r\n\r\n"}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

// Standard input is sent request by request, so a request must come out at
// the empty line that closes it, not later.
TEST(RequestAssembler, HandsOutEachRequestAtItsClosingLine) {
    RequestAssembler assembler;
    EXPECT_FALSE(assembler.AddLine(""));
    EXPECT_FALSE(assembler.InRequest());
    EXPECT_FALSE(assembler.AddLine("GET SHIORI/3.0"));
    EXPECT_TRUE(assembler.InRequest());
    EXPECT_FALSE(assembler.AddLine("ID: OnBoot\r"));
    EXPECT_EQ(assembler.AddLine("\r"), "GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n");
    EXPECT_FALSE(assembler.InRequest());
    EXPECT_FALSE(assembler.AddLine(""));
    EXPECT_FALSE(assembler.Finish());

    EXPECT_FALSE(assembler.AddLine("NOTIFY SHIORI/3.0"));
    EXPECT_EQ(assembler.Finish(), "NOTIFY SHIORI/3.0\r\n\r\n");
    EXPECT_FALSE(assembler.InRequest());
    EXPECT_FALSE(assembler.Finish());
}

struct ReadableCase {
    const char *name;
    std::string reply;
    std::string shown;
};

class ReadableReply : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableReply, ShowsLineEndsAndEscapesOtherControlBytes) {
    EXPECT_EQ(readable_reply(GetParam().reply), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableReply,
    ::testing::Values(
        ReadableCase{"Empty", "", ""},
        ReadableCase{"WholeReply", "SHIORI/3.0 204 No Content\r\nCharset: UTF-8\r\n\r\n",
                     "SHIORI/3.0 204 No Content\nCharset: UTF-8\n\n"},
        ReadableCase{"Nul", "A\0B"s, "A\\x00B"},
        ReadableCase{"OnlyNuls", "\0\0"s, "\\x00\\x00"},
        ReadableCase{"LoneLf", "A\nB", "A\\x0AB"},
        ReadableCase{"LoneCr", "A\rB", "A\\x0DB"},
        ReadableCase{"CrAtTheEnd", "A\r", "A\\x0D"},
        ReadableCase{"LfCr", "A\n\rB", "A\\x0A\\x0DB"},
        ReadableCase{"CrBeforeCrLf", "A\r\r\n", "A\\x0D\n"},
        ReadableCase{"TabEscAndUnitSeparator", "\t\x1b\x1f", "\\x09\\x1B\\x1F"},
        ReadableCase{"Del", "\x7f", "\\x7F"},
        ReadableCase{"SpaceAndTildeKept", " ~", " ~"},
        // Script text is full of backslashes; they are shown as they are.
        ReadableCase{"BackslashesKept", "\\h\\s[0]Hi\\e", "\\h\\s[0]Hi\\e"},
        ReadableCase{"MultiByteTextKept", "\xE3\x81\x82 \x82\xA0 \x80\xFF", "\xE3\x81\x82 \x82\xA0 \x80\xFF"}),
    [](const ::testing::TestParamInfo<ReadableCase> &info) { return std::string(info.param.name); });

}  // namespace
