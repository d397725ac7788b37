// Signals in the Windows build: there are none of the POSIX kind for the
// host to keep, so the interpreter's start changes nothing that needs
// restoring, and nothing is done.
#include "script/signals.h"

namespace script::signals {

void SaveHostDispositions() {}

void KeepStartMask() {}

void RestoreHostDispositions() {}

void SettleAfterStart() {}

void KeepChildHandler() {}

void NoteSessionBegins() {}

void UndoSessionSignals() {}

void BlockAllOnThisThread() {}

}  // namespace script::signals
