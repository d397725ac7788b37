// The caller's side of the channel.  Each runs on the host's calling thread
// and returns only once the worker has signalled, or at once when there is
// no worker to ask.
#pragma once

#include <string_view>

#include "protocol/byte_string.h"
#include "protocol/reply.h"
#include "worker/channel.h"

namespace worker {

// Starts a worker and runs INITIALIZE with the base directory.  False at
// once, touching nothing, when a worker already exists; false too when the
// worker thread could not be started.
bool StartRubyThread(const protocol::ByteString &baseDirectory);

// The script's load verdict; 0 when there is no worker.
int PostOnLoad(const protocol::ByteString &baseDirectory);

// The script's unload verdict; 0 when there is no worker.
int PostOnUnload();

// The script's reply to the request's bytes; the error reply when there is
// no worker.  The bytes need only live until it returns.  The script's
// answer goes into `area` when it fits there.
protocol::Reply PostRequest(std::string_view request, protocol::ReplyArea area = {}) noexcept;

// Ends the worker's loop and discards the worker object.  Always true.
bool FinishRubyThread();

// Posts one message to the worker and waits for its signal, then clears the
// event.  False, without waiting, when there is no worker or the post
// failed: then no signal will come.
// `maySpin` false keeps both sides from spinning for this call (a large
// request); otherwise they spin when the pause is 0 and the two threads
// can run at once (see worker/spin_wait.h).  Under the call lock.
bool CallAndWait(platform::UINT kind, platform::WPARAM wParam, platform::LPARAM lParam,
                 bool maySpin = true);

template <class Parameters>
bool CallAndWait(const MessageKind<Parameters> &kind, const Parameters &parameters,
                 bool maySpin = true) {
    return CallAndWait(kind.number, parameters.wParam(), parameters.lParam(), maySpin);
}

}  // namespace worker
