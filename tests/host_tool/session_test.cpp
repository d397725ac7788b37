// Whole sessions of the shiori-host executable against the stand-in module
// (fake_module.cpp): what reaches the module, what comes out on standard
// output, what is reported on standard error, and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// Filled in by run_host. The defaults double as the result when the program could not be started
// or waited for.
struct Outcome {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// ASSERT_TRUE needs a function returning void, which is why this returns nothing. A failure ends
// this helper but not the caller, which goes on with the file missing or incomplete.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    ASSERT_TRUE(file.good()) << path;
}

// A file that cannot be opened reads as an empty string, with no error. The polling in the kill
// test relies on this while stderr.txt does not exist yet.
std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Stands for the session's scratch directory in arguments and expectations.
std::string expand(std::string text, const std::string &dir) {
    // Each pass replaces the first "{T}" and searches again from the start, so dir must not itself
    // contain "{T}" or the loop would not end.
    for (std::size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, dir);
    return text;
}

// Runs shiori-host with the stand-in module, in dir, with the given bytes as
// standard input.  Output is collected in files, so nothing can block.
Outcome run_host(const std::string &dir, const std::vector<std::string> &args, const std::string &input) {
    // These names lie directly in the scratch directory, so a case must not use them for its own
    // files. A second run in the same directory overwrites them.
    const std::string in_path = dir + "/stdin.txt", out_path = dir + "/stdout.bin", err_path = dir + "/stderr.txt";
    write_file(in_path, input);

    // The host and module paths come first, so a case lists just what follows --module. The words
    // are expanded here because the scratch directory's name is not known when the case table is
    // built.
    std::vector<std::string> words = {SHIORI_HOST_PATH, "--module", FAKE_MODULE_PATH};
    for (const std::string &arg : args) words.push_back(expand(arg, dir));
    std::vector<char *> argv;
    // The pointers refer into the strings of words, so words must be complete before this loop: a
    // later push_back could move the strings and leave argv dangling.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The argument array is built before the fork, which leaves the child with little more than
    // system calls to make before execv.
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        // O_TRUNC clears the output of an earlier run, which matters where one test calls run_host
        // twice in the same directory.
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit skips the exit handlers and stream flushing inherited from the test program, which
        // would otherwise run a second time in the child. Status 126 means the setup failed and
        // 127 that execv did.
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    int wait_status = 0;
    // Without a child to wait for, the status stays -1, which no case expects, so the test fails
    // on it.
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid) return outcome;
    if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
    // The files are read after waitpid, when the program has ended and can add nothing more to
    // them.
    outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
}

// One row of the session table. Both out and the pieces of standard error may contain "{T}", which
// the test expands before comparing; the contents of files and the input are passed on unexpanded.
struct SessionCase {
    const char *name;
    std::vector<std::string> args;  // after --module; "{T}" is the scratch directory
    std::string input;              // standard input
    std::vector<std::pair<std::string, std::string>> files;  // made in the scratch directory first
    int status;
    std::string out;                  // exact standard output
    std::vector<std::string> err_has;  // pieces standard error must hold
    std::vector<std::string> err_lacks;
};

// A scratch directory holding an empty ghost directory, removed at the end.
class ScratchDirectory : public ::testing::Test {
protected:
    // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer.
    // dir_ is set after it succeeds, and so does not name a directory that was not created.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "shiori-host-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The ghost directory must exist before the test body, as cases put files such as
        // "ghost/refuse-load" in it and write_file creates no directories.
        std::filesystem::create_directory(dir_ + "/ghost");
    }
    void TearDown() override {
        // With an error_code, remove_all reports trouble there instead of throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of ScratchDirectory.
class Session : public ScratchDirectory, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(Session, RunsAsExpected) {
    const SessionCase &c = GetParam();
    for (const auto &[name, bytes] : c.files) write_file(dir_ + "/" + name, bytes);

    const Outcome outcome = run_host(dir_, c.args, c.input);

    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, expand(c.out, dir_));
    // Standard error is matched by pieces rather than as a whole, so other wording around them may
    // change without breaking a case.
    for (const std::string &piece : c.err_has)
        EXPECT_NE(outcome.err.find(expand(piece, dir_)), std::string::npos) << "missing: " << piece;
    for (const std::string &piece : c.err_lacks)
        EXPECT_EQ(outcome.err.find(expand(piece, dir_)), std::string::npos) << "unexpected: " << piece;
    // Added once, after the checks, so that a failed case shows the full text its pieces were
    // looked for in.
    if (HasFailure()) ADD_FAILURE() << "standard error was:\n" << outcome.err;
}

// What the stand-in module answers to these requests, as a transcript.
const std::string kRequests = "GET A\n\nID: nul\n\nID: none\n\nID: empty\n";
// Replies appear here in readable form: CR LF becomes a line end and other control bytes become
// escapes, so the 8 bytes answering "ID: nul" read A\x00\x09B\x0AC. A missing block and an empty
// reply stay distinct: request 3 gets "no reply block" and request 4 a reply heading with nothing
// under it.
const std::string kTranscript =
    ">>> request 1: GET A\nGET A\n\n<<< reply 1\nGET A\n\n"
    ">>> request 2: ID: nul\nID: nul\n\n<<< reply 2\nA\\x00\\x09B\\x0AC\n"
    ">>> request 3: ID: none\nID: none\n\n<<< no reply block 3\n"
    ">>> request 4: ID: empty\nID: empty\n\n<<< reply 4\n"
    "=== end\n";

// Byte counts include the CR LF ends and the closing empty line: "GET SHIORI/3.0" and "ID: one"
// take 16 + 9 + 2 = 27. In the differing transcript request 3 is echoed as recorded, which leaves
// 3 of 4; request 4 answers with no bytes, so its difference has a "-" line but no "+" line. The
// two unload cases get the same 0 from the module; the ruby_console.txt naming Shiori#unload is
// what turns "declined" into "raised".
INSTANTIATE_TEST_SUITE_P(
    Cases, Session,
    ::testing::Values(
        SessionCase{"StandardInputBecomesCrLfRequests",
                    {"--raw", "ghost"},
                    "\n\nGET SHIORI/3.0\nID: one\n\n\n\r\nGET SHIORI/3.0\r\nID: two\r\n",
                    {},
                    0,
                    "GET SHIORI/3.0\r\nID: one\r\n\r\nGET SHIORI/3.0\r\nID: two\r\n\r\n",
                    {"module ", "load(\"{T}/ghost/\") -> 1", "request 1: 27 bytes -> reply 27 bytes", "request 2: ",
                     "unload() -> 1"},
                    {"request 3"}},
        SessionCase{"FilesAndStandardInputInTheirOrder",
                    {"--raw", "ghost", "a.txt", "-", "b.txt"},
                    "GET S\n",
                    {{"a.txt", "GET A\n"}, {"b.txt", "GET B\r\n\r\n\r\nGET C"}},
                    0,
                    "GET A\r\n\r\nGET S\r\n\r\nGET B\r\n\r\nGET C\r\n\r\n",
                    {"request 4: "},
                    {"request 5"}},
        SessionCase{"RelativeGhostDirIsMadeAbsoluteWithSlash",
                    {"--raw", "ghost"}, "ID: base\n", {}, 0, "{T}/ghost/", {}, {}},
        SessionCase{"GhostDirWithSlashKeepsOne",
                    {"--raw", "{T}/ghost/"}, "ID: base\n", {}, 0, "{T}/ghost/", {}, {}},
        SessionCase{"RepliesShownReadably",
                    {"ghost"},
                    "GET X\n\nID: nul\n\nID: base\n\nID: empty\n",
                    {},
                    0,
                    "GET X\n\nA\\x00\\x09B\\x0AC\n{T}/ghost/\n",
                    {"request 4: 13 bytes -> reply 0 bytes"},
                    {}},
        SessionCase{"RawRepliesKeepEveryByte",
                    {"--raw", "ghost"}, "ID: nul\n", {}, 0, "A\0\tB\nC\r\n"s, {}, {}},
        SessionCase{"NullReplyReportedAndSessionGoesOn",
                    {"--raw", "ghost"},
                    "ID: none\n\nGET Y\n",
                    {},
                    0,
                    "GET Y\r\n\r\n",
                    {"request 1: 12 bytes -> no reply block", "request 2: ", "unload() -> 1"},
                    {}},
        SessionCase{"DeclinedUnloadReported",
                    {"ghost"}, "", {{"ghost/refuse-unload", ""}}, 0, "", {"unload() -> 0", "declined"}, {"request"}},
        SessionCase{"RaisingUnloadReportedAsRaised",
                    {"ghost"},
                    "",
                    {{"ghost/refuse-unload", ""},
                     {"ghost/ruby_console.txt", "Error in Shiori#unload:\nshiori.rb:9:in `unload': disk full\n"}},
                    0,
                    "",
                    {"unload() -> 0", "the script's unload raised", "the next load sets the ghost up afresh"},
                    {"declined"}},
        SessionCase{"RefusedLoadEndsBeforeAnyRequest",
                    {"ghost"},
                    "GET Z\n",
                    {{"ghost/refuse-load", ""}},
                    1,
                    "",
                    {"error: load(\"{T}/ghost/\") answered 0"},
                    {"request 1", "unload"}},
        SessionCase{"InteractiveEndsAtQuitStartingARequest",
                    {"-i", "--raw", "ghost"},
                    "\nGET A\nquit\n\nquit\nGET B\n\n",
                    {},
                    0,
                    "GET A\r\nquit\r\n\r\n",
                    {"request> ", "unload() -> 1"},
                    {"request 2"}},
        SessionCase{"InteractiveAfterFilesSendsUnfinishedRequestAtEnd",
                    {"-i", "--raw", "ghost", "a.txt"},
                    "GET A\nID: x",
                    {{"a.txt", "GET F\n"}},
                    0,
                    "GET F\r\n\r\nGET A\r\nID: x\r\n\r\n",
                    {"request> "},
                    {}},
        SessionCase{"QuitIsARequestLineWithoutInteractive",
                    {"--raw", "ghost"}, "quit\n\nGET B\n", {}, 0, "quit\r\n\r\nGET B\r\n\r\n", {}, {"request> "}},
        SessionCase{"ExpectSendsTheTranscriptsRequestsOnly",
                    {"--expect", "t.txt", "ghost"},
                    "GET S\n",
                    {{"t.txt", "# recorded\n" + kTranscript}},
                    0,
                    "",
                    {"request 4: 13 bytes -> reply 0 bytes", "all 4 replies match t.txt", "unload() -> 1"},
                    {"request 5", "differ"}},
        SessionCase{"ExpectPrintsEachDifferingReply",
                    {"--expect", "t.txt", "ghost"},
                    "",
                    {{"t.txt",
                      ">>> request 1\nGET A\n\n<<< reply 1\nGET B\n\n"
                      ">>> request 2\nID: none\n\n<<< reply 2\nX\n"
                      ">>> request 3\nGET C\n\n<<< reply 3\nGET C\n\n"
                      ">>> request 4\nNOTIFY X\nID: empty\n\n<<< reply 4\nY\\\n=== end\n"}},
                    1,
                    "reply 1 (GET A) differs:\n- GET B\n+ GET A\n"
                    "reply 2 (ID: none) differs:\n- X\n+ (no reply block)\n"
                    "reply 4 (ID: empty) differs:\n- Y\\\n",
                    {"error: 3 of 4 replies differ from t.txt", "unload() -> 1"},
                    {"all 4"}},
        // A request "reload" frees the module and loads it again on the
        // same folder, in a file and typed alike.
        SessionCase{"ReloadInARequestFile",
                    {"--raw", "ghost", "r.txt"},
                    "",
                    {{"r.txt", "ID: base\n\nreload\n\nID: base\n"}},
                    0,
                    "{T}/ghost/{T}/ghost/",
                    {"request 1: ", "reload\nshiori-host: unload() -> 1", "-> 1 (", "request 2: "},
                    {"request 3"}},
        SessionCase{"ReloadTyped",
                    {"--raw", "-i", "ghost"},
                    "ID: base\n\nreload\nID: base\n\nquit\n",
                    {},
                    0,
                    "{T}/ghost/{T}/ghost/",
                    {"request 1: ", "reload\nshiori-host: unload() -> 1", "request 2: "},
                    {"request 3"}},
        SessionCase{"ClockAndSeedReachTheModule",
                    {"--raw", "--clock", "2026-12-21 09:30:00", "--seed=42", "ghost"},
                    "ID: env\n",
                    {},
                    0,
                    "2026-12-21 09:30:00|42",
                    {},
                    {}},
        SessionCase{"ExpectLeavesIgnoredHeadersOut",
                    {"--expect", "t.txt", "--ignore-header", "sender", "--ignore-header", "Value", "ghost"},
                    "",
                    {{"t.txt",
                      ">>> request 1\nGET A\nSender: me\nValue: 1\n\n"
                      "<<< reply 1\nGET A\nSender: you\n\n=== end\n"}},
                    0,
                    "",
                    {"all 1 replies match"},
                    {}},
        SessionCase{"ExpectComparesHeadersNotIgnored",
                    {"--expect", "t.txt", "--ignore-header", "Value", "ghost"},
                    "",
                    {{"t.txt",
                      ">>> request 1\nGET A\nSender: me\nValue: 1\n\n"
                      "<<< reply 1\nGET A\nSender: you\n\n=== end\n"}},
                    1,
                    "reply 1 (GET A) differs:\n- Sender: you\n+ Sender: me\n",
                    {"1 of 1 replies differ"},
                    {}}),
    [](const ::testing::TestParamInfo<SessionCase> &info) { return std::string(info.param.name); });

// --record writes what was sent and received, and the session itself is
// what it would have been; a later --expect of that file finds no change.
using Transcript = ScratchDirectory;

// The recording is made and then replayed in one scratch directory, so the second run reads the
// very file the first one wrote.
TEST_F(Transcript, RecordedIsExactAndReplaysClean) {
    const Outcome recorded = run_host(dir_, {"--record", "t.txt", "--raw", "ghost"}, kRequests);
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    // Only the first two requests add bytes here, since "ID: none" has no block and "ID: empty"
    // has no bytes. --raw keeps the NUL, tab and LF that the transcript escapes.
    EXPECT_EQ(recorded.out, "GET A\r\n\r\nA\0\tB\nC\r\n"s);
    const std::string text = read_file(dir_ + "/t.txt");
    // The file opens with "# " comment text, which is not compared. The exact check starts at the
    // first ">>> " heading.
    ASSERT_EQ(text.rfind("# ", 0), 0u) << text;
    const std::size_t first = text.find(">>> ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.substr(first), kTranscript);

    // Standard input is empty because --expect takes its requests from the transcript.
    const Outcome replayed = run_host(dir_, {"--expect", "t.txt", "ghost"}, "");
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, "");
    EXPECT_NE(replayed.err.find("all 4 replies match"), std::string::npos) << replayed.err;
}

// --copy runs the ghost in a fresh copy of its directory, which is gone at
// the end, or kept and named when the run failed.
using Copy = ScratchDirectory;

TEST_F(Copy, RunsInAFreshCopyAndLeavesTheGhostAsItWas) {
    write_file(dir_ + "/ghost/data.txt", "kept");
    write_file(dir_ + "/ghost/ruby_console.txt", "an old console");
    const Outcome outcome = run_host(dir_, {"--raw", "--copy", "ghost"}, "ID: base\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // --raw adds no line end, so the whole of standard output is the path and can be used as it
    // is.
    const std::string base = outcome.out;
    ASSERT_NE(base.find("shiori-host-ghost-"), std::string::npos) << base;
    // The copy lies outside the scratch directory, so TearDown would not remove one that was left
    // behind.
    EXPECT_EQ(base.find(dir_), std::string::npos) << base;
    // run_host has waited for the tool to end, so the copy must be gone by now without any
    // polling.
    EXPECT_FALSE(std::filesystem::exists(base)) << "the copy is removed";
    EXPECT_EQ(read_file(dir_ + "/ghost/data.txt"), "kept");
    EXPECT_NE(outcome.err.find("running a copy of ghost in "), std::string::npos) << outcome.err;
}

// The marker file is copied along with the ghost, so load is refused in the copy and the run fails
// with status 1.
TEST_F(Copy, IsKeptAndNamedWhenLoadFails) {
    write_file(dir_ + "/ghost/refuse-load", "");
    write_file(dir_ + "/ghost/ruby_console.txt", "an old console");
    const Outcome outcome = run_host(dir_, {"--copy", "ghost"}, "");
    EXPECT_EQ(outcome.status, 1);
    const std::string said = "the copy of the ghost is kept in ";
    const std::size_t at = outcome.err.find(said);
    ASSERT_NE(at, std::string::npos) << outcome.err;
    // Takes the rest of the line after the phrase: the length is the position of the line end,
    // less the start of the phrase and its size.
    const std::string copy = outcome.err.substr(at + said.size(), outcome.err.find('\n', at) - at - said.size());
    EXPECT_TRUE(std::filesystem::exists(copy + "/refuse-load")) << copy;
    EXPECT_FALSE(std::filesystem::exists(copy + "/ruby_console.txt")) << "a copy starts without a console";
    // A kept copy is the test's to remove, as it is not under dir_.
    std::filesystem::remove_all(copy);
}

// The copy's folder named on standard error.
std::string copy_named(const std::string &err) {
    // The phrase includes the directory argument as typed, so this works for runs given "ghost".
    // Without the phrase the result is empty, which callers must rule out before asking whether
    // the path is gone.
    const std::string said = "running a copy of ghost in ";
    const std::size_t at = err.find(said);
    if (at == std::string::npos) return {};
    return err.substr(at + said.size(), err.find('\n', at) - at - said.size());
}

// Whether `path` is gone within a few seconds (the watcher removes it once
// the tool has ended).
bool gone_soon(const std::string &path) {
    // At most 100 waits of 50 ms, about 5 seconds, ending as soon as the path has disappeared.
    for (int i = 0; i < 100 && std::filesystem::exists(path); ++i) usleep(50 * 1000);
    return !std::filesystem::exists(path);
}

// Starts shiori-host --copy with the stand-in module in dir, with `in` and
// `out` as its standard input and output and its standard error in
// dir/stderr.txt; closes both in this process.
pid_t start_copy_run(const std::string &dir, const std::vector<const char *> &args, int in, int out) {
    // argv holds bare pointers, not copies, so the strings in args must live until the child has
    // called execv. The callers pass literals.
    std::vector<const char *> argv = {SHIORI_HOST_PATH, "--module", FAKE_MODULE_PATH, "--copy"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    const std::string err_path = dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // execv's parameter type lacks the const for historical reasons; the strings are not
        // modified through it.
        execv(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    // The parent must give up its own ends: while it held the write end of an output pipe or the
    // read end of an input pipe, the other side would not see the pipe close. Callers therefore
    // hand over both descriptors and must not use them afterwards.
    close(in);
    close(out);
    return pid;
}

// A reader that goes (`shiori-host ... | head -1`): the tool ends its
// session and removes the copy, where the closed pipe used to end it at once.
// The replies are many times what a pipe holds, so that the tool is still
// writing when the reader goes, however quickly it runs.
TEST_F(Copy, IsRemovedWhenTheOutputCloses) {
    std::string requests;
    // Each reply is a path holding "shiori-host-ghost-", so 20000 of them exceed 360,000 bytes,
    // against the 65,536 a Linux pipe holds by default.
    for (int i = 0; i < 20000; ++i) requests += "ID: base\n\n";
    write_file(dir_ + "/many.txt", requests);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Without close-on-exec the tool would inherit the read end itself, and the pipe would still
    // have a reader after the test closes its own.
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = start_copy_run(dir_, {"ghost", "many.txt"}, open("/dev/null", O_RDONLY), out[1]);
    char first[16];
    // Blocks until the first output arrives, which proves that the module was loaded and the
    // session is under way before the reader goes.
    ASSERT_GT(read(out[0], first, sizeof first), 0);
    // This closes the last read end, so the tool's further writes fail.
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string err = read_file(dir_ + "/stderr.txt");
    // A tool ended by SIGPIPE would fail here; it has to exit by itself, with status 1, after
    // unloading.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("standard output is closed"), std::string::npos) << err;
    EXPECT_NE(err.find("unload() -> 1"), std::string::npos) << err;
    const std::string copy = copy_named(err);
    // An empty path does not exist, so gone_soon would accept it; the name must be known to be
    // there first.
    ASSERT_FALSE(copy.empty()) << err;
    // Polled rather than checked once, since the watcher may still be removing the copy when
    // waitpid returns.
    EXPECT_TRUE(gone_soon(copy)) << copy;
}

// Killed outright, the tool cannot clean up: its watcher does.
TEST_F(Copy, IsRemovedWhenTheToolIsKilled) {
    // The test keeps the write end open and sends nothing, so the interactive tool waits for input
    // and is still running when it is killed.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // Keeps the write end out of the tool, which would otherwise hold its own input open.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = start_copy_run(dir_, {"-i", "ghost"}, in[0], open("/dev/null", O_WRONLY));
    std::string err;
    // Waits up to 200 times 50 ms, about 10 seconds, for the load report on standard error, so
    // that the kill comes after the copy is in use.
    for (int i = 0; i < 200 && err.find("load(") == std::string::npos; ++i) {
        usleep(50 * 1000);
        err = read_file(dir_ + "/stderr.txt");
    }
    const std::string copy = copy_named(err);
    ASSERT_FALSE(copy.empty()) << err;
    // Shows that the copy was really there, so that its absence later means it was removed.
    EXPECT_TRUE(std::filesystem::exists(copy));
    // SIGKILL cannot be caught, so no cleanup code in the tool itself can run.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed after the kill, because an end of input before it would let the tool finish its
    // session normally.
    close(in[1]);
    EXPECT_TRUE(gone_soon(copy)) << copy;
}

// --decode shows a reply in the terminal's encoding, read in its Charset;
// the stand-in module echoes the request, Charset header and all.
TEST_F(ScratchDirectory, DecodeShowsRepliesInTheTerminalsEncoding) {
    // The tool inherits this through fork and execv, which makes UTF-8 the terminal encoding
    // whatever the test was started with.
    setenv("LC_ALL", "C.UTF-8", 1);
    // Value holds three two-byte characters. Decoded, they must come out as U+2460, U+FF5E and
    // U+3042, as the next expectation lists them.
    const std::string sjis = "GET X\nCharset: Shift_JIS\nValue: \x87\x40\x81\x60\x82\xA0\n";
    const Outcome decoded = run_host(dir_, {"--decode", "ghost"}, sjis);
    EXPECT_EQ(decoded.out, "GET X\nCharset: Shift_JIS\nValue: \u2460\uFF5E\u3042\n\n") << decoded.err;
    // A Charset that is not known leaves the reply's bytes unchanged instead of dropping the
    // reply.
    const Outcome unknown = run_host(dir_, {"--decode", "ghost"}, "GET X\nCharset: x-none\nValue: \x82\xA0\n");
    EXPECT_EQ(unknown.out, "GET X\nCharset: x-none\nValue: \x82\xA0\n\n") << "shown as it is";
    // The same input without --decode keeps its Shift_JIS bytes, although the locale is still set
    // to UTF-8.
    const Outcome plain = run_host(dir_, {"ghost"}, sjis);
    EXPECT_EQ(plain.out, "GET X\nCharset: Shift_JIS\nValue: \x87\x40\x81\x60\x82\xA0\n\n") << "only with --decode";
    unsetenv("LC_ALL");
}

}  // namespace
