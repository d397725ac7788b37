// A shared library that exports no SAORI entry point: what a ghost gets when
// it names some other DLL.
#ifdef _WIN32
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PLUGIN_EXPORT int answer(void) { return 42; }
