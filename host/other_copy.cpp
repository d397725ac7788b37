#include "host/other_copy.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "protocol/error_reply.h"
#include "host/block_view.h"
#include "host/relay.h"
#include "host/this_copy.h"
#include "include/shiori_module.h"
#include "script/script_host.h"
#include "script/sessions.h"
#include "worker/ruby_thread.h"

namespace host {

namespace {

// What a copy offers the others: its own serving of the calls, and whether
// a session runs on its worker.  The layout's version is in the record's
// name (SHIORI_COPIES_LAYOUT); the size guards it once more: a table of
// another size is a copy of another build, whose entries are never called
// (Callable).
struct CopyEntryPoints {
    std::uint32_t size;
    int (*sessionRunning)();
    shiori_load_fn load;
    shiori_request_fn request;
    shiori_unload_fn unload;
};

int SessionRunsHere() { return worker::SessionRunning() ? 1 : 0; }

// Lives as long as the process: the module is never unmapped.
const CopyEntryPoints g_thisCopy{sizeof(CopyEntryPoints), SessionRunsHere, LoadHere, RequestHere,
                                 UnloadHere};

// The process-wide record; changed under the process-wide lock only.
struct Copies {
    // The copy that started the process's interpreter; null before.
    std::atomic<const CopyEntryPoints *> runner;
    // The copy whose ghost runs in the interpreter now; null when none.
    std::atomic<const CopyEntryPoints *> owner;
};
static_assert(sizeof(Copies) <= platform::kProcessRecordBytes, "the record's room");

Copies *Record() { return static_cast<Copies *>(platform::ProcessRecord()); }

// The table of a copy whose entries this copy may call: one of its own
// layout, told by its size.
bool Callable(const CopyEntryPoints *copy) { return copy != nullptr && copy->size == sizeof(CopyEntryPoints); }

// This copy's ghost runs in the runner's worker.  Changed under the lock.
std::atomic<bool> g_handedOver{false};

struct ProcessLock {
    ProcessLock() { platform::LockProcessRecord(); }
    ~ProcessLock() { platform::UnlockProcessRecord(); }
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;
};

// The runner's worker serves another copy's ghost.
bool OursServesAnother(const Copies &copies) {
    const CopyEntryPoints *owner = copies.owner.load();
    return copies.runner.load() == &g_thisCopy && owner != nullptr && owner != &g_thisCopy;
}

}  // namespace

platform::BOOL LoadAmongCopies(platform::HGLOBAL h, long len) {
    if (host::Relaying()) return host::RelayLoad(h, len);
    Copies *copies = Record();
    if (copies == nullptr) return LoadHere(h, len);
    ProcessLock lock;
    const CopyEntryPoints *owner = copies->owner.load();
    const CopyEntryPoints *runner = copies->runner.load();
    // Another copy's ghost runs in the interpreter, or the interpreter is
    // another build's, whose worker this copy cannot ask (unless a session
    // of this copy's own runs, which stays here): this ghost runs in a
    // helper process of its own.
    if ((owner != nullptr && owner != &g_thisCopy) ||
        (runner != nullptr && runner != &g_thisCopy && !Callable(runner) && !SessionRunsHere())) {
        platform::UnlockProcessRecord();
        platform::BOOL verdict = host::RelayLoad(h, len);
        platform::LockProcessRecord();
        return verdict;
    }
    if (runner == nullptr) {
        // The first start: under the lock, so that a copy that loads
        // meanwhile waits for it and then finds the runner.
        platform::BOOL verdict = LoadHere(h, len);
        if (script::InterpreterStartedHere()) {
            copies->runner.store(&g_thisCopy);
            copies->owner.store(SessionRunsHere() ? &g_thisCopy : nullptr);
        }
        return verdict;
    }
    if (runner == &g_thisCopy) {
        copies->owner.store(&g_thisCopy);
        platform::UnlockProcessRecord();
        platform::BOOL verdict = LoadHere(h, len);
        platform::LockProcessRecord();
        copies->owner.store(SessionRunsHere() ? &g_thisCopy : nullptr);
        return verdict;
    }
    // The interpreter runs in another copy's worker.  A session of this
    // copy's own that started none (no interpreter could be had) stays here.
    if (SessionRunsHere()) return LoadHere(h, len);
    copies->owner.store(&g_thisCopy);
    g_handedOver.store(true);
    platform::UnlockProcessRecord();
    platform::BOOL verdict = runner->load(h, len);
    platform::LockProcessRecord();
    if (!runner->sessionRunning()) {
        copies->owner.store(nullptr);
        g_handedOver.store(false);
    }
    return verdict;
}

namespace {

// Whether this copy's own worker serves its requests now.
bool ServedHere() {
    if (host::Relaying()) return false;
    const Copies *copies = Record();
    return copies == nullptr || (!g_handedOver.load() && !OursServesAnother(*copies));
}

}  // namespace

platform::HGLOBAL RequestAmongCopies(platform::HGLOBAL h, long *len) {
    if (host::Relaying()) return host::RelayRequest(h, len);
    if (ServedHere()) return RequestHere(h, len);
    Copies *copies = Record();
    if (g_handedOver.load()) {
        if (copies->owner.load() == &g_thisCopy) return copies->runner.load()->request(h, len);
    }
    // No ghost of this copy's runs: answered as without a worker.
    const std::string_view text = ViewBlock(h, len != nullptr ? *len : 0);
    protocol::Reply reply = protocol::Reply::Fixed(protocol::ErrorReplyFor(text));
    platform::GlobalFree(h);
    return reply.Release(len);
}

platform::HGLOBAL RequestInPlaceAmongCopies(std::string_view request, protocol::ReplyArea area, long *len) {
    if (ServedHere()) return RequestHere(request, area, len);
    // Elsewhere the request travels as the host's would, in a block.
    platform::HGLOBAL block = platform::GlobalAlloc(platform::kGmemFixed, request.size());
    if (block == nullptr) {
        protocol::Reply reply = protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
        return reply.Release(len);
    }
    if (!request.empty()) std::memcpy(block, request.data(), request.size());
    return RequestAmongCopies(block, len);
}

platform::BOOL UnloadAmongCopies() {
    if (host::Relaying()) return host::RelayUnload();
    Copies *copies = Record();
    if (copies == nullptr) return UnloadHere();
    if (g_handedOver.load()) {
        if (copies->owner.load() != &g_thisCopy) return 0;
        const CopyEntryPoints *runner = copies->runner.load();
        platform::BOOL verdict = runner->unload();
        ProcessLock lock;
        if (!runner->sessionRunning()) {
            copies->owner.store(nullptr);
            g_handedOver.store(false);
        }
        return verdict;
    }
    if (OursServesAnother(*copies)) return 0;
    platform::BOOL verdict = UnloadHere();
    if (copies->runner.load() == &g_thisCopy) {
        ProcessLock lock;
        copies->owner.store(SessionRunsHere() ? &g_thisCopy : nullptr);
    }
    return verdict;
}

}  // namespace host
