// This copy of the module's own serving of the three calls: on its own
// worker, under its own call lock, with no regard to other copies
// (host/other_copy.h decides which copy serves a call).
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "protocol/reply.h"

namespace host {

// Each takes what the host hands over, gives the host's block back, and
// forwards the call to the worker, blocking until it answers.
platform::BOOL LoadHere(platform::HGLOBAL h, long len);
platform::HGLOBAL RequestHere(platform::HGLOBAL h, long *len);
platform::BOOL UnloadHere();

// A request whose bytes stay the caller's, with an area for the reply's:
// the reply's bytes go into the area when they fit and the area's address
// is answered; otherwise a new reply block.
platform::HGLOBAL RequestHere(std::string_view request, protocol::ReplyArea area, long *len);

}  // namespace host
