// A console that fills up or breaks never stops the ghost: what cannot be
// written is dropped, the script goes on as if it had been written, and the
// first failure is said once, when the console works again or at the next
// set-up.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::Contains;
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

// Prints every way a script can, then answers; "boom" raises as well, so
// that the module's own error report is written too.
const std::string kPrinter = ShioriScript(
    "puts 'loaded'; true", "true",
    "puts \"puts #{text}\"; print 'print '; p text; $stderr.write \"err #{text}\\n\"; warn 'warn'; "
    "STDOUT << 'shift' << \"\\n\"; $stdout.flush; $stdout.write('.' * 8192) if text == 'pad'; "
    "raise 'boom' if text == 'boom'; 'ok ' + text");

#ifndef _WIN32
// Not on Windows: it has no device that is always full, and a test cannot
// mount a small file system there.
// A directory whose file system is full: a small tmpfs filled to the brim
// when the tests may mount one (as root), else the console is /dev/full.
class FullDisk {
public:
    explicit FullDisk(const Ghost &ghost) : dir_(ghost.path() + "disk/") {
        std::filesystem::create_directories(dir_);
        mounted_ = geteuid() == 0 && mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~FullDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &dir() const { return dir_; }
    void Fill() {
        if (!mounted_) {
            std::filesystem::remove(dir_ + "ruby_console.txt");
            std::filesystem::create_symlink("/dev/full", dir_ + "ruby_console.txt");
            return;
        }
        std::FILE *filler = std::fopen((dir_ + "filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    void Free() {
        std::filesystem::remove(dir_ + "filler");
        if (std::filesystem::is_symlink(dir_ + "ruby_console.txt")) std::filesystem::remove(dir_ + "ruby_console.txt");
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Console, OnAFullFileSystemDropsOutputAndTheGhostServes) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost;
    FullDisk disk(ghost);
    ghost.Write("disk/shiori.rb", kPrinter);
    // On a tmpfs the ghost starts before the disk fills; /dev/full is full
    // from the start.  With the disk full it serves on, and its requests
    // answer as if nothing had happened.
    if (!disk.mounted()) disk.Fill();
    ASSERT_EQ(module.Load(disk.dir()), 1);
    if (disk.mounted()) disk.Fill();
    // More than the console's last block can hold: from here on no write fits.
    EXPECT_EQ(module.Request("pad").bytes, "ok pad");
    EXPECT_EQ(module.Request("a").bytes, "ok a");
    EXPECT_EQ(module.Request("b").bytes, "ok b");
    EXPECT_EQ(module.Request("boom").bytes, testing_support::kErrorReply);
    EXPECT_EQ(module.Request("c").bytes, "ok c");
    disk.Free();
    if (disk.mounted()) {
        // Space again: the next write says once what was lost, then goes on.
        EXPECT_EQ(module.Request("d").bytes, "ok d");
        EXPECT_EQ(module.Request("e").bytes, "ok e");
        const std::string console = ReadFile(disk.dir() + "ruby_console.txt");
        EXPECT_EQ(console.rfind("loaded\nputs pad\n", 0), 0u) << console;
        EXPECT_TRUE(Contains(console, "(The console could not be written from ")) << console;
        EXPECT_TRUE(Contains(console, "No space left on device")) << console;
        EXPECT_TRUE(Contains(console, "(Errno::ENOSPC); ")) << console;
        EXPECT_TRUE(Contains(console, " writes were dropped.)\nputs d\nprint \"d\"\nerr d\nwarn\nshift\n")) << console;
        EXPECT_TRUE(Contains(console, "puts e\n")) << console;
        EXPECT_FALSE(Contains(console, "puts a")) << console;
        EXPECT_EQ(console.find("(The console"), console.rfind("(The console")) << "said once: " << console;
    }
    // The next set-up's console says what the last one could not take.
    ASSERT_EQ(module.Unload(), 1);
    if (!disk.mounted()) {
        ASSERT_EQ(module.Load(disk.dir()), 1);
        const std::string console = ReadFile(disk.dir() + "ruby_console.txt");
        EXPECT_EQ(console.rfind("(The console could not be written from ", 0), 0u) << console;
        EXPECT_TRUE(Contains(console, "(Errno::ENOSPC); ")) << console;
        EXPECT_TRUE(Contains(console, "dropped.)\nloaded\n")) << console;
        EXPECT_EQ(module.Unload(), 1);
    }
}

#endif  // _WIN32

struct Breakage {
    const char *name;
    const char *statement;  // what the script does to its console
    bool saidAtNextSetUp;   // a failure the next console reports
};

void PrintTo(const Breakage &b, std::ostream *os) { *os << b.name; }

const Breakage kBreakages[] = {
    {"stdout_closed", "$stdout.close", true},
    {"STDERR_closed", "STDERR.close", true},
    {"stderr_closed", "$stderr.close", true},
#ifndef _WIN32
    // Not on Windows: a file open in the interpreter cannot be deleted there.
    {"file_deleted", "File.delete($stdout.path)", false},
#endif
};

class BrokenConsole : public ::testing::TestWithParam<Breakage> {};

TEST_P(BrokenConsole, NeverStopsTheGhost) {
    const Breakage &b = GetParam();
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost(ShioriScript("true", "true", std::string("if text == 'break' then ") + b.statement +
                                                 "; 'broken' else (puts text; warn text; p text; raise text if "
                                                 "text == 'boom'; 'ok ' + text) end"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request("before").bytes, "ok before");
    EXPECT_EQ(module.Request("break").bytes, "broken");
    EXPECT_EQ(module.Request("after").bytes, "ok after");
    EXPECT_EQ(module.Request("boom").bytes, testing_support::kErrorReply);
    EXPECT_EQ(module.Request("again").bytes, "ok again");
    ASSERT_EQ(module.Unload(), 1);
    ASSERT_EQ(module.Load(ghost.path()), 1);
    const std::string console = ghost.Console();
    if (b.saidAtNextSetUp) {
        EXPECT_EQ(console.rfind("(The console could not be written from ", 0), 0u) << console;
        EXPECT_TRUE(Contains(console, "closed stream (IOError); ")) << console;
    } else {
        EXPECT_EQ(console, "") << "nothing failed, so nothing is said";
    }
    EXPECT_EQ(module.Request("next").bytes, "ok next");
    EXPECT_EQ(module.Unload(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, BrokenConsole, ::testing::ValuesIn(kBreakages),
                         [](const auto &info) { return std::string(info.param.name); });

// The console of a session that ended with an error is kept as
// ruby_console.txt.1 when the next session starts, so that a reload does
// not erase the backtrace being fixed; a clean session's is not kept, and
// leaves the kept one as it was.
TEST(Console, AnErroredSessionsConsoleIsKeptAtTheNextLoad) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost(kPrinter);
    struct Session {
        const char *request;
        bool errored;
    } sessions[] = {{"fine", false}, {"boom", true}, {"fine", false}, {"fine", false}};
    std::string kept;
    for (const Session &session : sessions) {
        ASSERT_EQ(module.Load(ghost.path()), 1);
        EXPECT_EQ(ghost.Read("ruby_console.txt.1"), kept) << session.request;
        EXPECT_EQ(ghost.Console(), "loaded\n");
        module.Request(session.request);
        if (session.errored) kept = ghost.Read("ruby_console.txt");
        ASSERT_EQ(module.Unload(), 1);
    }
    EXPECT_TRUE(Contains(kept, "Error in Shiori#request:")) << kept;
    EXPECT_TRUE(Contains(kept, "boom (RuntimeError)")) << kept;
}

}  // namespace
