// A loadable shared library that is not a SHIORI module: it exports a
// function, but none of load, request and unload.
extern "C" __attribute__((visibility("default"))) int host_tool_unrelated_function(void) { return 42; }
