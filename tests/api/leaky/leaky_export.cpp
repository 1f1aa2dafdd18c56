// One function with default visibility that the library must not export.
extern "C" __attribute__((visibility("default"))) int leaked_internal_symbol() { return 1; }
