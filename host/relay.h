// A copy's ghost that runs in a helper process of its own.  One process can
// run one Ruby interpreter, whose top level every ghost in it would share;
// so while another copy's ghost runs in this process, a copy's `load`
// starts a helper (a program shipped beside the module) that loads its own
// copy of this module file, and every call of the copy crosses to it over
// the helper's pipes as it is.  The helper's module makes the pauses; the
// relay adds none.  The helper ends when its ghost is unloaded, when its
// pipe closes, and when this process ends.
#pragma once

#include "platform/platform.h"

namespace host {

// The helper that the copy's ghost runs in, its pipes and the host's
// memory blocks; the program's name beside the module, without the
// platform's suffix of programs.
inline constexpr char kHelperProgram[] = "shiori-ruby-helper";

// This copy's ghost runs in a helper now (also in a process forked from
// the one that started it, where the calls answer at once).
bool Relaying();

// The three calls through the helper; each releases the host's block.
// `load` starts the helper first when none runs, and answers 0 with the
// reason on the ghost's console when it cannot be started.  A helper that
// ends during a call fails that call (the error reply, or 0) with a line
// on the console; the copy's next `load` starts a new one.
platform::BOOL RelayLoad(platform::HGLOBAL h, long len);
platform::HGLOBAL RelayRequest(platform::HGLOBAL h, long *len);
platform::BOOL RelayUnload();

}  // namespace host
