// A script host that does nothing: the worker's operations leave every
// result as the channel preset it, so the probe's callers see the presets
// themselves.  Linked into the channel probe module,
// which exercises the entry points and the call channel without an
// interpreter (and so can run under ThreadSanitizer).
#include "script/script_host.h"

namespace script {

void NoteThreadStackBase(void *) {}
bool ForeignInterpreterRunning() { return false; }
void ReportForeignInterpreter(const ByteString &) {}
void SetUp(const char *) {}
std::optional<int> Load(const ByteString &) { return std::nullopt; }
std::optional<int> Unload() { return std::nullopt; }
std::optional<Reply> Request(std::string_view) { return std::nullopt; }

}  // namespace script
