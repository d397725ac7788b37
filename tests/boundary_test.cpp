// The edges of the boundary: sizes, NUL bytes, memory that cannot be had,
// and base directories as hosts may give them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::Block;
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

using testing_support::kErrorReply;
#ifdef _WIN32
// A 32-bit process under Wine: its address space holds fewer copies.
constexpr std::size_t kHuge = 8u << 20;
#else
constexpr std::size_t kHuge = 64u << 20;
#endif

// Echoes the request, or makes a reply of a given size with a NUL at a
// given place ("make SIZE NULPOS", NULPOS -1 for none).
const std::string kEchoOrMake = ShioriScript("true", "true", R"(
    if text.start_with?('make ')
      size, nul = text.split[1..].map(&:to_i)
      reply = 'r' * size
      reply.setbyte(nul, 0) if nul >= 0
      reply
    else
      text
    end)", testing_support::kNoPause);

struct Size {
    const char *name;
    std::size_t bytes;
};
const Size kSizes[] = {{"empty", 0}, {"one_byte", 1}, {"huge", kHuge}};

enum class Nul { None, First, Middle, Last };
const Nul kNuls[] = {Nul::None, Nul::First, Nul::Middle, Nul::Last};

long NulPosition(Nul nul, std::size_t size) {
    if (size == 0 || nul == Nul::None) return -1;
    if (nul == Nul::First) return 0;
    if (nul == Nul::Middle) return static_cast<long>(size / 2);
    return static_cast<long>(size - 1);
}

std::string Bytes(std::size_t size, long nul, char fill) {
    std::string bytes(size, fill);
    if (nul >= 0) bytes[nul] = '\0';
    return bytes;
}

class Extremes : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
    Ghost ghost{kEchoOrMake};
};

TEST_F(Extremes, RequestsArriveWholeUpToTheFirstNul) {
    ASSERT_EQ(module.Load(ghost.path()), 1);
    for (const Size &size : kSizes)
        for (Nul nul : kNuls) {
            long at = NulPosition(nul, size.bytes);
            std::string request = Bytes(size.bytes, at, 'q');
            std::string expected = at < 0 ? request : request.substr(0, at);
            auto reply = module.Request(request);
            EXPECT_FALSE(reply.null);
            EXPECT_EQ(reply.bytes.size(), expected.size()) << size.name << " nul@" << at;
            EXPECT_TRUE(reply.bytes == expected) << size.name << " nul@" << at;
        }
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(Extremes, RepliesReturnExactlyTheirBytesNulsIncluded) {
    ASSERT_EQ(module.Load(ghost.path()), 1);
    for (const Size &size : kSizes)
        for (Nul nul : kNuls) {
            long at = NulPosition(nul, size.bytes);
            auto reply = module.Request("make " + std::to_string(size.bytes) + " " + std::to_string(at));
            EXPECT_FALSE(reply.null);
            EXPECT_EQ(reply.bytes.size(), size.bytes) << size.name << " nul@" << at;
            EXPECT_TRUE(reply.bytes == Bytes(size.bytes, at, 'r')) << size.name << " nul@" << at;
        }
    EXPECT_EQ(module.Unload(), 1);
}

// Hosts that read a reply as C text stop at the one NUL after its bytes;
// the length handed back leaves it out.  Script answers and the module's
// fixed replies alike.
TEST_F(Extremes, ReplyBlocksHoldOneNulAfterTheReplysBytes) {
    ASSERT_EQ(module.Load(ghost.path()), 1);
    struct Case {
        std::string request;
        std::string reply;
    } cases[] = {
        {"make 0 -1", ""},
        {"make 1 -1", "r"},
        {"make 4099 -1", std::string(4099, 'r')},
        {"make 5 4", std::string("rrrr\0", 5)},
        {"echo", "echo"},
    };
    auto check = [&](const Case &c) {
        long len = static_cast<long>(c.request.size());
        shiori_block reply = module.request(Block(c.request), &len);
        ASSERT_NE(reply, nullptr) << c.request;
        ASSERT_EQ(len, static_cast<long>(c.reply.size())) << c.request;
        const char *bytes = static_cast<const char *>(reply);
        EXPECT_EQ(std::string(bytes, len), c.reply) << c.request;
        EXPECT_EQ(bytes[len], '\0') << c.request;
        module_client::FreeBlock(reply);
    };
    for (const Case &c : cases) check(c);
    EXPECT_EQ(module.Unload(), 1);
    // No ghost: the fixed error reply.
    check({"GET SHIORI/3.0\r\n\r\n", kErrorReply});
}

#ifndef _WIN32
// Not on Windows: a process cannot limit its own address space there.
std::size_t VirtualMemoryBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// Limits the process's address space to what it has plus `headroom` for
// one call, and lifts the limit again afterwards.
template <class Fn>
void WithAddressSpaceHeadroom(std::size_t headroom, Fn &&fn) {
    struct rlimit saved;
    getrlimit(RLIMIT_AS, &saved);
    struct rlimit tight = saved;
    tight.rlim_cur = VirtualMemoryBytes() + headroom;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    fn();
    setrlimit(RLIMIT_AS, &saved);
}

TEST(MemoryThatCannotBeHad, GivesTheDocumentedFailureAndTheNextCallWorks) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "the address space is not ours to limit here";
    constexpr std::size_t kBig = 256u << 20;
    Ghost ghost(ShioriScript("true", "true", "text == 'big' ? ($big ||= 'x' * (256 << 20)) : 'small'"));
    ModuleHost module(SHIORI_RUBY_MODULE);
    ASSERT_EQ(module.Load(ghost.path()), 1);
    ASSERT_EQ(module.Request("big").bytes.size(), kBig);  // the script's String now exists

    struct Case {
        const char *name;
        bool bigRequest;  // a request the interpreter cannot copy
        bool nullBlock;   // else the error reply
    } cases[] = {
        // The script's answer exists, but its reply block is refused.
        {"reply block", false, true},
        // The interpreter's String of the request is refused.
        {"request copy", true, false},
    };
    for (const Case &c : cases) {
        const std::string text = c.bigRequest ? std::string(kBig, 'q') : "big";
        long len = static_cast<long>(text.size());
        shiori_block block = Block(text);
        shiori_block reply = nullptr;
        WithAddressSpaceHeadroom(64u << 20, [&] { reply = module.request(block, &len); });
        if (c.nullBlock) {
            EXPECT_EQ(reply, nullptr) << c.name;
            EXPECT_EQ(len, 0) << c.name;
        } else {
            ASSERT_NE(reply, nullptr) << c.name;
            EXPECT_EQ(std::string(static_cast<char *>(reply), len), kErrorReply) << c.name;
        }
        free(reply);
        EXPECT_EQ(module.Request("small").bytes, "small") << c.name;
    }
    EXPECT_EQ(module.Unload(), 1);
}

#endif  // _WIN32

// Base directories as hosts may pass them.  The module joins names to the
// directory, after adding its trailing separator when the host left it out.
struct Directory {
    const char *name;
    const char *nameHint;  // for the ghost's directory name
    bool trailingSeparator;
    bool exists;
    bool readOnly;
};

const Directory kDirectories[] = {
    {"usual", "usual", true, true, false},
    {"no_trailing_separator", "bare", false, true, false},
    {"missing", "missing", true, false, false},
    {"spaces", "with some spaces", true, true, false},
#ifdef _WIN32
    // Characters of the ANSI code page (1252 under Wine in the C locale);
    // code page 932 has its own tests (tests/windows/code_page_test.cpp).
    {"non_ascii_bytes", "\xE9t\xE9-\xFF\xFE", true, true, false},
#else
    {"non_ascii_bytes", "\xE3\x81\x82-\xFF\xFE", true, true, false},
#endif
#ifdef _WIN32
    // ':' cannot be in a Windows file name; ';' separates PATH there.
    {"path_list_separator", "a;b", true, true, false},
    // Not on Windows: a read-only folder there still takes new files.
#else
    {"path_list_separator", "a:b;c", true, true, false},
    {"not_writable", "read-only", true, true, true},
#endif
};

bool RunAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

void PrintTo(const Directory &d, std::ostream *os) { *os << d.name; }

class BaseDirectory : public ::testing::TestWithParam<Directory> {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

TEST_P(BaseDirectory, IsUsedAsGivenAndNothingBreaks) {
    const Directory &d = GetParam();
    Ghost ghost("", d.nameHint);
    const std::string script =
        ShioriScript("@dir = dir; true", "true", "[@dir, $LOAD_PATH.first, PROBE].map(&:b).join('|')",
                     "require 'probe'\nputs 'console'");
    // The files are inside the directory, whichever way the host names it.
    const std::string inside = d.exists ? ghost.path() : ghost.path() + "absent/";
    const std::string given = d.trailingSeparator ? inside : inside.substr(0, inside.size() - 1);
    if (d.exists) {
        std::ofstream(inside + "shiori.rb", std::ios::binary) << script;
        std::filesystem::create_directories(inside + "rubylib");
        std::ofstream(inside + "rubylib/probe.rb") << "PROBE = 'found'\n";
#ifndef _WIN32
        if (d.readOnly) chmod(ghost.dir().c_str(), 0555);
#endif
    }
    const int verdict = module.Load(given);
    const std::string reply = module.Request("x").bytes;
    const int unloaded = module.Unload();
    if (d.exists) {
        EXPECT_EQ(verdict, 1);
        // The script's load gets the directory with its separator.
        EXPECT_EQ(reply, inside + "|" + inside + "rubylib|found");
        if (!d.readOnly || RunAsRoot()) {
            std::ifstream console(inside + "ruby_console.txt");
            std::string line;
            EXPECT_TRUE(std::getline(console, line) && line == "console");
        }
    } else {
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(reply, kErrorReply);
    }
    // With no instance there is nothing to keep: the session ends either way.
    EXPECT_EQ(unloaded, 1);
    // Nothing was written beside the directory.
    const std::string beside = inside.substr(0, inside.size() - 1);
    EXPECT_FALSE(std::filesystem::exists(beside + "ruby_console.txt"));
    EXPECT_FALSE(std::filesystem::exists(beside + "shiori.rb"));
}

INSTANTIATE_TEST_SUITE_P(AsHostsPassThem, BaseDirectory, ::testing::ValuesIn(kDirectories),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
