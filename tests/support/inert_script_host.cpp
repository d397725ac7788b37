// A script host that does nothing: the worker's operations leave every
// result as the channel preset it.  Linked into the channel probe module,
// which exercises the entry points and the call channel without an
// interpreter (and so can run under ThreadSanitizer).
#include "script/script_host.h"

namespace script {

void NoteThreadStackBase(void *) {}
bool ForeignInterpreterRunning() { return false; }
void ReportForeignInterpreter(const ByteString &) {}
void SetUp(const char *) {}
unsigned PauseSetting(unsigned defaultMs) { return defaultMs; }
int Load(const ByteString &) { return 1; }
int Unload() { return 1; }
Reply Request(std::string_view) { return Reply::Fixed(kDefaultReply); }

}  // namespace script
