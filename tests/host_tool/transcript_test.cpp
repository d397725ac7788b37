// Transcripts: the text form of requests and replies, reading it back, and
// the comparison that --expect prints.
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using shiori_host::Exchange;

// The name becomes the last part of the test's name, so it must be unique within the suite and
// hold nothing but letters, digits and underscores.
struct BytesCase {
    const char *name;
    std::string bytes;
    // CR LF becomes a bare newline here, and bytes that don't end in CR LF get a closing backslash
    // and newline: "A\r\nB" is written as A, newline, B, backslash, newline.
    std::string text;  // encode_bytes(bytes)
};

class TranscriptBytes : public ::testing::TestWithParam<BytesCase> {};

// Every byte string comes back exactly, and its text is the one shown.
TEST_P(TranscriptBytes, AreWrittenReadablyAndReadBackExactly) {
    // The text is compared as well as the round trip, because a reader and writer that shared a
    // mistake would still agree with each other.
    const BytesCase &c = GetParam();
    EXPECT_EQ(shiori_host::encode_bytes(c.bytes), c.text);

    // The same bytes serve as request and reply, so both places in the file are tried. The second
    // exchange shows that whatever the first one holds, even marker-like lines or a missing line
    // end, doesn't swallow or shift what follows. Its reply "after" has no line end either, so the
    // closing backslash is also tried just before the end of the file.
    const std::vector<Exchange> written = {{c.bytes, true, c.bytes}, {"GET next\r\n\r\n", true, "after"}};
    std::vector<Exchange> read;
    std::string error;
    ASSERT_TRUE(shiori_host::read_transcript(shiori_host::write_transcript(written), read, error)) << error;
    // A wrong count has to stop the test here, since the lines below index both entries.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].request, c.bytes);
    EXPECT_EQ(read[0].reply, c.bytes);
    EXPECT_TRUE(read[0].has_reply);
    EXPECT_EQ(read[1].request, "GET next\r\n\r\n");
    EXPECT_EQ(read[1].reply, "after");
}

// An escape stands where plain text would be misread. In "A\r\r\n" the second CR pairs with the
// LF, so the first one is left over and is written as \x0D. A backslash is escaped before an x or
// at the end of a line, but not in \h or \X41. Two spaces alone on a line become one space and
// \x20, so just the last is escaped. A marker-like line has its first character escaped. The s
// suffix on the NUL case keeps the bytes after the NUL, which a plain literal would lose.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptBytes,
    ::testing::Values(
        BytesCase{"Empty", "", ""},
        BytesCase{"Message", "SHIORI/3.0 204 No Content\r\nCharset: UTF-8\r\n\r\n",
                  "SHIORI/3.0 204 No Content\nCharset: UTF-8\n\n"},
        BytesCase{"OnlyALineEnd", "\r\n", "\n"},
        BytesCase{"NoLineEndAtTheEnd", "A\r\nB", "A\nB\\\n"},
        BytesCase{"ControlBytesAndNul", "A\0\tB\nC\rD\x7f\r\n"s, "A\\x00\\x09B\\x0AC\\x0DD\\x7F\n"},
        BytesCase{"CrBeforeCrLf", "A\r\r\n", "A\\x0D\n"},
        BytesCase{"LfCr", "\n\r", "\\x0A\\x0D\\\n"},
        // Script text keeps its backslashes, except where one would read as
        // an escape or as the mark of a missing line end.
        BytesCase{"BackslashesKept", "\\h\\s[0]Hi\\e\r\n", "\\h\\s[0]Hi\\e\n"},
        BytesCase{"BackslashBeforeX", "\\x41\\x\r\n", "\\x5Cx41\\x5Cx\n"},
        BytesCase{"BackslashEndingALine", "A\\\r\nB\\", "A\\x5C\n" "B\\x5C\\\n"},
        BytesCase{"EscapeLikeTextWithoutBackslash", "x41 \\X41\r\n", "x41 \\X41\n"},
        BytesCase{"TrailingSpace", "Reference0: \r\n  \r\n", "Reference0:\\x20\n \\x20\n"},
        BytesCase{"InnerSpacesKept", "a b  c\r\n", "a b  c\n"},
        BytesCase{"MarkerLikeLines", ">>> request 2\r\n<<< reply\r\n=== end\r\n#x\r\n",
                  "\\x3E>> request 2\n\\x3C<< reply\n\\x3D== end\n#x\n"},
        BytesCase{"MultiByteTextKept", "Value: \xE3\x81\x82 \x95\x5C\x82\xA0\r\n",
                  "Value: \xE3\x81\x82 \x95\x5C\x82\xA0\n"}),
    [](const ::testing::TestParamInfo<BytesCase> &info) { return std::string(info.param.name); });

// The first request has no ID header, so its marker line carries the request line as label; the
// second is labelled with its ID. The label is a help for the reader of the file, and the
// request's own text follows in full below it.
TEST(Transcript, RecordsAMissingReplyBlockAndLabelsRequests) {
    // The fields are the request, whether a reply block came back, and the reply.
    const std::vector<Exchange> written = {{"GET Version SHIORI/2.6\r\n\r\n", true, "SHIORI/3.0 200 OK\r\n\r\n"},
                                           {"GET SHIORI/3.0\r\nID: OnBoot\r\n\r\n", false, ""}};
    const std::string text = shiori_host::write_transcript(written);
    // The blank line before "<<< reply 1" belongs to the request: it is the empty line that ends
    // the headers, not a separator added by the writer. The leading newline in the pattern makes
    // sure that the marker starts a line of its own.
    EXPECT_NE(text.find("\n>>> request 1: GET Version SHIORI/2.6\nGET Version SHIORI/2.6\n\n<<< reply 1\n"
                        "SHIORI/3.0 200 OK\n\n>>> request 2: ID: OnBoot\n"),
              std::string::npos)
        << text;
    // A missing block has its own marker, so it can't be confused with a reply of zero bytes.
    EXPECT_NE(text.find("\n<<< no reply block 2\n=== end\n"), std::string::npos) << text;

    std::vector<Exchange> read;
    std::string error;
    ASSERT_TRUE(shiori_host::read_transcript(text, read, error)) << error;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].has_reply);
    // The difference between no block and an empty reply must survive the reading, because the
    // comparison reports the two differently.
    EXPECT_FALSE(read[1].has_reply);
    EXPECT_EQ(read[1].request, written[1].request);
}

// A transcript saved with CR LF line ends by an editor reads the same.
TEST(Transcript, ReadsCrLfLineEndsOfTheFileItself) {
    std::vector<Exchange> read;
    std::string error;
    // The CR before each LF belongs to the file's line end and is not counted as content, while
    // the written escape \x0D is. So the line B\x0D followed by CR LF gives B, CR and then the
    // message's own CR LF. The markers carry no label here, which shows that the reader doesn't
    // need one.
    ASSERT_TRUE(shiori_host::read_transcript(
        "# c\r\n>>> request 1\r\nA\r\n\r\n<<< reply 1\r\nB\\x0D\r\n=== end\r\n", read, error))
        << error;
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].request, "A\r\n\r\n");
    EXPECT_EQ(read[0].reply, "B\r\r\n");
}

// The error is compared whole, so a change to its wording or to the line number it gives must be
// made here too.
struct MalformedCase {
    const char *name;
    std::string text;
    std::string error;
};

class MalformedTranscript : public ::testing::TestWithParam<MalformedCase> {};

// What is left in the list after a failure is not checked, so callers can't rely on it from this
// test.
TEST_P(MalformedTranscript, IsRejectedWithTheLine) {
    std::vector<Exchange> read;
    std::string error;
    EXPECT_FALSE(shiori_host::read_transcript(GetParam().text, read, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTranscript,
    ::testing::Values(
        MalformedCase{"Empty", "", "line 1: the transcript ends without \"=== end\": it is cut short"},
        MalformedCase{"CutShort", "# c\n>>> request 1\nA\n<<< reply 1\nB\n",
                      "line 6: the transcript ends without \"=== end\": it is cut short"},
        MalformedCase{"TextBeforeTheFirstRequest", "# c\nGET X\n", "line 2: text before the first request"},
        MalformedCase{"RequestWithoutReply", ">>> request 1\nA\n>>> request 2\nB\n<<< reply 2\n=== end\n",
                      "line 3: request 1 has no reply"},
        MalformedCase{"LastRequestWithoutReply", ">>> request 1\nA\n=== end\n", "line 3: request 1 has no reply"},
        MalformedCase{"ReplyWithoutRequest", "<<< reply 1\nB\n=== end\n", "line 1: a reply without a request before it"},
        MalformedCase{"TwoReplies", ">>> request 1\n<<< reply 1\n<<< reply 1\n=== end\n",
                      "line 3: a reply without a request before it"},
        MalformedCase{"BytesAfterNoReplyBlock", ">>> request 1\nA\n<<< no reply block 1\nB\n=== end\n",
                      "line 4: bytes after \"no reply block\""},
        MalformedCase{"LineAfterAnUnfinishedLine", ">>> request 1\nA\\\nB\n<<< reply 1\n=== end\n",
                      "line 3: a line after the last line of a message (the one ending in a backslash)"}),
    [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST(RequestLabel, IsTheIdOrTheFirstLine) {
    EXPECT_EQ(shiori_host::request_label("GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\nReference0: x\r\n\r\n"),
              "ID: OnBoot");
    // The label is put together anew, not copied: the header has no space after its colon, but the
    // label has one.
    EXPECT_EQ(shiori_host::request_label("NOTIFY SHIORI/3.0\r\nID:OnSecondChange\r\n\r\n"), "ID: OnSecondChange");
    EXPECT_EQ(shiori_host::request_label("GET Version SHIORI/2.6\r\nCharset: UTF-8\r\n\r\n"), "GET Version SHIORI/2.6");
    // Only a header counts: not the request line, not text after the headers.
    EXPECT_EQ(shiori_host::request_label("ID: x\r\n\r\n"), "ID: x");
    // The empty line ends the headers, so the ID after it is body text and the label falls back to
    // the request line.
    EXPECT_EQ(shiori_host::request_label("GET A\r\n\r\nID: late\r\n"), "GET A");
    EXPECT_EQ(shiori_host::request_label("GET A"), "GET A");
    EXPECT_EQ(shiori_host::request_label(""), "");
}

// The order of the two exchanges matters: lines found in the recorded one alone are marked with a
// minus, those in the received one alone with a plus.
struct DifferenceCase {
    const char *name;
    Exchange recorded, received;
    // Names of headers to leave out, without the colon. Case doesn't matter: "value" leaves out
    // the Value header.
    std::vector<std::string> ignored;
    std::vector<std::string> lines;
};

class ReplyDifferences : public ::testing::TestWithParam<DifferenceCase> {};

// The whole list is compared, so the order of the lines counts too: for a changed line the
// recorded form comes before the received one.
TEST_P(ReplyDifferences, ShowTheLinesThatChanged) {
    const DifferenceCase &c = GetParam();
    EXPECT_EQ(shiori_host::reply_differences(c.recorded, c.received, c.ignored), c.lines);
}

// The common starting point of several cases below. Their received replies are written out in
// full, so a change to this text must be carried over to them.
const std::string kReply = "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nSender: Sample\r\nValue: hello\r\n\r\n";

// Ignored headers are dropped from both sides before comparing, so one that is missing on one side
// gives no line. Lines are shown in the transcript's text form: NUL appears as \x00, and a last
// line without CR LF ends in a backslash, which is how "B\r\n" and "B" come out different. An
// empty reply adds no plus line, while a missing block adds "(no reply block)". The request is "R"
// throughout.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyDifferences,
    ::testing::Values(
        DifferenceCase{"Same", {"R", true, kReply}, {"R", true, kReply}, {}, {}},
        DifferenceCase{"OneHeaderChanged",
                       {"R", true, kReply},
                       {"R", true, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nSender: Sample\r\nValue: bye\r\n\r\n"},
                       {},
                       {"- Value: hello", "+ Value: bye"}},
        DifferenceCase{"StatusLineAndAddedHeader",
                       {"R", true, "SHIORI/3.0 204 No Content\r\nCharset: UTF-8\r\n\r\n"},
                       {"R", true, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: x\r\n\r\n"},
                       {},
                       {"- SHIORI/3.0 204 No Content", "+ SHIORI/3.0 200 OK", "+ Value: x"}},
        DifferenceCase{"RemovedHeader",
                       {"R", true, kReply},
                       {"R", true, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: hello\r\n\r\n"},
                       {},
                       {"- Sender: Sample"}},
        DifferenceCase{"IgnoredHeaderChanged",
                       {"R", true, kReply},
                       {"R", true, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nSender: Sample\r\nValue: bye\r\n\r\n"},
                       {"value"},
                       {}},
        DifferenceCase{"IgnoredHeaderOnlyOnOneSide",
                       {"R", true, kReply},
                       {"R", true, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nSender: Sample\r\n\r\n"},
                       {"Value"},
                       {}},
        DifferenceCase{"IgnoringOneHeaderKeepsTheOthers",
                       {"R", true, kReply},
                       {"R", true, "SHIORI/3.0 200 OK\r\nCharset: Shift_JIS\r\nSender: Sample\r\nValue: bye\r\n\r\n"},
                       {"Value"},
                       {"- Charset: UTF-8", "+ Charset: Shift_JIS"}},
        // Only header lines are left out: the status line and what follows
        // the empty line are compared whatever they hold.
        DifferenceCase{"IgnoredNameOutsideTheHeaders",
                       {"R", true, "Value: 1\r\nValue: a\r\n\r\nValue: b\r\n"},
                       {"R", true, "Value: 2\r\nValue: c\r\n\r\nValue: d\r\n"},
                       {"Value"},
                       {"- Value: 1", "+ Value: 2", "- Value: b", "+ Value: d"}},
        DifferenceCase{"ControlBytesShownEscaped",
                       {"R", true, "A\r\nB\0C\r\n"s},
                       {"R", true, "A\r\nB\tC\r\n"},
                       {},
                       {"- B\\x00C", "+ B\\x09C"}},
        DifferenceCase{"MissingLastLineEnd",
                       {"R", true, "A\r\nB\r\n"},
                       {"R", true, "A\r\nB"},
                       {},
                       {"- B", "+ B\\"}},
        DifferenceCase{"NoReplyBlock",
                       {"R", true, "A\r\n"},
                       {"R", false, ""},
                       {},
                       {"- A", "+ (no reply block)"}},
        DifferenceCase{"EmptyReply", {"R", true, "A\r\n"}, {"R", true, ""}, {}, {"- A"}}),
    [](const ::testing::TestParamInfo<DifferenceCase> &info) { return std::string(info.param.name); });

}  // namespace
