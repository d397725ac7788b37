// A SAORI plugin for the tests, built for both targets (a Windows DLL and a
// Linux shared library), with load only or, built with TEST_PLUGIN_LOADU,
// with loadu as well.  What it does is told by its first argument:
//   echo A B ...       Result: the count of A B ..., Value0: A, Value1: B ...
//                      (the bytes as they came), Charset: the request's
//   request            Result: the whole request's bytes, in hex
//   folder             Result: the folder its load got, in hex; Value0: load
//                      or loadu
//   locale             Result: the C runtime's locale now
//   rounding           Result: the floating-point rounding mode now
//   shape NAME [MIB]   a reply of one of the shapes plugins write (below)
//   companion          Result: what its companion library answers (built
//                      with TEST_PLUGIN_COMPANION, which imports one)
// Its load sets the C locale to a Japanese one, as plugins built with the
// Microsoft runtime do, and the rounding mode upward, and never sets them
// back.  Files in its folder change
// it: "refuse-load" makes load answer 0, "not-saori" makes it answer GET
// Version as something else.  It appends "load" and "unload" lines to
// "saori_log.txt" in its folder, so that a test counts them across the
// library's unmapping.
#include <cfenv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hex.h"

#ifdef _WIN32
#include <windows.h>
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
typedef HGLOBAL Block;
static Block NewBlock(std::size_t n) { return ::GlobalAlloc(GMEM_FIXED, n); }
static void FreeBlock(Block b) { ::GlobalFree(b); }
static const char *const kLocales[] = {"Japanese_Japan.932"};
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
typedef void *Block;
typedef int BOOL;
static Block NewBlock(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }
static void FreeBlock(Block b) { std::free(b); }
static const char *const kLocales[] = {"ja_JP.UTF-8", "ja_JP.utf8", "C.UTF-8"};
#endif

#ifdef TEST_PLUGIN_COMPANION
extern "C" const char *companion_answer(void);
#else
static const char *companion_answer(void) { return "no companion"; }
#endif

namespace {

std::string g_folder;     // as its load got it
std::string g_fileFolder;  // as the C runtime's fopen takes it
const char *g_loadedBy = "";

// The folder for fopen: on Windows in the ANSI code page, which loadu's
// UTF-8 is not.
std::string FileFolder(const std::string &folder, bool utf8) {
#ifdef _WIN32
    if (utf8) {
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, folder.data(), static_cast<int>(folder.size()), wide.data(), n);
        const int m = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
        std::string ansi(static_cast<std::size_t>(m), '\0');
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), n, ansi.data(), m, nullptr, nullptr);
        return ansi;
    }
#endif
    static_cast<void>(utf8);
    return folder;
}

bool Exists(const std::string &name) {
    if (FILE *f = std::fopen((g_fileFolder + name).c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

void Log(const char *line) {
    if (FILE *f = std::fopen((g_fileFolder + "saori_log.txt").c_str(), "ab")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

BOOL Load(Block h, long len, const char *by) {
    g_folder.assign(static_cast<const char *>(h), len > 0 ? static_cast<std::size_t>(len) : 0);
    FreeBlock(h);
    g_loadedBy = by;
    g_fileFolder = FileFolder(g_folder, std::strcmp(by, "loadu") == 0);
    for (const char *name : kLocales)
        if (std::setlocale(LC_ALL, name) != nullptr) break;
    std::fesetround(FE_UPWARD);
    if (Exists("refuse-load")) return 0;
    Log("load");
    return 1;
}

// The request's lines (split at CR LF) and its arguments by number.
struct Parsed {
    std::string first;
    std::string charset;
    std::vector<std::string> arguments;
};

Parsed Parse(const std::string &text) {
    Parsed parsed;
    std::size_t at = 0;
    bool firstLine = true;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (firstLine) {
            parsed.first = line;
            firstLine = false;
            continue;
        }
        if (line.empty()) break;
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "Charset") parsed.charset = value;
        if (name.rfind("Argument", 0) == 0) {
            const std::size_t n = std::strtoul(name.c_str() + 8, nullptr, 10);
            if (parsed.arguments.size() <= n) parsed.arguments.resize(n + 1);
            parsed.arguments[n] = value;
        }
    }
    return parsed;
}

std::string Ok(const std::string &charset, const std::string &result, const std::vector<std::string> &values = {}) {
    std::string reply = "SAORI/1.0 200 OK\r\n";
    if (!charset.empty()) reply += "Charset: " + charset + "\r\n";
    reply += "Result: " + result + "\r\n";
    for (std::size_t i = 0; i < values.size(); ++i) reply += "Value" + std::to_string(i) + ": " + values[i] + "\r\n";
    return reply + "\r\n";
}

// Shift_JIS bytes of エラー.
const char kErrorSjis[] = "\x83\x47\x83\x89\x81\x5B";

// The reply to one request; `null` set for none.
std::string Answer(const std::string &text, bool *null) {
    const Parsed req = Parse(text);
    if (req.first.rfind("GET Version", 0) == 0)
        return Exists("not-saori") ? "SHIORI/3.0 200 OK\r\n\r\n" : "SAORI/1.0 200 OK\r\n\r\n";
    const std::vector<std::string> &args = req.arguments;
    const std::string command = args.empty() ? "" : args[0];
    if (command == "echo")
        return Ok(req.charset, std::to_string(args.size() - 1), std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "request") return Ok("", Hex(text));
    if (command == "folder") return Ok("", Hex(g_folder), {g_loadedBy});
    if (command == "locale") {
        const char *now = std::setlocale(LC_ALL, nullptr);
        return Ok("", now != nullptr ? now : "(none)");
    }
    if (command == "companion") return Ok("", companion_answer());
    if (command == "rounding") {
        const int mode = std::fegetround();
        return Ok("", mode == FE_TONEAREST ? "to nearest" : mode == FE_UPWARD ? "upward" : "other");
    }
    const std::string shape = args.size() > 1 ? args[1] : "";
    if (command != "shape") return "SAORI/1.0 400 Bad Request\r\n\r\n";
    if (shape == "bare-lf") return "SAORI/1.0 200 OK\r\nCharset: UTF-8\r\nResult: one\ntwo\r\nValue0: x\r\n\r\n";
    if (shape == "lf-only") return "SAORI/1.0 200 OK\nResult: lf\nValue0: a\nValue1: b\n\n";
    if (shape == "error-no-charset") return std::string("SAORI/1.0 500 Internal Server Error\r\nResult: ") + kErrorSjis + "\r\n\r\n";
    if (shape == "separators") return "SAORI/1.0 200 OK\r\nCharset: UTF-8\r\nResult: a\x01" "b\x01" "c\r\n\r\n";
    if (shape == "no-content") return "SAORI/1.0 204 No Content\r\n\r\n";
    if (shape == "big") {
        const std::size_t mib = args.size() > 2 ? std::strtoul(args[2].c_str(), nullptr, 10) : 1;
        return Ok("", std::string(mib << 20, 'x'));
    }
    if (shape == "empty") return std::string();
    if (shape == "unterminated") return "SAORI/1.0 200 OK\r\nResult: end";
    if (shape == "nul-counted") return std::string("SAORI/1.0 200 OK\r\nResult: c\r\n\r\n") + '\0';
    if (shape == "garbage") return "HTTP/1.1 200 OK\r\n\r\n";
    if (shape == "null") *null = true;
    return std::string();
}

}  // namespace

PLUGIN_EXPORT BOOL load(Block h, long len) { return Load(h, len, "load"); }

#ifdef TEST_PLUGIN_LOADU
PLUGIN_EXPORT BOOL loadu(Block h, long len) { return Load(h, len, "loadu"); }
#endif

PLUGIN_EXPORT Block request(Block h, long *len) {
    const std::string text(static_cast<const char *>(h), *len > 0 ? static_cast<std::size_t>(*len) : 0);
    FreeBlock(h);
    bool null = false;
    const std::string reply = Answer(text, &null);
    if (null) {
        *len = 0;
        return nullptr;
    }
    Block block = NewBlock(reply.size());
    if (!reply.empty()) std::memcpy(block, reply.data(), reply.size());
    *len = static_cast<long>(reply.size());
    return block;
}

PLUGIN_EXPORT BOOL unload() {
    Log("unload");
    return 1;
}
