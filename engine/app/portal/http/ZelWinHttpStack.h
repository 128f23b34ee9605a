// The HTTP stack plug-in on libcurl's easy interface: each send runs one
// synchronous easy handle per attempt, with no connection or TLS session
// kept from one send to the next. Its names and log texts ("ZelWinHttp")
// are the ones callers and log readers know.
//
// Properties read (names and values compared exactly): "User-Agent",
// "Connection" ("Secure": TLS), "VerifyPeer" ("False": an unknown or
// self-signed issuer is forgiven), "Certificate" (a CA file trusted beside
// the system store), "FileDownload" ("True"), "SoapAction",
// "WebProxyAddress", "WebProxyPort", "WebProxyAuthInfo" (user:password),
// "UserPass" (user:password, Basic, sent over TLS only), "Cac" and
// "CacCertificate" (the client certificate by reversed subject and index).
//
// Threads: sends run on any threads; the only shared value is the default
// proxy authentication scheme, an atomic.
#ifndef ZEL_WIN_HTTP_STACK_H
#define ZEL_WIN_HTTP_STACK_H

#include "ZelHttpStack.h"

// The proxy authentication schemes (the values the logs name).
#define ZEL_WIN_HTTP_AUTH_SCHEME_BASIC 1
#define ZEL_WIN_HTTP_AUTH_SCHEME_NTLM 2

// The longest Location a 302 may carry; a longer one is refused.
#define ZEL_WIN_HTTP_MAX_LOCATION 256

// A stack object from allocator, registering the log category "ZelWinHttp";
// null when either fails.
ZelHttpStack *ZelWinHttpStackCreate(ZelAllocator *allocator);
// Stack operation 0.
ZelHttpSession *ZelWinHttpSessionCreate(ZelHttpStack *stack, const ZelString *url, ZelAllocator *allocator);
// Destructs the URL and gives the session back to its allocator.
void ZelWinHttpSessionDelete(ZelHttpSession *session);
// Session operation 2: the send with its one retry.
ZelBool ZelWinHttpSessionSendRequest(ZelHttpSession *session, const ZelString *body, ZelHttpPropertyMap *properties,
                                     ZelHttpResponse *response);

// Keeps a 302's Location of length bytes in redirect: true when kept; false,
// with redirect emptied and an ERROR logged, when it is longer than the limit
// (a cut address would lead elsewhere) or cannot be stored.
ZelBool ZelWinHttpKeepLocation(const char *location, size_t length, ZelString *redirect);

// The connect time-out (60 s) and the stall limit (30 s: no byte moved for
// that long ends the attempt), in milliseconds; tests shorten them. A stall
// is noticed within a second of its limit.
void ZelWinHttpSetTimeLimits(ZelUint32 connectMs, ZelUint32 stallMs);
// The process-wide default proxy authentication scheme.
ZelInt32 ZelWinHttpGetDefaultAuthScheme(void);
void ZelWinHttpSetDefaultAuthScheme(ZelInt32 scheme);

#endif  // ZEL_WIN_HTTP_STACK_H
