// The environment a script finds: console, load path, standard library,
// sessions, and the host's signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/module_host.h"

namespace {

using testing_support::Contains;
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

class ScriptEnvironment : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

TEST_F(ScriptEnvironment, ConsoleIsFreshAndTakesEveryOutputStreamUnbuffered) {
    Ghost ghost(ShioriScript("true", "true",
                             "print 'p:'; $stdout.write 'o:'; STDOUT.write 'O:'; STDERR.write 'E:'; "
                             "$stderr.write 'e:'; warn 'w'; text",
                             "puts 'top level'"));
    ghost.Write("ruby_console.txt", "left by an earlier run\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(ghost.Console(), "top level\n");
    // Readable as soon as the call returns: nothing waits in a buffer.
    ASSERT_EQ(module.Request("r1").bytes, "r1");
    EXPECT_EQ(ghost.Console(), "top level\np:o:O:E:e:w\n");
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptEnvironment, NothingReachesTheHostsOwnStreams) {
    Ghost ghost(ShioriScript("warn 'from load'; true", "true", "$stderr.puts 'from request'; raise 'failed'",
                             "puts STDOUT.equal?($stdout), STDERR.equal?($stderr)\n$VERBOSE = true"));
    // The host's standard output and error, caught in a file for the session.
    Ghost capture;
    const std::string caught = capture.path() + "streams.txt";
    std::fflush(nullptr);
    int savedOut = dup(1), savedErr = dup(2);
    int file = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    dup2(file, 2);
    int loaded = module.Load(ghost.path());
    std::string reply = module.Request("x").bytes;
    int unloaded = module.Unload();
    std::fflush(nullptr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(file);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(reply, testing_support::kErrorReply);
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(capture.Read("streams.txt"), "");
    // Replacing the STDOUT and STDERR constants warned nowhere.
    EXPECT_EQ(ghost.Console().rfind("true\ntrue\nfrom load\nfrom request\nError in Shiori#request:\n", 0), 0u)
        << ghost.Console();
    EXPECT_FALSE(Contains(ghost.Console(), "already initialized"));
}

TEST_F(ScriptEnvironment, LoadPathHasTheLibraryTreeFirstThenTheStandardLibrary) {
    Ghost ghost(ShioriScript("true", "true", "''", R"(
puts $LOAD_PATH.first(7)
puts $LOAD_PATH.length > 7
require 'json'
require 'set'
puts JSON.generate([1.class.name, 1.frozen?])
puts SHADOWED_BY
puts 'あ'.encode('Shift_JIS', 'UTF-8').bytes.inspect
puts 'x'.encode('Shift_JIS').encoding
puts $KCODE
)"));
    // A library in the tree wins over the standard library of that name.
    ghost.Write("rubylib/set.rb", "SHADOWED_BY = 'rubylib'\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    const std::string root = ghost.path() + "rubylib";
    const std::string expected = root + "\n" + root + "/cgi\n" + root + "/irb\n" + root + "/net\n" +
                                 root + "/uri\n" + root + "/shell\n" + root + "/i586-mswin32\n" +
                                 "true\n[\"Integer\",true]\nrubylib\n[130, 160]\nShift_JIS\nSJIS\n";
    EXPECT_EQ(ghost.Console(), expected);
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptEnvironment, SecondLoadWhileLoadedOnlyCallsTheScriptsLoadAgain) {
    Ghost first(ShioriScript("(@dirs ||= []) << dir; true", "true", "@dirs.join('|')",
                             "puts 'evaluated'"));
    Ghost second(ShioriScript("raise 'never evaluated'", "true", "''"));
    ASSERT_EQ(module.Load(first.path()), 1);
    ASSERT_EQ(module.Load(second.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, first.path() + "|" + second.path());
    // The console and the script stay those of the first directory.
    EXPECT_EQ(first.Console(), "evaluated\n");
    EXPECT_EQ(second.Console(), "");
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptEnvironment, LoadAfterUnloadSetsEverythingUpAgain) {
    const std::string script = ShioriScript("true", "true", "\"#{$sessions} #{object_id == $last_id}\"",
                                            "$sessions = ($sessions || 0) + 1\n"
                                            "puts \"session #{$sessions}\"\n"
                                            "class Shiori; def initialize = ($last_id = object_id); end");
    Ghost ghost(script);
    Ghost other(script);
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "1 true");
    ASSERT_EQ(module.Unload(), 1);
    ghost.Write("ruby_console.txt", "stale\n");
    for (const Ghost *g : {&ghost, &other}) {
        ASSERT_EQ(module.Load(g->path()), 1);
        EXPECT_TRUE(Contains(g->Console(), "session ")) << g->Console();
        EXPECT_FALSE(Contains(g->Console(), "stale"));
        EXPECT_EQ(module.Request("x").bytes.substr(1), " true");
        ASSERT_EQ(module.Unload(), 1);
    }
    EXPECT_EQ(ghost.Console(), "session 2\n");
    EXPECT_EQ(other.Console(), "session 3\n");
}

TEST_F(ScriptEnvironment, ReloadDoesNotPushTheLoadPathTwice) {
    Ghost ghost(ShioriScript("true", "true", "$LOAD_PATH.count { |p| p.start_with?(ROOT) }.to_s",
                             "ROOT = File.dirname(__FILE__) unless defined?(ROOT)"));
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1);
        EXPECT_EQ(module.Request("x").bytes, "7") << session;
        ASSERT_EQ(module.Unload(), 1);
    }
}

// The bundled gems (matrix, prime, rexml on every version from 3.1) are
// required from the interpreter's gem folder with RubyGems unloaded, in
// every session: each finds them again once the previous one's definitions
// are gone.  Only the gems asked for reach the load path.
TEST_F(ScriptEnvironment, BundledGemsAreRequiredWithoutRubyGemsInEverySession) {
    Ghost ghost(ShioriScript("true", "true",
                             "[Matrix[[1, 2], [3, 4]].determinant, Prime.first(3).join(','), "
                             "REXML::Document.new('<a>b</a>').root.text, defined?(Gem).inspect, "
                             "$LOAD_PATH.count { |p| p.include?('/gems/') }].join(' ')",
                             "require 'matrix'\nrequire 'prime'\nrequire 'rexml/document'"));
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
        EXPECT_EQ(module.Request("x").bytes, "-2 2,3,5 b nil 3") << session;
        ASSERT_EQ(module.Unload(), 1);
    }
}

// Between calls no frame refers to the instance, and a script's thread may
// collect (and compact) then: only the module's registration keeps it.
// The thread is started at the top level, so that its block does not hold
// the instance either.
TEST_F(ScriptEnvironment, InstanceSurvivesGarbageCollectionBetweenCalls) {
    Ghost ghost(ShioriScript("@token = 'kept' * 2; true", "true", "$collections.to_s + ' ' + @token",
                             "$collections = 0\n"
                             "Thread.new { loop { GC.start; (GC.compact rescue nil); $collections += 1; sleep 0.01 } }"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    int collections = 0;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string reply = module.Request("x").bytes;
        ASSERT_EQ(reply.substr(reply.find(' ') + 1), "keptkept") << reply;
        collections = std::stoi(reply);
    }
    // The thread did collect while the host was idle.
    EXPECT_GE(collections, 5);
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptEnvironment, ConsoleThatCannotBeMadeDiscardsOutputAndTheGhostRuns) {
    Ghost ghost(ShioriScript("puts 'to nowhere'; true", "true", "$stderr.puts 'x'; raise 'lost' if text == 'boom'; 'ok'"));
    // A directory where the console file would go: no process can create it.
    ghost.Write("ruby_console.txt/keep", "");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("boom").bytes, testing_support::kErrorReply);
    EXPECT_EQ(module.Request("x").bytes, "ok");
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(ScriptEnvironment, ScriptCanBeReadWhileAnotherProgramHoldsItOpen) {
    Ghost ghost(ShioriScript("true", "true", "'read'"));
    FILE *holder = std::fopen((ghost.path() + "shiori.rb").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("x").bytes, "read");
    std::fclose(holder);
    EXPECT_EQ(module.Unload(), 1);
}

void CustomHandler(int) {}

// Own process: the dispositions that count are the host's before the
// interpreter's first start.
// Paths reach the interpreter labelled with the file system's encoding, so
// that it hands their bytes to the system as they came (on Windows, a name
// in the ANSI code page).  Checked in every set-up, the first and later ones,
// in a directory whose name is not ASCII; so is the directory that load
// gets, with the host's bytes.
TEST_F(ScriptEnvironment, PathsCarryTheFileSystemsEncoding) {
    Ghost ghost(ShioriScript("@dir = dir; true", "true",
                             "fs = Encoding.find('filesystem'); "
                             "[__FILE__, $LOAD_PATH.first, $stdout.path, @dir].map { |p| p.encoding == fs }.inspect + "
                             "(@dir.b == __dir__.b + '/' ? ' same bytes' : ' other bytes')",
                             "require 'here'"),
                "\xe8\xa1\xa8-ghost");
    ghost.Write("rubylib/here.rb", "HERE = 1\n");
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
        EXPECT_EQ(module.Request("x").bytes, "[true, true, true, true] same bytes") << session;
        ASSERT_EQ(module.Unload(), 1);
    }
}

class ScriptEnvironmentOwnProcess : public ScriptEnvironment {};

TEST_F(ScriptEnvironmentOwnProcess, HostKeepsItsSignalDispositions) {
    // A host with a mix of its own handlers, ignored and default signals.
    struct sigaction custom {};
    custom.sa_handler = CustomHandler;
    sigaction(SIGUSR1, &custom, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    struct sigaction before[NSIG];
    bool known[NSIG];  // the C library keeps a few signals to itself
    for (int sig = 1; sig < NSIG; ++sig) known[sig] = sigaction(sig, nullptr, &before[sig]) == 0;

    Ghost ghost(ShioriScript("true", "true", "`true`; $?.success?.to_s"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    for (int sig = 1; sig < NSIG; ++sig) {
        // The interpreter's own, or shared with the host through the
        // module's handlers (signals_test checks those).
        if (!known[sig] || sig == SIGVTALRM || sig == SIGCHLD || sig == SIGSEGV || sig == SIGBUS) continue;
        struct sigaction after {};
        sigaction(sig, nullptr, &after);
        EXPECT_EQ(reinterpret_cast<void *>(after.sa_handler), reinterpret_cast<void *>(before[sig].sa_handler))
            << strsignal(sig);
        // The C library adds its restorer flag to whatever it installs.
        constexpr int kRestorerFlag = 0x04000000;
        EXPECT_EQ(after.sa_flags & ~kRestorerFlag, before[sig].sa_flags & ~kRestorerFlag) << strsignal(sig);
    }
    // The interpreter can still run a child process.
    EXPECT_EQ(module.Request("x").bytes, "true");
    EXPECT_EQ(module.Unload(), 1);
}

}  // namespace
