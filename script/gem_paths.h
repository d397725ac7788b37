// The gems that come with the interpreter, reachable without RubyGems.
#pragma once

namespace script {

// Makes `require` find what the gems in the interpreter's own gem folder
// hold (the bundled gems, and what `gem install` put there): a name that
// nothing on the load path has puts the folders of the newest version of
// the gem that has it at the end of the load path, and is required again.
// RubyGems itself stays unloaded, and the load path stays as it is until a
// script asks for a gem's file.  Installed once per interpreter; a later
// call does nothing.  Call it under the set-up, once the interpreter runs.
void OfferInterpreterGems();

}  // namespace script
