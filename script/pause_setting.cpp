#include "script/script_host.h"

#include <string>

#include "script/interpreter.h"

namespace script {
namespace {

constexpr unsigned kLargestPauseMs = 1000;

}  // namespace

unsigned PauseSetting(unsigned defaultMs) {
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
    VALUE setting = Qnil;
    if (!rb::Protect("reading Shiori::PAUSE_MS", [&] { setting = rb::Evaluate(check.c_str()); }))
        return defaultMs;
    if (NIL_P(setting)) return defaultMs;
    return static_cast<unsigned>(NUM2UINT(setting));
}

}  // namespace script
