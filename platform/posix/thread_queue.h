// Per-thread message queues, shared between thread start and messaging.
#pragma once

#include "platform/platform.h"

namespace platform {

// Creates a queue under a fresh thread identifier, before the thread exists,
// so that posts made right after the start are kept.
DWORD NewThreadQueue();
// Removes a queue whose thread never started.
void DropThreadQueue(DWORD id);
// Called on the new thread: it takes the identifier and queue made for it.
void AdoptThreadQueue(DWORD id);
// Called as a thread ends: later posts to it fail.
void ReleaseThreadQueue();

}  // namespace platform
