// A script host that does nothing: the worker's operations leave every
// result as the channel preset it, so the probe's callers see the presets
// themselves.  Linked into the channel probe module,
// which exercises the entry points and the call channel without an
// interpreter (and so can run under ThreadSanitizer).
#include "script/idle_wait.h"
#include "script/pause_setting.h"
#include "script/script_host.h"
#include "script/sessions.h"
#include "script/worker_affinity.h"

namespace script {

void NoteThreadStackBase(void *) {}
bool ForeignInterpreterRunning() { return false; }
void ReportForeignInterpreter(const protocol::ByteString &) {}
void SetUp(const char *) {}
unsigned PauseSetting(unsigned defaultMs) { return defaultMs; }
bool SessionEndedByRaise() { return false; }
std::optional<int> Load(const protocol::ByteString &) { return std::nullopt; }
std::optional<int> Unload() { return std::nullopt; }
std::optional<protocol::Reply> Request(std::string_view, protocol::ReplyArea) { return std::nullopt; }

void WaitForMessage(platform::MSG *msg, void (*beforeWait)(void *), void *context,
                    MessageFilter isCall) {
    if (beforeWait != nullptr) beforeWait(context);
    do {
        platform::GetMessageA(msg, nullptr, 0, 0);
    } while (!isCall(*msg));
}
bool TakeWaitingMessage(platform::MSG *msg, MessageFilter isCall) {
    while (platform::PeekMessageA(msg, nullptr, 0, 0, platform::kPmRemove) != 0)
        if (isCall(*msg)) return true;
    return false;
}
void NoteWorkerThread() {}
void CheckOnWorker(const char *) {}
void EndSession() {}
void FinishAtProcessExit(platform::DWORD, platform::DWORD) {}
bool InterpreterStartedHere() { return false; }

}  // namespace script
