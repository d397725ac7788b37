#include "host/relay.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/error_reply.h"
#include "protocol/reply.h"
#include "protocol/relay_frames.h"
#include "protocol/spin_bounds.h"
#include "host/base_directory.h"
#include "host/block_view.h"
#include "host/process_mutex.h"
#include "platform/helper_process.h"

namespace host {
namespace {

using protocol::CrossesShared;
using protocol::FrameHeader;
using protocol::FrameKind;
using protocol::kLargestFrame;
using protocol::ReceiveFrameHeader;
using protocol::ReceiveVerdict;
using protocol::SendFrame;
using protocol::SendFrameHeader;
using protocol::SharedReplyArea;
using protocol::SharedRequestArea;
using protocol::SharedRoom;

// The copy's helper.  Made with new and never destroyed, so that a call at
// the process's exit finds it intact.
struct Relay {
    // One call at a time crosses the pipes.  A process forked during a
    // call has a free one, and its calls answer at once: the helper is
    // the parent's.
    ProcessMutex lock;
    platform::HelperLink link;
    platform::DWORD startedIn = 0;  // the process that started the helper
    unsigned processors = 1;  // that this process may run on, as when the helper started
    protocol::ByteString baseDirectory;       // of the latest load, for the console
};

Relay &TheRelay() {
    static Relay *relay = new Relay;
    return *relay;
}

std::atomic<bool> g_relaying{false};

// The console's name, as the script host makes it (script/environment.cpp).
// Written here with plain file I/O: the relay runs in every build of the
// channel, also over the inert script host of the tests, which has none.
const char kConsoleFile[] = "ruby_console.txt";

// The console is the helper's to write while the ghost runs; the relay's
// own lines are added to it, or (when no helper could run) make it anew.
void SayOnConsole(const protocol::ByteString &baseDirectory, const std::string &line, bool fresh) {
    const std::string path = std::string(baseDirectory.c_str()) + kConsoleFile;
    if (std::FILE *console = std::fopen(path.c_str(), fresh ? "w" : "a")) {
        std::fputs((line + "\n").c_str(), console);
        std::fclose(console);
    }
}

// Whether this thread's spin for a reply leaves the helper the processors
// it needs.  During a small relayed call three threads run: this one, the
// helper's caller, which spins for its module's answer, and the module's
// worker; on fewer than three processors this spin would take the
// worker's (a 64 B call took some 250 us instead of 15 on two).  During a
// large one the helper's caller blocks, and two suffice.  The large
// request's spin pays on any processor: its bytes cross through the shared
// memory wherever this thread runs, and a reply that finds this thread
// awake spares the helper the wake-up of a sleeping one (some 20 to 40 us
// of a relayed 1 MiB call).
bool RelaySpinPays(const Relay &relay, bool smallRequest) { return relay.processors > (smallRequest ? 2u : 1u); }

// About three times what a relayed 1 MiB request takes on a quiet machine.
constexpr unsigned kLargeRequestSpinMicroseconds = 1000;

bool InStartingProcess(const Relay &relay) { return relay.startedIn == platform::GetCurrentProcessId(); }

bool Send(Relay &relay, FrameKind kind, std::string_view bytes) {
    if (kind == FrameKind::Request && CrossesShared(relay.link, bytes.size())) {
        std::memcpy(SharedRequestArea(relay.link), bytes.data(), bytes.size());
        return SendFrameHeader(relay.link, FrameKind::SharedRequest, bytes.size());
    }
    return SendFrame(relay.link, kind, bytes.data(), bytes.size());
}

// A block for a reply of `length` bytes, with one NUL after them, outside
// the reply's length, as the module's own replies have it (hosts that read
// a reply as C text stop there); null when there is no memory.
platform::HGLOBAL NewReplyBlock(std::uint32_t length) {
    platform::HGLOBAL block = platform::GlobalAlloc(platform::kGmemFixed, std::size_t{length} + 1);
    if (block != nullptr) static_cast<char *>(block)[length] = '\0';
    return block;
}

// Reads and drops `size` bytes: a reply for which no block could be had.
bool Discard(Relay &relay, std::uint32_t size) {
    char room[1 << 14];
    while (size > 0) {
        const std::uint32_t piece = size < sizeof room ? size : static_cast<std::uint32_t>(sizeof room);
        if (!platform::ReceiveOverLink(relay.link, room, piece)) return false;
        size -= piece;
    }
    return true;
}

// The helper ended during a call, or broke the frames: it is ended for
// good, and the console says so.
void LoseHelper(Relay &relay, const char *call) {
    const std::string how = platform::EndHelper(relay.link, true, 0);
    g_relaying.store(false);
    SayOnConsole(relay.baseDirectory,
                 std::string("The helper process that ran this ghost ") + how + " during " + call +
                     "; the call failed, and the next load starts a new helper.",
                 false);
}

bool StartHelper(Relay &relay) {
    const std::string module = platform::ThisModuleFile();
    const std::string program = platform::ProgramBeside(module, kHelperProgram);
    if (module.empty() || !platform::IsFile(program)) {
        SayOnConsole(relay.baseDirectory,
                     "The ghost did not start: another ghost runs in this process's Ruby interpreter, "
                     "and one process can run one Ruby ghost at a time; the helper that runs a further "
                     "ghost in a process of its own was not found: looked for " +
                         (module.empty() ? std::string(kHelperProgram) + " beside this module" : program) + ".",
                     true);
        return false;
    }
    std::string error;
    if (!platform::StartHelper(program, module, relay.link, error)) {
        SayOnConsole(relay.baseDirectory, "The ghost did not start: " + error + ".", true);
        return false;
    }
    relay.startedIn = platform::GetCurrentProcessId();
    // Read once, as the worker reads it once a session, not on every call.
    relay.processors = platform::ProcessorsAvailable();
    g_relaying.store(true);
    return true;
}

}  // namespace

bool Relaying() { return g_relaying.load(); }

platform::BOOL RelayLoad(platform::HGLOBAL h, long len) {
    Relay &relay = TheRelay();
    platform::BOOL verdict = 0;
    try {
        std::lock_guard<std::mutex> turn(relay.lock.Get());
        if (relay.link.Running() && !InStartingProcess(relay)) {
            platform::GlobalFree(h);
            return 0;
        }
        relay.baseDirectory = WithTrailingSeparator(ViewBlock(h, len));
        if (!relay.link.Running() && !StartHelper(relay)) {
            platform::GlobalFree(h);
            return 0;
        }
        const bool sent = Send(relay, FrameKind::Load, ViewBlock(h, len));
        platform::GlobalFree(h);
        h = nullptr;
        if (!sent || !ReceiveVerdict(relay.link, verdict)) {
            LoseHelper(relay, "load");
            return 0;
        }
    } catch (...) {
        platform::GlobalFree(h);
        return 0;
    }
    return verdict;
}

platform::HGLOBAL RelayRequest(platform::HGLOBAL h, long *len) {
    Relay &relay = TheRelay();
    const std::string_view request = ViewBlock(h, *len);
    try {
        std::lock_guard<std::mutex> turn(relay.lock.Get());
        // A request too long for a frame (only a 64-bit `long` can name
        // one) does not reach the helper: it gets the error reply.
        if (relay.link.Running() && InStartingProcess(relay) && request.size() <= kLargestFrame) {
            const bool sent = Send(relay, FrameKind::Request, request);
            // As the worker's channel does for a ghost without a pause, a
            // spin for the reply before the blocking read.
            const bool small = request.size() <= protocol::kLargestSpunRequest;
            if (sent && RelaySpinPays(relay, small))
                platform::SpinForInput(relay.link,
                                       small ? protocol::kSpinMicroseconds : kLargeRequestSpinMicroseconds);
            FrameHeader header{};
            if (sent && ReceiveFrameHeader(relay.link, header)) {
                if (header.kind == FrameKind::NoBlock && header.length == 0) {
                    platform::GlobalFree(h);
                    *len = 0;
                    return nullptr;
                }
                if (header.kind == FrameKind::SharedReply && header.length <= SharedRoom(relay.link)) {
                    // The request's block is freed before the reply's is
                    // taken, so that the allocator can hand the same memory
                    // back.  Freed after it, the two large blocks leave so
                    // much free memory that the allocator gives it back to
                    // the system (glibc does), and every large reply then
                    // takes fresh pages, each a page fault: that was most of
                    // a relayed 1 MiB call's time on Linux.  (No error reply
                    // needs the request past this point.)
                    platform::GlobalFree(h);
                    platform::HGLOBAL reply = NewReplyBlock(header.length);
                    if (reply != nullptr)
                        std::memcpy(reply, SharedReplyArea(relay.link), header.length);
                    *len = reply != nullptr ? static_cast<long>(header.length) : 0;
                    return reply;
                }
                if (header.kind == FrameKind::Reply) {
                    platform::HGLOBAL reply = NewReplyBlock(header.length);
                    if (reply != nullptr ? header.length == 0 ||
                                               platform::ReceiveOverLink(relay.link, reply, header.length)
                                         : Discard(relay, header.length)) {
                        platform::GlobalFree(h);
                        *len = reply != nullptr ? static_cast<long>(header.length) : 0;
                        return reply;
                    }
                    platform::GlobalFree(reply);
                }
            }
            LoseHelper(relay, "a request");
        }
    } catch (...) {
    }
    protocol::Reply reply = protocol::Reply::Fixed(protocol::ErrorReplyFor(request));
    platform::GlobalFree(h);
    return reply.Release(len);
}

platform::BOOL RelayUnload() {
    Relay &relay = TheRelay();
    try {
        std::lock_guard<std::mutex> turn(relay.lock.Get());
        if (!relay.link.Running() || !InStartingProcess(relay)) return 0;
        platform::BOOL verdict = 0;
        if (!Send(relay, FrameKind::Unload, std::string_view()) || !ReceiveVerdict(relay.link, verdict)) {
            LoseHelper(relay, "unload");
            return 0;
        }
        if (verdict == 1) {
            // Its ghost ended: the helper ends too, on its own.
            platform::EndHelper(relay.link, false);
            g_relaying.store(false);
        }
        return verdict;
    } catch (...) {
        return 0;
    }
}

}  // namespace host
