#include "script/load_marks.h"

#if defined(__ELF__)
// Weak: it resolves to the host's definition when the host exports one,
// and to null otherwise.
extern "C" __attribute__((weak)) void shiori_ruby_load_mark(const char *step);
#endif

namespace script {

void MarkLoadStep(const char *step) {
#if defined(__ELF__)
    if (shiori_ruby_load_mark != nullptr) shiori_ruby_load_mark(step);
#else
    static_cast<void>(step);
#endif
}

}  // namespace script
