// A stand-in SHIORI module for testing the host tool without the real one.
// It follows the same block convention: it takes over (frees) the blocks it
// is given and returns malloc() reply blocks.
//   load:    answers 0 when the base directory holds a file "refuse-load",
//            which is only found when the directory ends in "/".
//   request: "ID: base"  -> the base directory given to load
//            "ID: nul"   -> bytes with a NUL, a tab and a lone LF
//            "ID: empty" -> a 0-byte reply
//            "ID: none"  -> a null block, as when allocation fails
//            "ID: env"   -> "CLOCK|SEED": the kit's variables, as the tool set them
//            otherwise   -> the request bytes themselves
//   unload:  answers 0 when the base directory holds "refuse-unload".
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shiori_module.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string base_dir;

std::string take_block(shiori_block h, long len) {
    std::string bytes(static_cast<const char *>(h), static_cast<std::size_t>(len));
    std::free(h);
    return bytes;
}

shiori_block give_block(const std::string &bytes, long *len) {
    void *block = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (block == nullptr) {
        *len = 0;
        return nullptr;
    }
    std::memcpy(block, bytes.data(), bytes.size());
    *len = static_cast<long>(bytes.size());
    return block;
}

bool base_dir_has(const char *name) { return access((base_dir + name).c_str(), F_OK) == 0; }

}  // namespace

FAKE_EXPORT int load(shiori_block h, long len) {
    base_dir = take_block(h, len);
    return base_dir_has("refuse-load") ? 0 : 1;
}

FAKE_EXPORT shiori_block request(shiori_block h, long *len) {
    const std::string req = take_block(h, *len);
    if (req.find("ID: base\r\n") != std::string::npos) return give_block(base_dir, len);
    if (req.find("ID: nul\r\n") != std::string::npos) return give_block(std::string("A\0\tB\nC\r\n", 8), len);
    if (req.find("ID: empty\r\n") != std::string::npos) return give_block("", len);
    if (req.find("ID: env\r\n") != std::string::npos) {
        const char *clock = std::getenv("SHIORI_KIT_CLOCK"), *seed = std::getenv("SHIORI_KIT_SEED");
        return give_block(std::string(clock ? clock : "") + "|" + (seed ? seed : ""), len);
    }
    if (req.find("ID: none\r\n") != std::string::npos) {
        *len = 0;
        return nullptr;
    }
    return give_block(req, len);
}

FAKE_EXPORT int unload(void) { return base_dir_has("refuse-unload") ? 0 : 1; }
