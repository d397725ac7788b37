// Copies of the module in one process.  Hosts that give every ghost its own
// copy of the module file load the next ghost's copy after unloading the
// first; the copies share one interpreter, which only the copy that started
// it (the runner) can drive, from its worker.  The copies agree through the
// process-wide record and lock of the platform layer: the record names the
// runner and the copy whose ghost runs now (the owner).  A copy's first
// start of the interpreter happens under the lock, so that two copies
// never start two.  A later copy hands its calls to the runner, as long as
// no other copy's ghost runs there; the owner's calls go on as usual, and
// once its ghost ends any copy may start the next.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "protocol/reply.h"

namespace host {

// The three calls among the copies: each is served here (host/this_copy.h),
// handed to the runner, or (when another copy's ghost runs in the runner)
// answered at once as without a worker.  A load while another copy's
// ghost runs is declined at once, and the ghost's console says why.  The
// host's block is released either way.
platform::BOOL LoadAmongCopies(platform::HGLOBAL h, long len);
platform::HGLOBAL RequestAmongCopies(platform::HGLOBAL h, long *len);
platform::BOOL UnloadAmongCopies();

// A request whose bytes stay the caller's, with an area for the reply's:
// where this copy serves it, the reply's bytes go into the area when they
// fit and the area's address is answered; otherwise, and on every other
// path, a new reply block.
platform::HGLOBAL RequestInPlaceAmongCopies(std::string_view request, protocol::ReplyArea area, long *len);

}  // namespace host
