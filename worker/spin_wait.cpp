#include "worker/spin_wait.h"

namespace worker {

bool SpinningPays() { return platform::ProcessorsAvailable() > 1; }

}  // namespace worker
