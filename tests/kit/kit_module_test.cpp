// The ghost kit as a ghost gets it: `require 'shiori_kit'` loads the copy the
// module carries, in every session of the process.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::Ghost;
using testing_support::ModuleHost;

std::string KitGhost(const std::string &greeting) {
    return "$first_require = require('shiori_kit')\n"
           "class Shiori\n  include ShioriKit::Ghost\n"
           "  def on_boot(req)\n"
           "    save_data['boots'] = save_data.fetch('boots', 0) + 1\n"
           "    \"" + greeting + " #{save_data['boots']} #{$first_require}\"\n  end\nend\n";
}

const std::string kBoot = "GET SHIORI/3.0\r\nCharset: UTF-8\r\nID: OnBoot\r\n\r\n";

TEST(Kit, IsRequirableInEverySessionAndKeepsSaveData) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    Ghost first(KitGhost("first")), second(KitGhost("second"));
    struct Step {
        const Ghost &ghost;
        std::string value;
    } steps[] = {{first, "first 1"}, {second, "second 1"}, {first, "first 2"}};
    for (const Step &step : steps) {
        ASSERT_EQ(module.Load(step.ghost.path()), 1) << step.ghost.Console();
        const std::string reply = module.Request(kBoot).bytes;
        // Each session gets the kit afresh: the previous session's is gone
        // with the previous ghost's definitions, so require answers true.
        const std::string value = step.value + " true";
        EXPECT_EQ(reply, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: " + value + "\r\n\r\n");
        EXPECT_EQ(module.Unload(), 1);
        EXPECT_EQ(step.ghost.Console(), "");
    }
    EXPECT_NE(first.Read("save_data.json").find("\"boots\": 2"), std::string::npos) << first.Read("save_data.json");
}

// The story of a raising unload hook: the save data is kept, the module says
// it raised, and the fixed script runs at the next load.
TEST(Kit, ARaisingUnloadHookKeepsTheSaveDataAndTheFixRunsAtTheNextLoad) {
    ModuleHost module(SHIORI_RUBY_MODULE);
    const std::string prelude = "require 'shiori_kit'\nclass Shiori\n  include ShioriKit::Ghost\n"
                                "  def on_boot(req) = (save_data['n'] = save_data.fetch('n', 0) + 1).to_s\n";
    Ghost ghost(prelude + "  def on_unload = raise(IOError, 'hook failed')\nend\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request(kBoot).bytes, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: 1\r\n\r\n");
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_NE(ghost.Console().find("Error in Shiori#unload"), std::string::npos) << ghost.Console();
    EXPECT_NE(ghost.Read("save_data.json").find("\"n\": 1"), std::string::npos) << ghost.Read("save_data.json");

    ghost.Write("shiori.rb", prelude + "end\n");
    ASSERT_EQ(module.Load(ghost.path()), 1);
    EXPECT_EQ(module.Request(kBoot).bytes, "SHIORI/3.0 200 OK\r\nCharset: UTF-8\r\nValue: 2\r\n\r\n");
    EXPECT_EQ(module.Unload(), 1);
}

}  // namespace
