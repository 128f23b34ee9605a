// The NTLM version 1 messages (MS-NLMP) that the web-proxy transport sends
// as Proxy-Authorization tokens: the negotiate message of the first leg and
// the authenticate message that answers the proxy's challenge, with LM and
// NT responses. libntlm builds both, with its own DES and MD4.
//
// Tokens and challenges are binary ZelStrings (their length counts, not a
// terminator). No state; any thread.
#ifndef ZEL_CS_WEB_PROXY_NTLM_H
#define ZEL_CS_WEB_PROXY_NTLM_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTypes.h"

// Longest user, password or domain the authenticate message carries; a
// longer one is refused rather than cut (the message has a fixed buffer).
#define ZEL_CS_WEB_PROXY_NTLM_MAX_TEXT 256u

// Constructs token as a NEGOTIATE_MESSAGE without user or domain. False
// (token not constructed, logged) when the string cannot be made.
ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString *token, ZelAllocator *allocator);

// Constructs token as the AUTHENTICATE_MESSAGE for the CHALLENGE_MESSAGE in
// challenge, carrying domain (which may be empty) and user. False (token not
// constructed, logged) for a challenge that is not a CHALLENGE_MESSAGE (too
// short, wrong signature or type), an overlong text or a failed string.
ZelBool ZelCsWebProxyNtlmConstructAuthenticate(ZelString *token, const ZelString *challenge, const ZelString *user,
                                               const ZelString *password, const ZelString *domain,
                                               ZelAllocator *allocator);

#endif  // ZEL_CS_WEB_PROXY_NTLM_H
