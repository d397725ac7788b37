// What the worker and the entry points ask of the Ruby script host.  Nothing
// outside script/ touches the interpreter; these are the only doors.
#pragma once

#include <optional>
#include <string_view>

#include "protocol/byte_string.h"
#include "protocol/reply.h"

namespace script {

// Called once in the worker thread's top frame: the interpreter's
// conservative stack scan starts from there.
void NoteThreadStackBase(void *base);

// True when the process runs a Ruby interpreter that this module did not
// start.  Safe on any thread: it only reads whether one exists.
bool ForeignInterpreterRunning();

// Writes the one-line reason why the ghost cannot start to the console file
// of that base directory, with plain file I/O.
void ReportForeignInterpreter(const protocol::ByteString &baseDirectory);

// The worker's INITIALIZE: interpreter environment, then the script and its
// instance.  Never raises; failures are written to the console file.
void SetUp(const char *baseDirectory);

// Whether the script's latest unload raised: the next load then runs the
// whole set-up afresh (SetUp first, then Load), ending this session.
bool SessionEndedByRaise();

// The script's load, unload and request, answered as verdicts and replies.
// An empty answer leaves the caller's result as the channel preset it.
// A request's answer goes into `area` when it fits there.
std::optional<int> Load(const protocol::ByteString &baseDirectory);
std::optional<int> Unload();
std::optional<protocol::Reply> Request(std::string_view request, protocol::ReplyArea area = {});

}  // namespace script
