/*
 * Keeps the list of loaded plugins and carries calls to them. Open binds a library's exports, runs
 * its load and lists it under a new id; Request and Close look that id up, and Close and CloseAll
 * take the entry out before running its unload. Bytes go to a plugin in a block it frees, and a
 * reply comes back in a block freed here once copied. Each call into plugin code sits in its own
 * scope, so that the process-wide state is restored before anything else runs.
 */
#include "script/saori.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "script/worker_affinity.h"

namespace script::saori {
namespace {

// The plugin's three exports, called with the C calling convention.
using LoadFunction = platform::BOOL (*)(platform::HGLOBAL h, long len);
using RequestFunction = platform::HGLOBAL (*)(platform::HGLOBAL h, long *len);
using UnloadFunction = platform::BOOL (*)();

struct Plugin {
    long id;
    platform::SharedLibrary library;
    RequestFunction request;
    UnloadFunction unload;
};

// Worker-only, like everything the interpreter's calls reach.
std::vector<Plugin> g_plugins;
// Raised only when a load has succeeded: the first plugin gets 1, and if it is closed and opened
// again it gets 2, so an old id cannot reach a newer plugin.
long g_lastId = 0;

// A block of the platform's kind holding `bytes`, which the plugin frees;
// null when none could be had.
platform::HGLOBAL BlockOf(std::string_view bytes) {
    // One byte more than the text, for a closing NUL that the length given to the plugin leaves
    // out: a 5-byte request takes 6 bytes and is announced as 5. Fixed memory is addressed by its
    // handle directly, so it needs no locking.
    platform::HGLOBAL block = platform::GlobalAlloc(platform::kGmemFixed, bytes.size() + 1);
    if (block == nullptr) return nullptr;
    std::memcpy(block, bytes.data(), bytes.size());
    static_cast<char *>(block)[bytes.size()] = '\0';
    return block;
}

template <class Function>
Function Export(const platform::SharedLibrary &library, const char *name) {
    return reinterpret_cast<Function>(platform::SharedLibraryFunction(library, name));
}

// The pointer goes into the vector, so it holds only until a plugin is added or removed.
Plugin *Find(long id) {
    for (Plugin &plugin : g_plugins)
        if (plugin.id == id) return &plugin;
    return nullptr;
}

// The library must stay open until unload returns, since that code lies in it.
void Release(Plugin &plugin) {
    {
        platform::ProcessStateKept kept;
        plugin.unload();
    }
    platform::CloseSharedLibrary(&plugin.library);
}

}  // namespace

long Open(std::string_view path, platform::PathBytes bytes, std::string *why) {
    SHIORI_ON_WORKER();
    platform::SharedLibrary library;
    if (!platform::OpenSharedLibrary(path, bytes, &library, why)) return 0;
    for (const Plugin &plugin : g_plugins) {
        // The system's loader counts opens, so closing here gives back only the extra one, and
        // load is not called a second time.
        if (plugin.library.handle != library.handle) continue;
        // Named again, by this path or another: the same instance.
        platform::CloseSharedLibrary(&library);
        return plugin.id;
    }
    const auto load = Export<LoadFunction>(library, "load");
    const auto loadu = Export<LoadFunction>(library, "loadu");
    const auto request = Export<RequestFunction>(library, "request");
    const auto unload = Export<UnloadFunction>(library, "unload");
    // Names the first export lacking; either load or loadu is enough.
    const char *missing = load == nullptr && loadu == nullptr ? "load"
                          : request == nullptr                ? "request"
                          : unload == nullptr                 ? "unload"
                                                              : nullptr;
    if (missing != nullptr) {
        *why = std::string("it does not export ") + missing + ", so it is no SAORI library";
        platform::CloseSharedLibrary(&library);
        return 0;
    }
    const std::string &folder = loadu != nullptr ? library.folderUtf8 : library.folder;
    platform::HGLOBAL block = BlockOf(folder);
    if (block == nullptr) {
        *why = "no memory for its load's block";
        platform::CloseSharedLibrary(&library);
        return 0;
    }
    platform::BOOL loaded;
    {
        platform::ProcessStateKept kept;
        loaded = (loadu != nullptr ? loadu : load)(block, static_cast<long>(folder.size()));
    }
    // A plugin that refused its load is closed without its unload being called, and never enters
    // the list.
    if (!loaded) {
        *why = std::string(loadu != nullptr ? "its loadu" : "its load") + " answered 0";
        platform::CloseSharedLibrary(&library);
        return 0;
    }
    g_plugins.push_back(Plugin{++g_lastId, library, request, unload});
    return g_lastId;
}

bool Request(long id, std::string_view request, std::string *reply, std::string *why) {
    SHIORI_ON_WORKER();
    Plugin *plugin = Find(id);
    if (plugin == nullptr) {
        *why = "it is not loaded (any more)";
        return false;
    }
    platform::HGLOBAL block = BlockOf(request);
    if (block == nullptr) {
        *why = "no memory for the request's block";
        return false;
    }
    // Goes in as the request's length and comes back as the reply's.
    long length = static_cast<long>(request.size());
    platform::HGLOBAL answer;
    {
        platform::ProcessStateKept kept;
        answer = plugin->request(block, &length);
    }
    if (answer == nullptr) {
        *why = "its request answered no reply block";
        return false;
    }
    // A length of zero or less gives an empty reply, which still counts as answered.
    reply->assign(static_cast<const char *>(answer), length > 0 ? static_cast<std::size_t>(length) : 0);
    platform::GlobalFree(answer);
    return true;
}

bool Close(long id) {
    SHIORI_ON_WORKER();
    for (auto it = g_plugins.begin(); it != g_plugins.end(); ++it) {
        if (it->id != id) continue;
        // Copied first, because erase invalidates the iterator.
        Plugin plugin = *it;
        g_plugins.erase(it);
        Release(plugin);
        return true;
    }
    return false;
}

void CloseAll() {
    SHIORI_ON_WORKER();
    while (!g_plugins.empty()) {
        Plugin plugin = g_plugins.back();
        g_plugins.pop_back();
        Release(plugin);
    }
}

std::size_t LoadedCount() { return g_plugins.size(); }

}  // namespace script::saori
