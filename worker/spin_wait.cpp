#include "worker/spin_wait.h"

bool SpinningPays() { return platform::ProcessorsAvailable() > 1; }
