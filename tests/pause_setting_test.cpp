// A ghost's own pause before every signal, Shiori::PAUSE_MS, through the
// real module.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/module_host.h"

namespace {

using testing_support::ElapsedMs;
using testing_support::Ghost;
using testing_support::ModuleHost;
using testing_support::ShioriScript;

// In milliseconds, the pause that holds until a ghost's setting is read, and afterwards when that
// setting is unusable.
constexpr double kDefaultPauseMs = 100;

class PauseSetting : public ::testing::Test {
protected:
    ModuleHost module{SHIORI_RUBY_MODULE};
};

// The setting is pasted as Ruby source into the body of class Shiori, so a test can pass any
// expression. The request code is just "text", so a request "a" must come back as "a".
std::string GhostWithPause(const std::string &setting) {
    return ShioriScript("true", "true", "text", "class Shiori\n  " + setting + "\nend\n");
}

TEST_F(PauseSetting, GovernsEveryPauseOnceTheScriptIsRead) {
    constexpr double pause = 250;
    Ghost ghost(GhostWithPause("PAUSE_MS = 250"));
    // The worker's first pause and the starter's keep the default; the
    // pauses after INITIALIZE and ONLOAD are the ghost's.
    double load = ElapsedMs([&] { ASSERT_EQ(module.Load(ghost.path()), 1); });
    // Here that is 2 * 100 + 2 * 250 = 700 ms. Only lower bounds are checked, because a busy
    // machine can lengthen a pause but must not shorten it.
    EXPECT_GE(load, 2 * kDefaultPauseMs + 2 * pause);
    double request = ElapsedMs([&] { EXPECT_EQ(module.Request("a").bytes, "a"); });
    EXPECT_GE(request, pause);
    // A second load with no unload in between must also succeed, and take at least one of the
    // ghost's own pauses.
    double again = ElapsedMs([&] { EXPECT_EQ(module.Load(ghost.path()), 1); });
    EXPECT_GE(again, pause);
    double unload = ElapsedMs([&] { EXPECT_EQ(module.Unload(), 1); });
    EXPECT_GE(unload, pause);
    EXPECT_EQ(ghost.Console(), "");
}

TEST_F(PauseSetting, AValueThatCannotBeUsedIsSaidOnceAndTheDefaultHolds) {
    // The setting is Ruby source and shown is how the message prints its value, so the string '50'
    // appears in double quotes. 1001 and -1 lie just outside the accepted range of 0 to 1000.
    struct Case {
        const char *setting;
        const char *shown;
    } cases[] = {
        {"PAUSE_MS = 1001", "1001"}, {"PAUSE_MS = -1", "-1"},     {"PAUSE_MS = 2.5", "2.5"},
        {"PAUSE_MS = '50'", "\"50\""}, {"PAUSE_MS = nil", "nil"}, {"PAUSE_MS = true", "true"},
    };
    for (const Case &c : cases) {
        Ghost ghost(GhostWithPause(c.setting));
        ASSERT_EQ(module.Load(ghost.path()), 1) << c.setting;
        double request = ElapsedMs([&] { EXPECT_EQ(module.Request("a").bytes, "a") << c.setting; });
        EXPECT_GE(request, kDefaultPauseMs) << c.setting;
        // Comparing the whole console, after both a load and a request, also proves that the
        // message was written only once.
        EXPECT_EQ(ghost.Console(), std::string("Shiori::PAUSE_MS is ") + c.shown +
                                       ", not a whole number of milliseconds from 0 to 1000: "
                                       "the pause stays 100 ms.\n")
            << c.setting;
        EXPECT_EQ(module.Unload(), 1) << c.setting;
    }
}

TEST_F(PauseSetting, AValueThatCannotEvenBeShownLeavesTheDefault) {
    // The value is not a number, and its inspect raises, so describing it in the usual message
    // fails as well.
    Ghost ghost(GhostWithPause("PAUSE_MS = Object.new.tap { |o| def o.inspect = raise('no') }"));
    ASSERT_EQ(module.Load(ghost.path()), 1);
    double request = ElapsedMs([&] { EXPECT_EQ(module.Request("a").bytes, "a"); });
    EXPECT_GE(request, kDefaultPauseMs);
    EXPECT_NE(ghost.Console().find("Error in reading Shiori::PAUSE_MS:"), std::string::npos) << ghost.Console();
    EXPECT_EQ(module.Unload(), 1);
}

TEST_F(PauseSetting, TheNextSessionReadsItsOwnSetting) {
    constexpr double pause = 300;
    Ghost fast(GhostWithPause("PAUSE_MS = 0"));
    Ghost slow(GhostWithPause("PAUSE_MS = 300"));
    ASSERT_EQ(module.Load(fast.path()), 1);
    EXPECT_EQ(module.Unload(), 1);
    ASSERT_EQ(module.Load(slow.path()), 1);
    double request = ElapsedMs([&] { EXPECT_EQ(module.Request("b").bytes, "b"); });
    // 300 ms is above both the first ghost's 0 and the default 100, so a setting carried over or
    // ignored could end the request too early and fail here.
    EXPECT_GE(request, pause);
    EXPECT_EQ(module.Unload(), 1);
}

// With no pause the two sides spin before they block: every reply must
// still be its own request's, across sessions.
TEST_F(PauseSetting, WithoutAPauseEveryReplyIsStillItsOwn) {
    Ghost ghost(GhostWithPause("PAUSE_MS = 0"));
    for (int session = 0; session < 3; ++session) {
        ASSERT_EQ(module.Load(ghost.path()), 1);
        for (int i = 0; i < 500; ++i) {
            // Session and index make each text unique, such as "request 1.7", so a late reply from
            // an earlier request or session cannot match.
            const std::string text = "request " + std::to_string(session) + "." + std::to_string(i);
            ASSERT_EQ(module.Request(text).bytes, text);
        }
        EXPECT_EQ(module.Unload(), 1);
    }
}

}  // namespace
