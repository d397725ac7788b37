// Copies of the module in one process.  Hosts that give every ghost its own
// copy of the module file load the next ghost's copy after unloading the
// first; the copies share one interpreter, which only the copy that started
// it can drive, from its worker.  The copy that starts the interpreter
// publishes its entry points process-wide; a later copy that finds the
// interpreter hands its calls to them, as long as no other ghost runs there.
#pragma once

#include "platform/platform.h"

// Called after a load of this copy: publishes this copy once it has
// started the process's interpreter.
void PublishThisCopy();

// Each serves the call through the copy that runs the interpreter, and then
// answers true with the call's result in *result.  False when this copy
// serves the call itself: it runs the interpreter, there is none yet, or
// the one running was not started by any copy of this module.  A load
// while another ghost runs there is refused (0, and the ghost's console
// says why); the host's block is released either way.
bool LoadThroughOtherCopy(platform::HGLOBAL h, long len, platform::BOOL *result);
bool RequestThroughOtherCopy(platform::HGLOBAL h, long *len, platform::HGLOBAL *result);
bool UnloadThroughOtherCopy(platform::BOOL *result);
