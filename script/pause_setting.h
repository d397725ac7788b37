// A ghost's own pause before every answer.
#pragma once

namespace script {

// Shiori::PAUSE_MS of the script just set up, in milliseconds, or
// `defaultMs` when the script sets none.  A value that is not a whole
// number from 0 to 1000 is said once on the console and gives `defaultMs`.
unsigned PauseSetting(unsigned defaultMs);

}  // namespace script
