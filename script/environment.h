// The interpreter environment a script finds: its library tree on the load
// path, the character code, and the console file for its output.
#pragma once

#include <string>
#include <vector>

namespace script {

// The base directory's library tree and its six subdirectories, in order.
std::vector<std::string> LoadPathEntries(const char *baseDirectory);

// Puts the entries not yet on the load path at its front, in order, for a
// set-up after the interpreter's first.
void AddToLoadPath(const std::vector<std::string> &entries);

void SelectCharacterCode();

// Makes a fresh "ruby_console.txt" in the base directory the destination of
// $stdout, $stderr, STDOUT and STDERR, unbuffered, and closes the previous
// console.  When the file cannot be made, the output is discarded.
void OpenConsole(const char *baseDirectory);

// At the end of a session: closes the console's file, so that nothing of
// the ghost's folder stays open while the host runs on; what is written
// later is added to the file's end a write at a time.
void LetConsoleGo();

// Writes one line as the whole of the base directory's "ruby_console.txt",
// with plain file I/O: it says why the ghost cannot run where there is no
// interpreter of this module's to write it.
void WriteConsoleLine(const char *baseDirectory, const char *line);

}  // namespace script
