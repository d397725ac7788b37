// Command-line parsing: which inputs, module and modes a command line asks for.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shiori_host::parse_command_line;

// One command line that must parse without error, with the options it must give. The args leave
// out the program name: the first word that is neither an option nor an option's value is the
// ghost directory, and the later ones are request files.
struct AcceptedCase {
    // Becomes the last part of the test's name through the lambda at the instantiation, so it must
    // be unique within its table and hold only letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    // Empty when the command line names no module.
    std::string module_path;
    std::string ghost_dir;
    // In command-line order, with "-" for standard input. A line without files gives {"-"}, unless
    // it is interactive: then the list stays empty.
    std::vector<std::string> request_files;
    bool interactive;
    bool raw;
};

class AcceptedCommandLine : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedCommandLine, GivesTheseOptions) {
    const AcceptedCase &c = GetParam();
    const shiori_host::CommandLine parsed = parse_command_line(c.args);
    // Stops here on a rejected line, so that the comparisons below don't bury the error text under
    // differences in the options.
    ASSERT_EQ(parsed.error, "");
    // A help request also leaves the error empty, so the check above alone would not tell it from
    // an ordinary command line.
    EXPECT_FALSE(parsed.options.help);
    EXPECT_EQ(parsed.options.module_path, c.module_path);
    EXPECT_EQ(parsed.options.ghost_dir, c.ghost_dir);
    EXPECT_EQ(parsed.options.request_files, c.request_files);
    EXPECT_EQ(parsed.options.interactive, c.interactive);
    EXPECT_EQ(parsed.options.raw, c.raw);
}

// An option that takes a value takes the next argument whatever it looks like: in {"-m", "-i",
// "ghost"} the module path is "-i" and interactive stays false. After "--" nothing is an option
// any more, so {"--", "-i", "--raw"} gives the ghost directory "-i" and the request file "--raw".
// A repeated flag is harmless, and of several module paths the last one counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(
        AcceptedCase{"NoFileReadsStandardInput", {"ghost"}, "", "ghost", {"-"}, false, false},
        AcceptedCase{"FilesInOrder", {"ghost", "b.txt", "-", "a.txt"}, "", "ghost", {"b.txt", "-", "a.txt"}, false, false},
        AcceptedCase{"InteractiveAloneReadsNoFile", {"-i", "ghost"}, "", "ghost", {}, true, false},
        AcceptedCase{"InteractiveAfterFiles", {"ghost", "boot.txt", "--interactive"}, "", "ghost", {"boot.txt"}, true,
                     false},
        AcceptedCase{"RawShortAndLong", {"-r", "ghost", "--raw"}, "", "ghost", {"-"}, false, true},
        AcceptedCase{"ModuleShort", {"-m", "lib.so", "ghost"}, "lib.so", "ghost", {"-"}, false, false},
        AcceptedCase{"ModuleLong", {"ghost", "--module", "x/lib.so", "r.txt"}, "x/lib.so", "ghost", {"r.txt"}, false,
                     false},
        AcceptedCase{"ModuleWithEquals", {"--module=lib.so", "ghost"}, "lib.so", "ghost", {"-"}, false, false},
        AcceptedCase{"LastModuleCounts", {"-m", "a.so", "--module=b.so", "ghost"}, "b.so", "ghost", {"-"}, false, false},
        AcceptedCase{"ModuleValueMayLookLikeAnOption", {"-m", "-i", "ghost"}, "-i", "ghost", {"-"}, false, false},
        AcceptedCase{"DoubleDashEndsOptions", {"--", "-i", "--raw"}, "", "-i", {"--raw"}, false, false}),
    [](const ::testing::TestParamInfo<AcceptedCase> &info) { return std::string(info.param.name); });

// Shared by the four cases that combine --expect with another source of requests or with --raw. An
// explicit "-" counts as a request file here too.
const char *const kExpectAlone =
    "--expect replays the transcript's requests and prints differences: "
    "give no REQUEST_FILE, --interactive or --raw with it";

// One command line that must be refused, with the whole text of its error. The options left behind
// by a refused line are not compared.
struct RejectedCase {
    const char *name;
    std::vector<std::string> args;
    std::string error;
};

class RejectedCommandLine : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedCommandLine, GivesThisError) {
    // Compares the complete message, so a change of wording in the parser needs the same change in
    // the table below.
    EXPECT_EQ(parse_command_line(GetParam().args).error, GetParam().error);
}

// A missing value is reported with the option as it was spelled, -m or --module, and an empty
// value after "=" counts as missing. An earlier good -m does not make up for a later one without
// its path. Short flags cannot be joined: "-ir" is one unknown option. A seed must be a number to
// its last character, so "1x" and a lone "-" both fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(RejectedCase{"Nothing", {}, "missing GHOST_DIR"},
                      RejectedCase{"OnlyOptions", {"-i", "--raw"}, "missing GHOST_DIR"},
                      RejectedCase{"UnknownLong", {"--verbose", "ghost"}, "unknown option '--verbose'"},
                      RejectedCase{"UnknownShort", {"ghost", "-x"}, "unknown option '-x'"},
                      RejectedCase{"CombinedShortFlags", {"-ir", "ghost"}, "unknown option '-ir'"},
                      RejectedCase{"ModuleWithoutPath", {"ghost", "-m"}, "option -m needs a PATH"},
                      RejectedCase{"LongModuleWithoutPath", {"ghost", "--module"}, "option --module needs a PATH"},
                      RejectedCase{"EmptyModulePath", {"--module=", "ghost"}, "option --module needs a PATH"},
                      RejectedCase{"SecondModuleWithoutPath", {"-m", "a.so", "ghost", "-m"}, "option -m needs a PATH"},
                      RejectedCase{"RecordWithoutFile", {"ghost", "--record"}, "option --record needs a FILE"},
                      RejectedCase{"ExpectWithEmptyFile", {"--expect=", "ghost"}, "option --expect needs a FILE"},
                      RejectedCase{"IgnoreHeaderWithoutName", {"--expect", "t", "ghost", "--ignore-header"},
                                   "option --ignore-header needs a NAME"},
                      RejectedCase{"IgnoreHeaderWithoutExpect", {"--ignore-header", "Value", "ghost"},
                                   "--ignore-header needs --expect"},
                      RejectedCase{"ExpectWithRequestFile", {"--expect", "t", "ghost", "a.txt"}, kExpectAlone},
                      RejectedCase{"ExpectWithStandardInput", {"--expect", "t", "ghost", "-"}, kExpectAlone},
                      RejectedCase{"ExpectWithInteractive", {"--expect", "t", "-i", "ghost"}, kExpectAlone},
                      RejectedCase{"ExpectWithRaw", {"--expect", "t", "--raw", "ghost"}, kExpectAlone},
                      RejectedCase{"RecordOverTheExpectedTranscript", {"--expect", "t", "--record", "t", "ghost"},
                                   "--record and --expect name the same file"},
                      RejectedCase{"ClockWithoutTime", {"ghost", "--clock"}, "option --clock needs a TIME"},
                      RejectedCase{"SeedWithoutNumber", {"ghost", "--seed="}, "option --seed needs a NUMBER"},
                      RejectedCase{"SeedNotANumber", {"--seed", "1x", "ghost"}, "--seed needs a whole number, not '1x'"},
                      RejectedCase{"SeedOnlyASign", {"--seed", "-", "ghost"}, "--seed needs a whole number, not '-'"},
                      RejectedCase{"StandardInputWithInteractive",
                                   {"-i", "ghost", "-"},
                                   "'-' cannot be a request file with --interactive, which reads standard input"}),
    [](const ::testing::TestParamInfo<RejectedCase> &info) { return std::string(info.param.name); });

// One accepted command line that records or replays a transcript. A file name stays empty when its
// option was not given.
struct TranscriptCase {
    const char *name;
    std::vector<std::string> args;
    std::string record_file;
    std::string expect_file;
    // Each --ignore-header adds a name, in either spelling and in the order given, unlike
    // --module, where a later value replaces the earlier one.
    std::vector<std::string> ignored_headers;
    std::vector<std::string> request_files;
};

class TranscriptOptions : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptOptions, GiveTheseFiles) {
    const TranscriptCase &c = GetParam();
    const shiori_host::CommandLine parsed = parse_command_line(c.args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.record_file, c.record_file);
    EXPECT_EQ(parsed.options.expect_file, c.expect_file);
    EXPECT_EQ(parsed.options.ignored_headers, c.ignored_headers);
    EXPECT_EQ(parsed.options.request_files, c.request_files);
}

// Recording alone keeps the usual default of standard input, {"-"}, while --expect leaves the
// request files empty. Both options may be given together as long as they name different files,
// here old.txt and new.txt; the same name twice is among the rejected cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptOptions,
    ::testing::Values(
        TranscriptCase{"RecordWithRequestFiles", {"--record", "t.txt", "ghost", "a.txt"}, "t.txt", "", {}, {"a.txt"}},
        TranscriptCase{"RecordWithEquals", {"--record=t.txt", "ghost"}, "t.txt", "", {}, {"-"}},
        // The transcript's requests are the only ones: no standard input.
        TranscriptCase{"ExpectReadsNoRequestFile", {"--expect", "t.txt", "ghost"}, "", "t.txt", {}, {}},
        TranscriptCase{"IgnoredHeadersInOrder",
                       {"--ignore-header", "Value", "--expect=t.txt", "--ignore-header=Sender", "ghost"},
                       "",
                       "t.txt",
                       {"Value", "Sender"},
                       {}},
        TranscriptCase{"RecordWhileExpecting", {"--expect", "old.txt", "--record", "new.txt", "ghost"}, "new.txt",
                       "old.txt", {}, {}}),
    [](const ::testing::TestParamInfo<TranscriptCase> &info) { return std::string(info.param.name); });

// --help needs no GHOST_DIR and ends parsing: what follows it is not checked.
// --clock and --seed are handed on as given, for the kit to read.
TEST(ClockAndSeed, AreKeptAsGiven) {
    // The time holds a space but is a single argument, as a quoted word from a shell would be. The
    // seed's own minus sign does not make it an option.
    const shiori_host::CommandLine parsed =
        parse_command_line({"--clock", "2026-12-21 09:30:00+09:00", "--seed=-7", "ghost"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.clock, "2026-12-21 09:30:00+09:00");
    // Still text: the parser checks that a seed is a whole number but does not convert it.
    EXPECT_EQ(parsed.options.seed, "-7");
}

TEST(HelpOption, EndsParsing) {
    // The last two lists end in what would be errors without the help option before them: an
    // unknown "--bogus", and a "-m" without its path. The first element spells out its type
    // because the loop deduces the list's element type from it; the bare braces after it could not
    // supply one.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-i", "--help", "--bogus"}, {"-r", "ghost", "-h", "-m"}}) {
        const shiori_host::CommandLine parsed = parse_command_line(args);
        // The last argument labels a failure, so no list here may be empty.
        EXPECT_TRUE(parsed.options.help) << args.back();
        EXPECT_EQ(parsed.error, "") << args.back();
    }
    // Here "--help" is the value of -m, so it is taken as the module path and asks for no help.
    EXPECT_FALSE(parse_command_line({"-m", "--help", "ghost"}).options.help);
}

}  // namespace
