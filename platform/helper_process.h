// A helper process of the module's own: a program beside the module file,
// started with two anonymous pipes that it alone inherits, one carrying
// bytes to it and one carrying bytes back.  No helper outlives the process
// that started it: on Linux it gets SIGKILL when that process ends, on
// Windows it runs in a job object that kills it when the last handle to
// the job (the starter's) closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// One side's ends of the two pipes: the starter's, with the helper's
// process, or the helper's own, with no process.
struct HelperLink {
    std::intptr_t process = 0;  // the starter's side: the helper (POSIX its id, Windows its handle)
    std::intptr_t output = -1;  // the write end of the pipe to the other side
    std::intptr_t input = -1;   // the read end of the pipe from it
    std::intptr_t job = 0;      // Windows, the starter's side: the job object that holds the helper
    // Memory that both sides map, for large requests and replies: written
    // once by one side and read once by the other, where a pipe copies
    // them twice, in pieces, each piece a wake-up.  Null with 0 bytes when
    // it could not be had; what does not fit goes through the pipe.
    char *shared = nullptr;
    std::size_t sharedBytes = 0;
    bool Running() const { return process != 0; }
};

// The size of the shared memory of a helper.  Its pages take memory only
// once a request or reply as large has used them.
inline constexpr std::size_t kSharedAreaBytes = std::size_t{8} << 20;

// The file of this module, by the absolute path it had when the module was
// loaded (a host that opened it by a relative path may change directory
// since), empty when it cannot be told.
std::string ThisModuleFile();

// Whether a file of this name exists and is an ordinary file.
bool IsFile(const std::string &path);

// The program `name` in the folder that holds `file`, with the platform's
// suffix of programs (".exe" on Windows).
std::string ProgramBeside(const std::string &file, const std::string &name);

// Starts `program` with its standard streams those of this process and
// the command line: the program, `argument`, then what the platform adds
// for AttachToStarter (POSIX: this process's id; Windows: the values of
// the two pipe handles and of the shared memory's section, 0 for none).  Nothing else of this process is inherited.  On
// failure answers false with the reason in `error`, one line.
bool StartHelper(const std::string &program, const std::string &argument, HelperLink &helper,
                 std::string &error);

// In the helper program: reads the platform's part of the command line
// (argv[first] on), makes the helper end with its starter, and gives the
// helper's side of the pipes.  False when the command line is not one that
// StartHelper made, or the starter has already ended.
bool AttachToStarter(int argc, char **argv, int first, HelperLink &starter);

// Writes all `size` bytes to the other side; false once the pipe is broken
// (the other side ended).  A broken pipe raises no signal in this process.
bool SendOverLink(const HelperLink &link, const void *data, std::size_t size);

// Reads exactly `size` bytes from the other side; false when the pipe ends
// first.
bool ReceiveOverLink(const HelperLink &link, void *data, std::size_t size);

// Polls, without blocking, for bytes from the other side to read, for up
// to `microseconds`; true once there are some (or the pipe ended).  A
// reply that comes within microseconds is then taken without the
// wake-up of a thread that blocked, which costs tens of microseconds.
bool SpinForInput(const HelperLink &link, unsigned microseconds);

// Closes the pipes and waits for the helper to end, killing it first when
// `kill` is set or when it has not ended `graceMs` milliseconds after its
// pipes closed.  Answers how it ended, in words ("exited with status 0",
// "was killed by signal 9").  The helper is not Running() afterwards.
std::string EndHelper(HelperLink &helper, bool kill, unsigned graceMs = 2000);

}  // namespace platform
