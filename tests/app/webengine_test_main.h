#pragma once

// The main() of a test program that opens the sign-in window and so loads the browser engine.
// Include it in exactly one file of such a program.

#include "app_test_main.h"

#if defined(__SANITIZE_ADDRESS__)
// The browser engine library (libQt6WebEngineCore 6.4.2 as Debian ships it) frees an 88-byte object
// through a 24-byte sized delete while a page is destroyed (in ~WebContentsAdapter). AddressSanitizer
// stops the process on that; it is the library's fault, not this program's, so only that one check is
// switched off, in these executables alone. Every other check, leaks included, stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// The browser engine keeps memory until exit in its own threads and caches. In these executables
// alone, a leak with a frame of the engine's library on its stack is not reported: the engine calls
// this program's code only through Qt's signals, whose frames end the fast unwinder's stacks before
// any frame of the engine.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore\n";
}
#endif
