// AddressSanitizer's start-up options for every test program and fuzz target,
// and for the tree's programs they start (they read them from the environment).
//
// The leak check stops every thread and scans each one's stack and
// thread-local storage, including the blocks a library opened at run time
// gets for each thread that uses its thread-local variables. This
// toolchain's runtime (GCC 12's and clang 14's) notes such a block in its
// __tls_get_addr hook and, when malloc placed it 16 bytes into a page,
// takes the two words in front of it (the allocator's own chunk header)
// for the header glibc before 2.25 put there and scans the range they
// would name: the check's tracer then faults ("Tracer caught signal 11")
// and the program fails after all its tests passed. The main thread holds
// such a block once the software rasteriser has compiled a shader on it
// (libLLVM's thread-local state), so a drawing test program ended so now
// and then. Without the hook the blocks are found from the thread's own
// table of them, as heap blocks, and what they hold still counts as
// reachable.

// GCC says AddressSanitizer by a macro, clang 14 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(QUORVEL_TEST_ADDRESS_SANITIZER)

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr char kOptions[] = "intercept_tls_get_addr=0";

// Added to the environment's options unless they already say otherwise.
const int s_childOptions = [] {
    const char *old = getenv("ASAN_OPTIONS");
    if (old != nullptr && strstr(old, "intercept_tls_get_addr") != nullptr) return 0;
    const std::string options = old != nullptr && *old != '\0' ? std::string(old) + ":" + kOptions : kOptions;
    return setenv("ASAN_OPTIONS", options.c_str(), 1);
}();

}  // namespace

extern "C" const char *__asan_default_options()
{
    return kOptions;
}

#endif
