// The base directory handed to load() and the module file looked for.
#include "host_paths.h"

#include <gtest/gtest.h>

namespace {

using shiori_host::ghost_base_directory;
using shiori_host::module_beside;

// A relative directory is joined to cwd, an absolute one ignores it. Repeated slashes and "."
// parts drop out, so "ghost//master//" under "/home//me/" gives "/home/me/ghost/master/", while
// ".." stays in place.
TEST(GhostBaseDirectory, IsAbsoluteAndEndsInOneSlash) {
    struct Case {
        const char *dir, *cwd, *base;
    };
    const Case cases[] = {
        {"/home/me/ghost/master", "/elsewhere", "/home/me/ghost/master/"},
        {"/home/me/ghost/master/", "/elsewhere", "/home/me/ghost/master/"},
        {"ghost/master", "/home/me", "/home/me/ghost/master/"},
        {"ghost/master/", "/home/me/", "/home/me/ghost/master/"},
        {"ghost", "/", "/ghost/"},
        {".", "/home/me", "/home/me/"},
        {"./ghost/./master", "/home/me", "/home/me/ghost/master/"},
        {"ghost//master//", "/home//me/", "/home/me/ghost/master/"},
        {"../ghost", "/home/me", "/home/me/../ghost/"},
        {"/", "/elsewhere", "/"},
        {"//", "/elsewhere", "/"},
    };
    // Each row is checked even after one fails, so the message carries both inputs to tell which
    // row it was.
    for (const Case &c : cases) {
        EXPECT_EQ(ghost_base_directory(c.dir, c.cwd), c.base) << "dir " << c.dir << ", cwd " << c.cwd;
    }
}

// A path without a slash yields "./", so the result still names a directory.
TEST(ModuleBeside, TakesTheExecutablesDirectory) {
    EXPECT_EQ(module_beside("/opt/build/shiori-host"), "/opt/build/shiori-ruby.so");
    EXPECT_EQ(module_beside("/shiori-host"), "/shiori-ruby.so");
    EXPECT_EQ(module_beside("shiori-host"), "./shiori-ruby.so");
}

}  // namespace
