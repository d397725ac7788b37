// A library that a test plugin imports, shipped beside the plugin in its
// folder, as real plugins ship the DLLs they need.
#ifdef _WIN32
#define COMPANION_EXPORT extern "C" __declspec(dllexport)
#else
#define COMPANION_EXPORT extern "C" __attribute__((visibility("default")))
#endif

COMPANION_EXPORT const char *companion_answer(void) { return "42 from the companion"; }
