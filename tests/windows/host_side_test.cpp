// The host's side on Windows: module_client's Windows part (the loader
// path, the GlobalAlloc blocks a Windows host makes, the loader's reasons)
// and the paths the host tool works out.  Run under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <iterator>
#include <string>

#include "host_paths.h"
#include "module_client/module_client.h"
#include "module_client/platform.h"

namespace {

using namespace std::string_literals;

// The current directory as GetCurrentDirectoryA gives it, without a trailing
// backslash unless it is a drive's root.
std::string CurrentDirectory() {
    char path[MAX_PATH] = "";
    ::GetCurrentDirectoryA(MAX_PATH, path);
    return path;
}

std::string Joined(const std::string &folder, const std::string &name) {
    return folder + (folder.back() == '\\' ? "" : "\\") + name;
}

// LoadLibraryA would search the DLL search path for a bare name: the loader
// gets an absolute path that names the file and nothing else.
TEST(LoaderPath, IsAbsolute) {
    const std::string cwd = CurrentDirectory();
    struct Case {
        std::string given, expected;
    } cases[] = {
        {"shiori-ruby.dll", Joined(cwd, "shiori-ruby.dll")},
        {"sub\\shiori-ruby.dll", Joined(cwd, "sub\\shiori-ruby.dll")},
        {".\\sub/shiori-ruby.dll", Joined(cwd, "sub\\shiori-ruby.dll")},
        {"C:\\ghosts\\shiori-ruby.dll", "C:\\ghosts\\shiori-ruby.dll"},
    };
    for (const Case &c : cases) EXPECT_EQ(module_client::platform::LoaderPath(c.given), c.expected) << c.given;
}

// Request blocks are what a Windows host passes: fixed GlobalAlloc blocks
// that hold a zero byte after their bytes.
TEST(Blocks, AreGlobalBlocksWithAZeroAfterTheBytes) {
    for (const std::string &bytes : {""s, "a"s, "GET SHIORI/3.0\r\n\r\n"s, std::string(1u << 20, 'x')}) {
        shiori_block block = module_client::NewBlock(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(::GlobalHandle(block), block) << "a fixed block's handle is its address";
        EXPECT_GE(::GlobalSize(block), bytes.size() + 1);
        EXPECT_EQ(std::string(static_cast<const char *>(block), bytes.size()), bytes);
        EXPECT_EQ(static_cast<const char *>(block)[bytes.size()], '\0') << bytes.size();
        module_client::FreeBlock(block);
    }
}

TEST(ModuleOpen, NamesTheFileAndTheLoadersReason) {
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"no-such-module.dll", "(error 126)"},
        {"CMakeCache.txt", "(error 193)"},  // not a DLL; ctest runs in the build folder
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(module_client::Module::Open(c.path, error), nullptr) << c.path;
        EXPECT_EQ(error.rfind("cannot load module " + c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// --- The host tool's paths ---------------------------------------------------

TEST(WindowsBaseDirectory, EndsInOneBackslash) {
    struct Case {
        const wchar_t *full, *base;
    } cases[] = {
        {L"C:\\ghosts\\sample\\ghost\\master", L"C:\\ghosts\\sample\\ghost\\master\\"},
        {L"C:\\ghosts\\sample\\ghost\\master\\", L"C:\\ghosts\\sample\\ghost\\master\\"},
        {L"Z:/home/me/ghost/", L"Z:\\home\\me\\ghost\\"},
        {L"C:\\ghosts\\\\.\\master\\\\", L"C:\\ghosts\\master\\"},
        {L"C:\\", L"C:\\"},
        {L"C:", L"C:\\"},
        {L"\\\\server\\share\\ghost", L"\\\\server\\share\\ghost\\"},
        {L"\\ghost", L"\\ghost\\"},
        // In Shift_JIS the second byte of 表 is a backslash; in UTF-16 it is one character.
        {L"C:\\\u8868\\\u30b4\u30fc\u30b9\u30c8", L"C:\\\u8868\\\u30b4\u30fc\u30b9\u30c8\\"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(shiori_host::windows_base_directory(cases[i].full) == cases[i].base) << "case " << i;
    }
}

TEST(ModuleBeside, TakesTheExecutablesFolder) {
    EXPECT_EQ(shiori_host::module_beside("C:\\tools\\shiori-host.exe"), "C:\\tools\\shiori-ruby.dll");
    EXPECT_EQ(shiori_host::module_beside("Z:/build/shiori-host.exe"), "Z:/build/shiori-ruby.dll");
    EXPECT_EQ(shiori_host::module_beside("shiori-host.exe"), ".\\shiori-ruby.dll");
}

}  // namespace
