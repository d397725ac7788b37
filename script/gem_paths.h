// The gems that come with the interpreter, reachable without RubyGems.
#pragma once

namespace script {

// Puts the library folders of the gems installed in the interpreter's own
// gem folder (the bundled gems, and what `gem install` put there) on the
// load path, the newest version of each, where RubyGems would put them:
// after the entries that came before the start, ahead of the standard
// library.  RubyGems itself stays unloaded.  Call it once, right after the
// interpreter started; it reports what fails and leaves the path as it was.
void AddGemLibraryPaths();

}  // namespace script
