#include "host/other_copy.h"

#include <cstdint>
#include <string_view>

#include "host/base_directory.h"
#include "include/shiori_module.h"
#include "script/script_host.h"
#include "script/sessions.h"
#include "worker/channel.h"

namespace {

// The process-wide name of the record.
constexpr const char *kRendezvousName = "SHIORI_RUBY_INTERPRETER";

// What the copy that runs the interpreter offers the others.  A copy of
// another layout (another build of the module) does not match and is
// treated as a foreign interpreter.
struct CopyEntryPoints {
    std::uint32_t size;
    std::uint32_t version;
    int (*sessionRunning)();
    shiori_load_fn load;
    shiori_request_fn request;
    shiori_unload_fn unload;
};
constexpr std::uint32_t kVersion = 1;

int SessionRunning() { return g_rubyThread != nullptr ? 1 : 0; }

// Lives as long as the process: the module is never unmapped.
const CopyEntryPoints g_thisCopy{sizeof(CopyEntryPoints), kVersion, SessionRunning, load, request,
                                 unload};

bool g_published = false;

// This copy's session runs in the other copy's worker.
bool g_handedOver = false;

const CopyEntryPoints *OtherCopy() {
    if (g_rubyThread != nullptr || !script::ForeignInterpreterRunning()) return nullptr;
    auto *other = static_cast<const CopyEntryPoints *>(platform::FindInProcess(kRendezvousName));
    if (other == nullptr || other == &g_thisCopy) return nullptr;
    if (other->size != sizeof(CopyEntryPoints) || other->version != kVersion) return nullptr;
    return other;
}

}  // namespace

void PublishThisCopy() {
    if (g_published || !script::InterpreterStartedHere()) return;
    g_published = platform::PublishInProcess(kRendezvousName, &g_thisCopy);
}

bool LoadThroughOtherCopy(platform::HGLOBAL h, long len, platform::BOOL *result) {
    const CopyEntryPoints *other = OtherCopy();
    if (other == nullptr) return false;
    if (!g_handedOver && other->sessionRunning()) {
        try {
            script::ReportGhostAlreadyRunning(
                WithTrailingSeparator(std::string_view(static_cast<const char *>(h), len)));
        } catch (...) {
        }
        platform::GlobalFree(h);
        *result = 0;
        return true;
    }
    g_handedOver = true;
    *result = other->load(h, len);
    return true;
}

bool RequestThroughOtherCopy(platform::HGLOBAL h, long *len, platform::HGLOBAL *result) {
    if (!g_handedOver) return false;
    const CopyEntryPoints *other = OtherCopy();
    if (other == nullptr) return false;
    *result = other->request(h, len);
    return true;
}

bool UnloadThroughOtherCopy(platform::BOOL *result) {
    if (!g_handedOver) return false;
    const CopyEntryPoints *other = OtherCopy();
    if (other == nullptr) return false;
    *result = other->unload();
    if (!other->sessionRunning()) g_handedOver = false;
    return true;
}
