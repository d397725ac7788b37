#include "script/pause_setting.h"

#include <string>

#include "script/interpreter.h"
#include "script/worker_affinity.h"

namespace script {
namespace {

constexpr unsigned kLargestPauseMs = 1000;

}  // namespace

unsigned PauseSetting(unsigned defaultMs) {
    SHIORI_ON_WORKER();
    if (!rb::StartedHere()) return defaultMs;  // no interpreter of ours to ask
    // nil when the script sets no pause or sets one that cannot be used (then
    // the console says so), else the Integer.
    const std::string check =
        "if defined?(Shiori::PAUSE_MS)\n"
        "  pause = Shiori::PAUSE_MS\n"
        "  if pause.is_a?(Integer) && pause >= 0 && pause <= " + std::to_string(kLargestPauseMs) + "\n"
        "    pause\n"
        "  else\n"
        "    $stderr.write(\"Shiori::PAUSE_MS is #{pause.inspect}, not a whole number of milliseconds \" \\\n"
        "                  \"from 0 to " + std::to_string(kLargestPauseMs) + ": the pause stays " +
        std::to_string(defaultMs) + " ms.\\n\")\n"
        "    nil\n"
        "  end\n"
        "end\n";
    // The Integer is read under protection too: every call into the
    // interpreter is.  An interpreter that answers nil has no setting.
    long setting = -1;
    if (!rb::ProtectAndReport("reading Shiori::PAUSE_MS", [&] {
            const rb::VALUE answer = rb::Evaluate(check.c_str());
            if (rb::Test(answer)) setting = rb::LongOf(answer);
        }))
        return defaultMs;
    if (setting < 0 || setting > static_cast<long>(kLargestPauseMs)) return defaultMs;
    return static_cast<unsigned>(setting);
}

}  // namespace script
