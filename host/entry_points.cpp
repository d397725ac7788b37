// The module's boundary: load, request and unload.  Each copies what the host
// hands over, gives the host's block back, and forwards the call to the
// worker, blocking until it answers.  No C++ exception crosses this boundary.
#include <cstring>
#include <new>

#include "include/shiori_module.h"
#include "host/base_directory.h"
#include "platform/platform.h"
#include "script/script_host.h"
#include "worker/handshakes.h"
#include "worker/channel.h"

ByteString g_baseDirectory;

namespace {

// Module attach: the channel's message kinds and event exist before any
// entry point can be called.  Detach only releases g_baseDirectory, through
// its own destructor.
struct ModuleAttach {
    ModuleAttach() { AttachChannel(); }
} g_moduleAttach;

// The host's block as bytes.  A null block or a negative length counts as no
// bytes rather than as an address to read.
ByteString CopyBlock(HGLOBAL block, long len) {
    if (block == nullptr || len <= 0) return ByteString();
    return ByteString(static_cast<const char *>(block), static_cast<std::size_t>(len));
}

// A new block holding exactly the reply's bytes, or null when none can be had.
HGLOBAL ReplyBlock(const ByteString &reply, long *len) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, reply.size());
    if (block == nullptr) {
        *len = 0;
        return nullptr;
    }
    std::memcpy(block, reply.data(), reply.size());
    *len = static_cast<long>(reply.size());
    return block;
}

}  // namespace

extern "C" {

MODULE_EXPORT BOOL load(HGLOBAL h, long len) {
    try {
        ByteString directory = CopyBlock(h, len);
        GlobalFree(h);
        h = nullptr;
        g_baseDirectory.swap(directory);
        // An interpreter this module did not start cannot be driven from
        // the worker: say why in the ghost's console and decline at once.
        if (g_rubyThread == nullptr && script::ForeignInterpreterRunning()) {
            script::ReportForeignInterpreter(g_baseDirectory);
            return 0;
        }
        StartRubyThread(g_baseDirectory);
        return PostOnLoad(g_baseDirectory);
    } catch (...) {
        GlobalFree(h);
        return 0;
    }
}

MODULE_EXPORT HGLOBAL request(HGLOBAL h, long *len) {
    if (len == nullptr) {
        GlobalFree(h);
        return nullptr;
    }
    ByteString reply;
    try {
        ByteString text = CopyBlock(h, *len);
        GlobalFree(h);
        h = nullptr;
        reply = PostRequest(text);
    } catch (...) {
        GlobalFree(h);
        try {
            reply = kErrorReply;
        } catch (...) {
            *len = 0;
            return nullptr;
        }
    }
    return ReplyBlock(reply, len);
}

MODULE_EXPORT BOOL unload(void) {
    try {
        int verdict = PostOnUnload();
        if (verdict == 1) FinishRubyThread();
        return verdict;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
