// module_client, the host's side of a module shared by the host tool, the
// tests, the soak program and the benchmark: opening a module file and the
// block convention of its three entry points, against the stand-in module.
#include "module_client/module_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_client/platform.h"
#include "module_client/request_file.h"

namespace {

using namespace std::string_literals;
using module_client::Module;

// dlopen() searches the library path for a bare name; a file named on the
// command line must be opened as a file.
TEST(LoaderPath, BareNamesGetADirectory) {
    EXPECT_EQ(module_client::platform::LoaderPath("shiori-ruby.so"), "./shiori-ruby.so");
    EXPECT_EQ(module_client::platform::LoaderPath("build/shiori-ruby.so"), "build/shiori-ruby.so");
    EXPECT_EQ(module_client::platform::LoaderPath("/opt/shiori-ruby.so"), "/opt/shiori-ruby.so");
}

TEST(ModuleOpen, NamesWhatFailed) {
    std::string error;
    EXPECT_EQ(Module::Open(NO_ENTRY_POINTS_PATH, error), nullptr);
    EXPECT_EQ(error, NO_ENTRY_POINTS_PATH " is not a SHIORI module (missing: load request unload)"s);

    const std::string missing = ::testing::TempDir() + "no-such-module.so";
    EXPECT_EQ(Module::Open(missing, error), nullptr);
    EXPECT_EQ(error.rfind("cannot load module " + missing + ": ", 0), 0u) << error;
    // The loader's message starts with the file name; it is not repeated.
    EXPECT_EQ(error.find(missing, 1), error.find(missing)) << error;
}

// The stand-in module takes over the blocks it is given and answers from the
// request's ID (see fake_module.cpp); every reply reaches the caller exactly.
TEST(ModuleCalls, FollowTheBlockConvention) {
    std::string error;
    std::unique_ptr<Module> module = Module::Open(FAKE_MODULE_PATH, error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_NE(module->entry_points().request, nullptr);
    ASSERT_EQ(module->Load("/ghost/dir/"), 1);

    struct Case {
        std::string request;
        bool has_block;
        long length;
        std::string bytes;
    };
    const Case cases[] = {
        {"GET X\r\n\r\n", true, 9, "GET X\r\n\r\n"},
        {"GET \0X\r\n\r\n"s, true, 10, "GET \0X\r\n\r\n"s},
        {"ID: base\r\n\r\n", true, 11, "/ghost/dir/"},
        {"ID: nul\r\n\r\n", true, 8, "A\0\tB\nC\r\n"s},
        {"ID: empty\r\n\r\n", true, 0, ""},
        {"ID: none\r\n\r\n", false, 0, ""},
        {"", true, 0, ""},
    };
    for (const Case &c : cases) {
        const module_client::Reply reply = module->Request(c.request);
        EXPECT_EQ(reply.has_block, c.has_block) << c.request;
        EXPECT_EQ(reply.length, c.length) << c.request;
        EXPECT_EQ(reply.bytes, c.bytes) << c.request;
    }
    EXPECT_EQ(module->Unload(), 1);
    module->Close();
    EXPECT_EQ(module->entry_points().load, nullptr);
}

TEST(ReadRequestFile, NamesTheFileThatCannotBeRead) {
    const std::string missing = ::testing::TempDir() + "no-such-requests.txt";
    std::vector<std::string> requests;
    std::string error;
    EXPECT_FALSE(module_client::ReadRequestFile(missing, requests, error));
    EXPECT_EQ(error, "cannot read request file '" + missing + "': No such file or directory");
}

}  // namespace
