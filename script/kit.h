// The ghost kit inside the module: `require 'shiori_kit'` finds it there.
#pragma once

namespace script {

// Makes `require 'shiori_kit'` load the kit carried inside the module, once
// per interpreter; a later call does nothing.  Call it under the set-up,
// once the interpreter runs.
void OfferKit();

}  // namespace script
