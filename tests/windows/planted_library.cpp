// A DLL for the library-loading tests: planted under the name of a library the program ships,
// in folders the program must never load it from.
extern "C" __declspec(dllexport) int planted_library_marker() {
    return 4711;
}
