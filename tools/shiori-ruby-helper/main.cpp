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

#include "module_client/module_client.h"
#include "platform/helper_process.h"
#include "protocol/relay_frames.h"
#include "protocol/spin_bounds.h"

namespace {

using protocol::FrameHeader;
using protocol::FrameKind;

class Server {
public:
    Server(const platform::HelperLink &link, module_client::Module &module)
        : link_(link),
          calls_(module.entry_points()),
          inPlace_(reinterpret_cast<protocol::RequestInPlaceFn>(module.Find(protocol::kRequestInPlaceExport))),
          replyArea_(protocol::SharedReplyArea(link)),
          replyRoom_(protocol::SharedRoom(link)) {}

    // Serves until the ghost is unloaded (true) or the pipe ends or breaks
    // (false).
    bool Serve() {
        for (;;) {
            // A host that calls again at once finds this side awake: a
            // short spin after every small call, before the blocking read:
            // as long, and for calls as small, as the module's own channel.
            if (spin_) platform::SpinForInput(link_, protocol::kSpinMicroseconds);
            FrameHeader header{};
            if (!protocol::ReceiveFrameHeader(link_, header) || header.length > protocol::kLargestFrame) return false;
            spin_ = spinningPays_ && header.length <= protocol::kLargestSpunRequest;
            if (header.kind == FrameKind::SharedRequest) {
                if (header.length > protocol::SharedRoom(link_)) return false;
                if (!Request(std::string_view(protocol::SharedRequestArea(link_), header.length))) return false;
                continue;
            }
            buffer_.resize(header.length);
            if (header.length > 0 && !platform::ReceiveOverLink(link_, &buffer_[0], header.length)) return false;
            switch (header.kind) {
                case FrameKind::Load:
                    if (!protocol::SendVerdict(
                            link_, calls_.load(module_client::NewBlock(buffer_), static_cast<long>(buffer_.size()))))
                        return false;
                    break;
                case FrameKind::Request:
                    if (!Request(buffer_)) return false;
                    break;
                case FrameKind::Unload: {
                    const int verdict = calls_.unload();
                    if (!protocol::SendVerdict(link_, verdict)) return false;
                    if (verdict == 1) return true;
                    break;
                }
                default:
                    return false;
            }
        }
    }

private:
    // The module reads the request where it lies and, when it can, writes
    // the reply straight into the shared memory; a module without that
    // request gets the request in a block of its own, as from any host.
    bool Request(std::string_view request) {
        long length = static_cast<long>(request.size());
        shiori_block reply = inPlace_ != nullptr
                                 ? inPlace_(request.data(), &length, replyArea_, static_cast<long>(replyRoom_))
                                 : calls_.request(module_client::NewBlock(request), &length);
        const std::size_t size = static_cast<std::size_t>(length);
        if (reply != nullptr && reply == replyArea_)
            return protocol::SendFrameHeader(link_, FrameKind::SharedReply, size);
        bool sent;
        if (reply == nullptr || length < 0 || static_cast<unsigned long>(length) > protocol::kLargestFrame) {
            sent = protocol::SendFrameHeader(link_, FrameKind::NoBlock, 0);
        } else if (protocol::CrossesShared(link_, size)) {
            std::memcpy(replyArea_, reply, size);
            sent = protocol::SendFrameHeader(link_, FrameKind::SharedReply, size);
        } else {
            sent = protocol::SendFrame(link_, FrameKind::Reply, reply, size);
        }
        module_client::FreeBlock(reply);
        return sent;
    }

    const platform::HelperLink &link_;
    const module_client::EntryPoints &calls_;
    const protocol::RequestInPlaceFn inPlace_;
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
