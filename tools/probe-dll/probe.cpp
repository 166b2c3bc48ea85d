// A library that does nothing. The tests place it beside the test program and
// look for it by name, to see which folders the process loads libraries from.
extern "C" __declspec(dllexport) int brackwenProbe() { return 1; }
