// The kit's plugin calls through the module, against the test plugins
// (tests/saori/test_plugin.cpp): calls and their results, the reply shapes
// plugins write, every fault, lifetime across sessions, the C locale a
// plugin sets, the external guard, and Japanese text both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/module_host.h"
#include "tests/saori/hex.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

using testing_support::Contains;
using testing_support::Ghost;
using testing_support::ModuleHost;

// A ghost whose OnEval answers the inspect of the Ruby expression in
// Reference0 (a SaoriError's message when it raises one), and whose
// OnOutside, marked external, does the same.
constexpr const char kScript[] = R"RUBY(# encoding: utf-8
require 'shiori_kit'
class Shiori
  include ShioriKit::Ghost
  NAME = 'テスター'
  PAUSE_MS = 0
  saori 'saori/utf8.dll', charset: 'UTF-8'
  saori 'saori\outside.dll', external: true

  def on_load(dir)
    $charmap_at_load = Encoding.locale_charmap
  end

  # Its answer is shown as Ruby shows it to a UTF-8 terminal.
  def on_eval(req)
    external = Encoding.default_external
    value = begin
      instance_eval(req.references[0])
    rescue ShioriKit::SaoriError => e
      "SaoriError: #{e.message}"
    end
    Encoding.default_external = Encoding::UTF_8
    value.inspect
  ensure
    Encoding.default_external = external
  end
  external def on_outside(req) = on_eval(req)
end
)RUBY";

// Files by their names' bytes, through the C runtime, which takes them in
// the ANSI code page on Windows as a host does (a name in code page 932
// included).
std::string ReadFile(const std::string &path) {
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
void MakeFolder(const std::string &path) { ::CreateDirectoryA(path.c_str(), nullptr); }
#else
constexpr char kSeparator = '/';
void MakeFolder(const std::string &path) { ::mkdir(path.c_str(), 0755); }
#endif

// Writes `relative` (with / between its parts) in the ghost's folder.
void WriteIn(const Ghost &ghost, std::string relative, const std::string &bytes) {
    for (char &c : relative)
        if (c == '/') c = kSeparator;
    for (std::size_t at = relative.find(kSeparator); at != std::string::npos; at = relative.find(kSeparator, at + 1))
        MakeFolder(ghost.path() + relative.substr(0, at));
    FILE *f = std::fopen((ghost.path() + relative).c_str(), "wb");
    ASSERT_NE(f, nullptr) << relative;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string LogOf(const Ghost &ghost) { return ReadFile(ghost.path() + "saori" + kSeparator + "saori_log.txt"); }

std::string Built(const char *name) { return ReadFile(testing_support::ProgramFolder() + name); }

// The plugins a test ghost carries, by the names its script uses.
void AddPlugins(const Ghost &ghost) {
    const std::string plugin = Built(SHIORI_TEST_SAORI), pluginU = Built(SHIORI_TEST_SAORI_U);
    ASSERT_FALSE(plugin.empty());
    for (const char *name : {"saori/test.dll", "saori/utf8.dll", "saori/outside.dll", "saori/refuse/test.dll",
                             "saori/other/test.dll", "saori/fresh.dll"})
        WriteIn(ghost, name, plugin);
    WriteIn(ghost, "saori/testu.dll", pluginU);
    WriteIn(ghost, "saori/none.dll", Built(SHIORI_NOT_A_SAORI));
    WriteIn(ghost, "saori/refuse/refuse-load", "");
    WriteIn(ghost, "saori/other/not-saori", "");
}

// The request OnEval (or OnOutside, from outside the machine) with `code`.
std::string Eval(const std::string &code, bool external = false) {
    return std::string("GET SHIORI/3.0\r\nCharset: UTF-8\r\nSender: test\r\nID: ") +
           (external ? "OnOutside\r\nSecurityLevel: external" : "OnEval\r\nSecurityLevel: local") +
           "\r\nReference0: " + code + "\r\n\r\n";
}

// The Value of a 200 reply, or the whole reply when it is something else.
std::string ValueOf(const std::string &reply) {
    const std::string lead = "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nSender: テスター\r\nValue: ";
    if (reply.rfind(lead, 0) != 0 || reply.size() < lead.size() + 4) return reply;
    return reply.substr(lead.size(), reply.size() - lead.size() - 4);
}

class SaoriTest : public testing::Test {
protected:
    void SetUp() override {
        ghost_.Write("shiori.rb", kScript);
        AddPlugins(ghost_);
        ASSERT_EQ(module_.Load(ghost_.path()), 1) << ghost_.Console();
    }
    void TearDown() override { module_.Unload(); }

    std::string Value(const std::string &code, bool external = false) {
        return ValueOf(module_.Request(Eval(code, external)).bytes);
    }

    ModuleHost module_{SHIORI_RUBY_MODULE};
    Ghost ghost_;
};

struct Case {
    const char *code;
    const char *expected;
};

// Calls, reply shapes and faults, in one session in this order: a fault
// leaves the next call of another plugin working.
const Case kCalls[] = {
    {"saori('saori/test.dll').result('echo', 'a', 1)", R"("2")"},
    {"saori('saori/test.dll').call('echo', 'a', 1).values", R"(["a", "1"])"},
    {"r = saori('saori/test.dll').call('echo'); [r.status, r.status_text, r.ok?]", R"([200, "OK", true])"},
    {"saori('saori/test.dll').call('echo', 'x').headers['Charset']", R"("Shift_JIS")"},
    {"saori('saori/test.dll').call('echo', 'x').headers.keys", R"(["Charset", "Result", "Value0"])"},
    // Japanese text, in Shift_JIS with 0x5C trail bytes (表, ソ) and in UTF-8.
    {"saori('saori/test.dll').call('echo', '表ソ予', 'ゴースト').values", R"(["表ソ予", "ゴースト"])"},
    {"saori('saori/utf8.dll').call('echo', '表ソ①').values", R"(["表ソ①"])"},
    {"saori('saori/test.dll').call('echo', '①～').values", R"(["①～"])"},
    {"saori('saori/test.dll').call('echo', '😀 ok').values", R"(["? ok"])"},
    {"saori('saori/test.dll').call('echo', 12, nil, :sym, 1.5).values", R"(["12", "", "sym", "1.5"])"},
    {"saori('saori/test.dll').call('echo', \"a\\r\\nb\").values", R"(["a\nb"])"},
    {"\"#{saori('saori/test.dll').call('echo', 'x', 'y')}\"", R"("2")"},
    // The reply shapes plugins write.
    {"saori('saori/test.dll').call('shape', 'bare-lf').result", R"("one\ntwo")"},
    {"r = saori('saori/test.dll').call('shape', 'lf-only'); [r.result, r.values]", R"(["lf", ["a", "b"]])"},
    {"r = saori('saori/test.dll').call('shape', 'error-no-charset'); [r.status, r.result]", R"([500, "エラー"])"},
    {"saori('saori/test.dll').result('shape', 'separators').split(\"\\x01\")", R"(["a", "b", "c"])"},
    {"r = saori('saori/test.dll').call('shape', 'no-content'); [r.status, r.result, r.values]", R"([204, nil, []])"},
    {"saori('saori/test.dll').result('shape', 'big', 4).bytesize", "4194304"},
    {"saori('saori/test.dll').result('shape', 'unterminated')", R"("end")"},
    {"saori('saori/test.dll').result('shape', 'nul-counted')", R"("c")"},
    {"saori('saori/test.dll').result('shape', 'empty')", R"("SaoriError: SAORI saori/test.dll: answered an empty reply")"},
    {"saori('saori/test.dll').result('shape', 'garbage')",
     R"("SaoriError: SAORI saori/test.dll: answered an unreadable reply: \"HTTP/1.1 200 OK\"")"},
    {"saori('saori/test.dll').result('shape', 'null')",
     R"("SaoriError: SAORI saori/test.dll: its request answered no reply block")"},
    {"saori('saori/test.dll').call('unknown').status", "400"},
    // Faults of loading.
    {"saori('saori/missing.dll')", R"("SaoriError: SAORI saori/missing.dll: not found")"},
    {"saori('saori/none.dll')",
     R"("SaoriError: SAORI saori/none.dll: it does not export load, so it is no SAORI library")"},
    {"saori('saori/refuse/test.dll')", R"("SaoriError: SAORI saori/refuse/test.dll: its load answered 0")"},
    {"saori('saori/other/test.dll')",
     R"("SaoriError: SAORI saori/other/test.dll: does not speak SAORI/1.0: its version probe answered \"SHIORI/3.0 200 OK\"")"},
    {"ShioriKit::SaoriError.ancestors.include?(StandardError)", "true"},
    {"saori('saori/utf8.dll').result('echo', 'after the faults')", R"("1")"},
    // One instance per library, however it is named.
    {"saori('saori/test.dll').equal?(saori('./saori//test.dll'))", "true"},
    {"saori('saori/test.dll').equal?(saori('saori\\\\test.dll'))", "true"},
    {"ShioriKit::Saori.loaded.map(&:path)", R"(["saori/test.dll", "saori/utf8.dll"])"},
    // loadu, when the plugin has one, gets the folder in UTF-8.
    {"saori('saori/testu.dll').call('folder').values", R"(["loadu"])"},
    {"saori('saori/test.dll').call('folder').values", R"(["load"])"},
    // The plugin's load set a Japanese locale; every call finds the C
    // locale again, and so does the interpreter.
    {"saori('saori/fresh.dll').result('locale')", R"("C")"},
    {"Encoding.locale_charmap == $charmap_at_load", "true"},
    // It set the rounding mode upward too.
    {"saori('saori/fresh.dll').result('rounding')", R"("to nearest")"},
    // On the module's thread only.
    {"Thread.new { saori('saori/test.dll').result('echo') rescue $!.message }.value",
     R"("SAORI saori/test.dll: called from a thread of the ghost's own: plugins are called on the module's thread only")"},
};

TEST_F(SaoriTest, CallsRepliesAndFaults) {
    for (const Case &c : kCalls) EXPECT_EQ(Value(c.code), c.expected) << c.code;
    EXPECT_EQ(ghost_.Console(), "");
}

// What the plugin receives: the request's bytes, in its charset.
TEST_F(SaoriTest, RequestsCarryTheArgumentsInThePluginsCharset) {
    const std::string sjis = "EXECUTE SAORI/1.0\r\nCharset: Shift_JIS\r\nSender: \x83\x65\x83\x58\x83\x5E\x81\x5B\r\n"
                             "SecurityLevel: Local\r\nArgument0: request\r\nArgument1: \x95\x5C\x83\x5C\r\n\r\n";
    EXPECT_EQ(Value("saori('saori/test.dll').result('request', '表ソ')"), "\"" + Hex(sjis) + "\"");
    const std::string utf8 = "EXECUTE SAORI/1.0\r\nCharset: UTF-8\r\nSender: テスター\r\n"
                             "SecurityLevel: Local\r\nArgument0: request\r\nArgument1: 表ソ\r\n\r\n";
    EXPECT_EQ(Value("saori('saori/utf8.dll').result('request', '表ソ')"), "\"" + Hex(utf8) + "\"");
}

// The folder a plugin's load gets: its own, with the trailing separator.
TEST_F(SaoriTest, LoadGetsThePluginsFolder) {
    const std::string folder = ghost_.path() + "saori" + kSeparator;
    EXPECT_EQ(Value("saori('saori/test.dll').result('folder')"), "\"" + Hex(folder) + "\"");
}

// A ghost in a Japanese folder (in the ANSI code page 932 on Windows, whose
// trail byte of 表 is 0x5C): the plugin is found, and its load gets the
// folder in that code page, its loadu in UTF-8.
TEST(SaoriFolders, AGhostInAJapaneseFolderLoadsItsPlugins) {
#ifdef _WIN32
    if (::GetACP() != 932) GTEST_SKIP() << "needs the ANSI code page 932";
    const std::string name = "\x83\x53\x81\x5B\x83\x58\x83\x67\x95\x5C";  // ゴースト表
    const std::string utf8Name = "ゴースト表";
#else
    const std::string name = "ゴースト表", utf8Name = name;
#endif
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost("", name);
    WriteIn(ghost, "shiori.rb", kScript);
    AddPlugins(ghost);
    ASSERT_EQ(module.Load(ghost.path()), 1) << ReadFile(ghost.path() + "ruby_console.txt");
    const std::string folder = ghost.path() + "saori" + kSeparator;
    std::string folderUtf8 = folder;
    folderUtf8.replace(folderUtf8.find(name), name.size(), utf8Name);
    EXPECT_EQ(ValueOf(module.Request(Eval("saori('saori/test.dll').result('folder')")).bytes), "\"" + Hex(folder) + "\"");
    EXPECT_EQ(ValueOf(module.Request(Eval("saori('saori/testu.dll').result('folder')")).bytes),
              "\"" + Hex(folderUtf8) + "\"");
    EXPECT_EQ(ValueOf(module.Request(Eval("saori('saori/test.dll').call('echo', '表').values")).bytes), R"(["表"])");
    EXPECT_EQ(module.Unload(), 1);
    EXPECT_EQ(LogOf(ghost), "load\nload\nunload\nunload\n");  // test.dll and testu.dll
    // Nothing failed, the kit's save data in that folder included.
    EXPECT_EQ(ReadFile(ghost.path() + "ruby_console.txt"), "");
}

// A plugin that imports a library shipped beside it finds it there; without
// it, the load fails and says why.
TEST_F(SaoriTest, APluginFindsTheLibrariesItImportsInItsOwnFolder) {
    WriteIn(ghost_, "saori/with/plugin.dll", Built(SHIORI_TEST_SAORI_COMPANION));
    WriteIn(ghost_, "saori/with/saori-companion.dll", Built(SHIORI_SAORI_COMPANION));
    WriteIn(ghost_, "saori/without/plugin.dll", Built(SHIORI_TEST_SAORI_COMPANION));
    // Without first: once loaded, Windows takes a loaded library of that name.
    const std::string missing = Value("saori('saori/without/plugin.dll')");
#ifdef _WIN32
    EXPECT_EQ(missing, R"("SaoriError: SAORI saori/without/plugin.dll: a DLL it needs is missing")");
#else
    EXPECT_TRUE(Contains(missing, "SAORI saori/without/plugin.dll: could not be loaded: ") &&
                Contains(missing, "saori-companion.dll"))
        << missing;
#endif
    EXPECT_EQ(Value("saori('saori/with/plugin.dll').result('companion')"), R"("42 from the companion")");
}

// A handler that answers a request from outside the machine calls only the
// plugins marked external, and they see that in SecurityLevel.
TEST_F(SaoriTest, AnExternalRequestReachesOnlyPluginsMarkedExternal) {
    EXPECT_EQ(Value("saori('saori/test.dll').result('echo')", true),
              R"("SaoriError: SAORI saori/test.dll: refused: the request being answered came from outside the )"
              R"(machine (SecurityLevel: external), and the ghost did not mark this plugin external")");
    EXPECT_EQ(Value("saori('saori/outside.dll').result('echo', 'x')", true), R"("1")");
    const std::string seen = Value("saori('saori/outside.dll').result('request')", true);
    EXPECT_TRUE(Contains(seen, Hex("SecurityLevel: External\r\n"))) << seen;
    // Loaded during a local request, refused during an external one.
    EXPECT_EQ(Value("saori('saori/test.dll').result('echo')"), R"("0")");
    EXPECT_TRUE(Contains(Value("saori('saori/test.dll').result('echo')", true), "refused")) ;
    EXPECT_EQ(Value("saori('saori/test.dll').result('echo', 1)"), R"("1")");
}

// Loaded at the first use, once however often it is named, unloaded at the
// session's end (and on demand), in every session of the process.
TEST(SaoriLifetime, OneLoadPerSessionAndAnUnloadAtItsEnd) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost(kScript);
    AddPlugins(ghost);
    for (int session = 1; session <= 2; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
        std::string before = LogOf(ghost);
        for (const char *name : {"saori/test.dll", "saori/./test.dll", "saori/test.dll"})
            EXPECT_EQ(ValueOf(module.Request(Eval(std::string("saori('") + name + "').result('echo')")).bytes),
                      R"("0")");
        EXPECT_EQ(LogOf(ghost), before + "load\n");
        EXPECT_EQ(module.Unload(), 1);
        EXPECT_EQ(LogOf(ghost), before + "load\nunload\n") << "session " << session;
    }
    // On demand: unloaded at once, loaded again at the next use.
    ASSERT_EQ(module.Load(ghost.path()), 1);
    const std::string before = LogOf(ghost);
    EXPECT_EQ(ValueOf(module.Request(Eval("p = saori('saori/test.dll'); p.result('echo'); [p.unload, p.loaded?]")).bytes),
              "[true, false]");
    EXPECT_EQ(LogOf(ghost), before + "load\nunload\n");
    EXPECT_EQ(ValueOf(module.Request(Eval("saori('saori/test.dll').result('echo', 1)")).bytes), R"("1")");
    EXPECT_EQ(LogOf(ghost), before + "load\nunload\nload\n");
    EXPECT_EQ(module.Unload(), 1);
    EXPECT_EQ(LogOf(ghost), before + "load\nunload\nload\nunload\n");
}

// A session that ends because the script's unload raised: the next load
// sets the ghost up afresh, and its plugins are unloaded first.
TEST(SaoriLifetime, AnUnloadThatRaisesEndsThePluginsAtTheNextLoad) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    std::string script = kScript;
    script.insert(script.rfind("end\n"), "  def on_unload = raise('no')\n");
    Ghost ghost(script);
    AddPlugins(ghost);
    ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
    EXPECT_EQ(ValueOf(module.Request(Eval("saori('saori/test.dll').result('echo')")).bytes), R"("0")");
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_EQ(LogOf(ghost), "load\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(LogOf(ghost), "load\nunload\n");
    // Its unload raises again: the next test's load sets up afresh.
    EXPECT_EQ(module.Unload(), 0);
}

// A host that frees the module after a successful unload leaves no plugin.
TEST(SaoriLifetime, AHostThatFreesTheModuleLeavesNoPluginLoaded) {
    Ghost ghost(kScript);
    AddPlugins(ghost);
    {
        ModuleHost module(SHIORI_RUBY_MODULE);
        ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
        EXPECT_EQ(ValueOf(module.Request(Eval("saori('saori/testu.dll').result('echo')")).bytes), R"("0")");
        EXPECT_EQ(module.Unload(), 1);
    }
    EXPECT_EQ(LogOf(ghost), "load\nunload\n");
}

}  // namespace

namespace {

// The sample ghost of examples/ghost-saori, with the test plugin where its
// comment says to put it.
TEST(SaoriSample, TheSampleGhostCallsTheTestPlugin) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost ghost(ReadFile(std::string(SHIORI_SOURCE_DIR) + "/examples/ghost-saori/shiori.rb"));
    WriteIn(ghost, "saori/echo.dll", Built(SHIORI_TEST_SAORI));
    ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
    const std::string lead = "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nSender: Saori\r\nValue: \\h\\s[0]";
    EXPECT_EQ(module.Request("GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n").bytes,
              lead + "The plugin counted 2 words.\\e\r\n\r\n");
    EXPECT_EQ(module.Request("GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnMouseDoubleClick\r\nReference4: Head\r\n\r\n")
                  .bytes,
              lead + "200: こんにちは / Head\\e\r\n\r\n");
    EXPECT_EQ(module.Unload(), 1);
    EXPECT_EQ(LogOf(ghost), "load\nunload\n");
}

}  // namespace
