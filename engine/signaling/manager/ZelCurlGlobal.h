// libcurl's process-wide set-up, shared by every user of libcurl in the
// engine (the proxy-script download and the portal's HTTP stack). It runs
// once, on the first call, and is never undone: libcurl's global state must
// outlive every easy handle of any thread.
#ifndef ZEL_CURL_GLOBAL_H
#define ZEL_CURL_GLOBAL_H

#include "ZelTypes.h"

// True when libcurl's global set-up succeeded (the same answer on every call).
ZelBool ZelCurlGlobalInitialize(void);

#endif  // ZEL_CURL_GLOBAL_H
