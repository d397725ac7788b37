// shiori-ruby-helper: the process of a ghost that runs beside another ghost
// of the same host.  The module starts it (host/relay.cpp) with the module
// file as its argument; it loads its own copy of that module, so its own
// interpreter, and serves the calls that arrive over its pipe, answering
// each over the other, byte for byte.  It ends once its ghost is unloaded
// or its pipe closes, and with the process that started it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "host/relay_frames.h"
#include "module_client/module_client.h"
#include "platform/helper_process.h"

namespace {

using host::FrameHeader;
using host::FrameKind;

// The spin of the module's own channel: as long, and for calls as small.
constexpr unsigned kSpinMicroseconds = 100;
constexpr std::size_t kLargestSpunCall = 64u << 10;

class Server {
public:
    Server(const platform::HelperLink &link, module_client::Module &module)
        : link_(link),
          calls_(module.entry_points()),
          inPlace_(reinterpret_cast<host::RequestInPlaceFn>(module.Find(host::kRequestInPlaceExport))),
          replyArea_(link.shared != nullptr ? link.shared + host::SharedHalf(link.sharedBytes) : nullptr),
          replyRoom_(link.shared != nullptr ? host::SharedHalf(link.sharedBytes) : 0) {}

    // Serves until the ghost is unloaded (true) or the pipe ends or breaks
    // (false).
    bool Serve() {
        for (;;) {
            // A host that calls again at once finds this side awake: a
            // short spin after every small call, before the blocking read.
            if (spin_) platform::SpinForInput(link_, kSpinMicroseconds);
            FrameHeader header{};
            if (!ReceiveHeader(header) || header.length > host::kLargestFrame) return false;
            spin_ = spinningPays_ && header.length <= kLargestSpunCall;
            if (header.kind == FrameKind::SharedRequest) {
                if (header.length > host::SharedHalf(link_.sharedBytes)) return false;
                if (!Request(std::string_view(link_.shared, header.length))) return false;
                continue;
            }
            buffer_.resize(header.length);
            if (header.length > 0 && !platform::ReceiveOverLink(link_, &buffer_[0], header.length)) return false;
            switch (header.kind) {
                case FrameKind::Load:
                    if (!SendVerdict(calls_.load(module_client::NewBlock(buffer_), static_cast<long>(buffer_.size()))))
                        return false;
                    break;
                case FrameKind::Request:
                    if (!Request(buffer_)) return false;
                    break;
                case FrameKind::Unload: {
                    const int verdict = calls_.unload();
                    if (!SendVerdict(verdict)) return false;
                    if (verdict == 1) return true;
                    break;
                }
                default:
                    return false;
            }
        }
    }

private:
    bool ReceiveHeader(FrameHeader &header) {
        unsigned char bytes[host::kFrameHeaderBytes];
        if (!platform::ReceiveOverLink(link_, bytes, sizeof bytes)) return false;
        header = host::ReadFrameHeader(bytes);
        return true;
    }

    bool SendHeader(FrameKind kind, std::size_t length) {
        unsigned char bytes[host::kFrameHeaderBytes];
        host::WriteFrameHeader({kind, static_cast<std::uint32_t>(length)}, bytes);
        return platform::SendOverLink(link_, bytes, sizeof bytes);
    }

    bool SendVerdict(int verdict) {
        const unsigned char value = verdict == 1 ? 1 : 0;
        return SendHeader(FrameKind::Verdict, 1) && platform::SendOverLink(link_, &value, 1);
    }

    // The module reads the request where it lies and, when it can, writes
    // the reply straight into the shared memory; a module without that
    // request gets the request in a block of its own, as from any host.
    bool Request(std::string_view request) {
        long length = static_cast<long>(request.size());
        shiori_block reply = inPlace_ != nullptr
                                 ? inPlace_(request.data(), &length, replyArea_, static_cast<long>(replyRoom_))
                                 : calls_.request(module_client::NewBlock(request), &length);
        const std::size_t size = static_cast<std::size_t>(length);
        if (reply != nullptr && reply == replyArea_) return SendHeader(FrameKind::SharedReply, size);
        bool sent;
        if (reply == nullptr || length < 0 || static_cast<unsigned long>(length) > host::kLargestFrame) {
            sent = SendHeader(FrameKind::NoBlock, 0);
        } else if (size > host::kSmallestShared && size <= replyRoom_) {
            std::memcpy(replyArea_, reply, size);
            sent = SendHeader(FrameKind::SharedReply, size);
        } else {
            sent = SendHeader(FrameKind::Reply, static_cast<std::size_t>(length)) &&
                   (length == 0 || platform::SendOverLink(link_, reply, static_cast<std::size_t>(length)));
        }
        module_client::FreeBlock(reply);
        return sent;
    }

    const platform::HelperLink &link_;
    const module_client::EntryPoints &calls_;
    const host::RequestInPlaceFn inPlace_;
    char *const replyArea_;  // the second half of the shared memory
    const std::size_t replyRoom_;
    std::string buffer_;
    const bool spinningPays_ = std::thread::hardware_concurrency() > 1;
    bool spin_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    platform::HelperLink link;
    if (argc < 2 || !platform::AttachToStarter(argc, argv, 2, link)) {
        std::fputs("shiori-ruby-helper: runs a ghost for the SHIORI module that starts it; not to be run by hand\n",
                   stderr);
        return 2;
    }
    std::string error;
    std::unique_ptr<module_client::Module> module = module_client::Module::Open(argv[1], error);
    if (!module) {
        std::fprintf(stderr, "shiori-ruby-helper: %s\n", error.c_str());
        return 3;
    }
    try {
        Server(link, *module).Serve();
    } catch (...) {
        return 4;  // no memory for a block: the starter sees the pipe end
    }
    return 0;
}
