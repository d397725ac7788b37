// The kinds of message that the worker thread takes from its queue, in one
// place: the calls it serves in a session, each with what its messages
// carry, and the numbers private to the worker's queue.  Shared by the
// worker, which posts and serves the calls, and the script host, whose wait
// between calls takes the private ones; below both.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "protocol/byte_string.h"
#include "protocol/reply.h"

namespace protocol {

// What one kind of message carries: the addresses of the caller's variables,
// typed at both ends of the post.  The poster builds it from typed pointers
// and the worker reads it back as the same types; only this struct knows
// that they travel as the message's two parameters.
template <class First, class Second>
struct MessageParameters {
    First *first = nullptr;
    Second *second = nullptr;

    platform::WPARAM wParam() const { return reinterpret_cast<platform::WPARAM>(first); }
    platform::LPARAM lParam() const { return reinterpret_cast<platform::LPARAM>(second); }
    static MessageParameters Of(const platform::MSG &msg) {
        return {reinterpret_cast<First *>(msg.wParam), reinterpret_cast<Second *>(msg.lParam)};
    }
};

// Nothing: the parameter a kind leaves at 0.
struct NoParameter {};

// A request's bytes, which stay the caller's, and where its reply's bytes
// may go instead of a new block (nowhere, for the host's own calls).
struct RequestCall {
    std::string_view bytes;
    ReplyArea area;
};

// Every call the worker serves in a session: X(kind, registered name, what
// wParam points to, what lParam points to), the types named as in this
// namespace.  Each is a message number registered by its name at module
// attach (worker/channel.h: g_msg<kind>), whose messages carry
// <kind>Parameters, and which the worker serves with its handler
// Serve<kind> (worker/ruby_thread.cpp).
#define SHIORI_MESSAGE_KINDS(X)                                                    \
    /* The base directory of the session being set up. */                         \
    X(Initialize, "WM_KIVRUBYTHREAD_INITIALIZE", const ByteString, NoParameter)    \
    /* The end of the session: the worker signals at once and leaves its loop. */ \
    X(Finish, "WM_KIVRUBYTHREAD_FINISH", NoParameter, NoParameter)                 \
    /* The base directory, and the caller's verdict. */                           \
    X(OnLoad, "WM_KIVRUBYTHREAD_ONLOAD", const ByteString, int)                    \
    /* The caller's verdict. */                                                   \
    X(OnUnload, "WM_KIVRUBYTHREAD_ONUNLOAD", NoParameter, int)                     \
    /* The request, and the caller's reply. */                                    \
    X(Request, "WM_KIVRUBYTHREAD_REQUEST", const RequestCall, Reply)

#define SHIORI_MESSAGE_PARAMETERS(kind, registeredName, First, Second) \
    using kind##Parameters = MessageParameters<First, Second>;
SHIORI_MESSAGE_KINDS(SHIORI_MESSAGE_PARAMETERS)
#undef SHIORI_MESSAGE_PARAMETERS

// The messages private to the worker thread, outside the registered range:
// X(kind), numbered kMsg<kind> from kWmApp + 1 on in this order.
#define SHIORI_PRIVATE_MESSAGES(X)                                           \
    /* A RubyThread (wParam) for the parked worker thread to serve next. */ \
    X(AdoptRubyThread)                                                       \
    /* A wake-up of the interpreter's: the worker's wait returns to the     \
       interpreter, which takes whatever interrupt it has for the worker;   \
       it never reaches the worker's loop. */                               \
    X(Wake)                                                                  \
    /* The end of the process; wParam is the event to set when done. */     \
    X(ProcessExit)

enum PrivateMessage : platform::UINT {
    kMsgPrivateBase = platform::kWmApp,
#define SHIORI_PRIVATE_MESSAGE_NUMBER(kind) kMsg##kind,
    SHIORI_PRIVATE_MESSAGES(SHIORI_PRIVATE_MESSAGE_NUMBER)
#undef SHIORI_PRIVATE_MESSAGE_NUMBER
};

}  // namespace protocol
