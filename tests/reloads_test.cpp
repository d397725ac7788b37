// A host unloads and loads the module at every ghost switch and every
// reload of the ghost's script: every session after the first starts as
// the first did, and nothing of the earlier ones piles up.  The module
// built without the worker's pause makes a hundred loads quick; it is the
// only module this binary opens, since a process runs one copy's
// interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_host.h"
#include "tests/support/reload_table.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

// A hundred loads, the module kept open or closed between them.
class Reloads : public ::testing::TestWithParam<bool> {};

TEST_P(Reloads, EveryLoadStartsAsTheFirstDid) {
    Ghost ghost("", "reloading");
    testing_support::WriteReloadingGhost(ghost);
    testing_support::ExpectEveryLoadLikeTheFirst(
        testing_support::LoadRepeatedly(SHIORI_RUBY_NOPAUSE_MODULE, ghost, 100, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Module, Reloads, ::testing::Values(false, true), [](const auto &info) {
    return std::string(info.param ? "closed_between_loads" : "kept_open");
});

// Classes the interpreter holds after a full collection, as the ghost's
// request answers them (the kit's reply carries them as its Value).
int LiveClasses(const std::string &reply) {
    const std::size_t at = reply.find("Value: ");
    return at == std::string::npos ? -1 : std::stoi(reply.substr(at + 7));
}

constexpr const char kCount[] = "GC.start; ObjectSpace.each_object(Class).count.to_s";

// Ghosts whose classes the interpreter's caches would hold past their
// session: the module's own calls reach the instance's methods, the kit's
// load and unload are its module's, and a library's call of to_s reaches
// methods of named, nested and anonymous classes.
struct Kept {
    const char *name;
    std::string script;
};

const Kept kKept[] = {
    {"plain", std::string("class Shiori\n  PAUSE_MS = 0\n  def load(dir) = true\n  def unload = true\n"
                          "  def request(text) = 'Value: ' + (") + kCount + ")\nend\n"},
    {"kit_and_json", std::string("require 'json'\nrequire 'shiori_kit'\nclass Shiori\n  include ShioriKit::Ghost\n"
                                 "  PAUSE_MS = 0\n  def on_count(req) = (") + kCount + ")\nend\n"},
    {"printed_objects", std::string(R"(class Shiori
  PAUSE_MS = 0
  Point = Struct.new(:x) { def to_s = "p#{x}" }
  class Named
    def to_s = 'named'
  end
  def load(dir)
    $stdout.print Point.new(1), Named.new, Class.new { def to_s = 'anonymous' }.new, "\n"
    true
  end
  def unload = true
  def request(text) = 'Value: ' + ()") + kCount + ")\nend\n"},
    // A class of its own kept as a private constant, whose method a
    // library calls.
    {"private_constant_class", std::string(R"(class Shiori
  PAUSE_MS = 0
  class Hidden
    def to_s = 'hidden'
  end
  private_constant :Hidden
  def load(dir)
    $stdout.print Hidden.new, "\n"
    true
  end
  def unload = true
  def request(text) = 'Value: ' + ()") + kCount + ")\nend\n"},
    // Methods of its own by the names of Module's visibility setters.
    {"own_visibility_methods",
     std::string("class Shiori\n  PAUSE_MS = 0\n  def load(dir) = true\n  def unload = true\n"
                 "  def request(text) = 'Value: ' + (") + kCount + ")\n"
                 "  %i[public private protected].each { |v| define_singleton_method(v) { |*| raise 'called' } }\nend\n"},
};

TEST(ReloadedClasses, TheClassesOfEarlierSessionsAreCollected) {
    const std::string count = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnCount\r\n\r\n";
    for (const Kept &ghostCase : kKept) {
        SCOPED_TRACE(ghostCase.name);
        Ghost ghost(ghostCase.script, ghostCase.name);
        ModuleHost module(SHIORI_RUBY_NOPAUSE_MODULE);
        std::vector<int> classes;
        for (int load = 1; load <= 12; ++load) {
            ASSERT_EQ(module.Load(ghost.path()), 1) << ghost.Console();
            classes.push_back(LiveClasses(module.Request(count).bytes));
            ASSERT_EQ(module.Unload(), 1);
        }
        ASSERT_GT(classes[3], 0);
        // A session's classes that stayed would add a class or more at
        // every load; a value the collector finds on a stack may hold one.
        EXPECT_LE(classes.back(), classes[3] + 1) << "at load 4: " << classes[3] << ", at load 12: " << classes.back();
    }
}

}  // namespace
