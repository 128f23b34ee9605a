// ZelCsUtils: the small module that the TLS and web-proxy transports and the
// conference-manager code start before they use OpenSSL. Its reference-
// counted start brings up the base runtime, the OS layer, the transport
// module, the process-wide OpenSSL set-up and the component watchdog
// (ZelCsUtilsWatchdog.h), registers the "ZelCsUtils" log category and keeps
// the build's version text.
//
// OpenSSL 3 locks itself and keeps its error state per thread on its own, so
// the set-up only loads the library's strings and registers a thread-exit
// hook that releases a finishing engine thread's OpenSSL state. The library
// is never torn down (OPENSSL_cleanup cannot be undone, and the module may
// start again).
//
// Threads: start and stop from the initialising thread, as every engine
// module; the getters from any thread while the module runs.
#ifndef ZEL_CS_UTILS_H
#define ZEL_CS_UTILS_H

#include "ZelString.h"
#include "ZelTypes.h"

// Reference-counted start and stop; false when a step of the start fails
// (the steps made are undone).
ZelBool ZelCsUtilsInitialize(void);
void ZelCsUtilsUninitialize(void);

ZelInt32 ZelCsUtilsGetLogCategory(void);
// The build tag taken from the stored source-control keyword; "" before
// the first start.
const char *ZelCsUtilsGetVersionStr(void);
// The same build name as a string (empty while the module is not started).
const ZelString *ZelCsUtilsGetBuildName(void);
// OpenSSL's own version text ("OpenSSL 3.0.x <date>").
const char *ZelCsUtilsGetOpenSslVersionStr(void);
// This system never runs OpenSSL in FIPS mode: false.
ZelBool ZelCsUtilsIsFipsMode(void);
// True when the boolean byte is 0.
ZelBool ZelCsUtilsIsFalse(ZelUint8 value);
// Frees the calling thread's OpenSSL state now (the exit hook does the same
// for engine threads as they end).
void ZelCsUtilsOpenSslThreadCleanup(void);

// The OpenSSL set-up, started and stopped through the module's table;
// reference-counted.
ZelBool ZelCsUtilsOpenSslInitialize(void);
void ZelCsUtilsOpenSslUninitialize(void);
// How many OpenSSL set-up starts are outstanding.
ZelInt32 ZelCsUtilsOpenSslGetStartCount(void);

// The build tag inside a "$Name: <tag> $" keyword: the keyword without its
// first 7 and last 2 characters; "" (true) for a keyword shorter than 10
// characters. False when the text cannot be stored.
ZelBool ZelCsUtilsVersionFromKeyword(const char *keyword, char *buffer, ZelUint32 size);

#endif  // ZEL_CS_UTILS_H
