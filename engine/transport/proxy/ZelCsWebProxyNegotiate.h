// ZelCsWebProxyNegotiate: the tokens of HTTP "Negotiate" proxy
// authentication with the credentials of the user who runs the process, for
// the web-proxy transport.
//
// The tokens come from a security provider behind a narrow seam with the
// four roles the exchange needs: outbound credentials of the current user,
// initialising or continuing a context for a target, deleting the context
// and freeing the credentials. This system installs no provider, so the
// scheme is never offered (ZelCsWebProxyNegotiateInit answers false); the
// seam lets a provider be added without touching the exchange. The context
// asks for mutual authentication only: never for delegation, so a provider
// never hands the user's credentials to a proxy.
//
// A session holds the credentials and context of one web-proxy connection
// for one authentication exchange. Sessions are used under their
// connection's lock; the provider is installed before transports are built
// and removed after they are gone.
#ifndef ZEL_CS_WEB_PROXY_NEGOTIATE_H
#define ZEL_CS_WEB_PROXY_NEGOTIATE_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTime.h"
#include "ZelTypes.h"

// Results of the provider's context step.
#define ZEL_CS_WEB_PROXY_NEGOTIATE_OK 0
#define ZEL_CS_WEB_PROXY_NEGOTIATE_CONTINUE_NEEDED 1
// Context requirement: the only one this system asks for.
#define ZEL_CS_WEB_PROXY_NEGOTIATE_REQ_MUTUAL_AUTH 0x2u

typedef struct ZelCsWebProxyNegotiateProvider
{
    // Outbound credentials of the current user for the "Negotiate" package;
    // 0 or an error status.
    ZelInt32 (*AcquireCredentials)(void *provider, void **credentials, ZelTime *expiry);
    // Initialises (*context null) or continues a context for target with the
    // input token (null the first time); writes at most *outputLength bytes
    // to output and sets *outputLength. ZEL_CS_WEB_PROXY_NEGOTIATE_OK,
    // ..._CONTINUE_NEEDED or an error status.
    ZelInt32 (*InitializeContext)(void *provider, void *credentials, void **context, const char *target,
                                  ZelUint32 requirements, const ZelUint8 *input, ZelUint32 inputLength,
                                  ZelUint8 *output, ZelUint32 *outputLength);
    void (*DeleteContext)(void *provider, void *context);
    void (*FreeCredentials)(void *provider, void *credentials);
    ZelUint32 maxTokenSize;  // the package's largest token
    void *provider;
} ZelCsWebProxyNegotiateProvider;

typedef struct ZelCsWebProxyNegotiateSession
{
    ZelString targetName;  // "HTTP/" and the proxy's host
    void *credentials;
    ZelTime credentialsExpiry;
    void *context;
    ZelUint8 contextEstablished;
    ZelAllocator *allocator;
} ZelCsWebProxyNegotiateSession;

// Installs the provider (copied), or removes it with null.
void ZelCsWebProxyNegotiateSetProvider(const ZelCsWebProxyNegotiateProvider *provider);

// Whether Negotiate can be used: a provider is installed.
ZelBool ZelCsWebProxyNegotiateInit(void);

// The session, or null: without a provider (not logged), for a proxy named
// by a bracketed IPv6 literal, or when the credentials cannot be had.
ZelCsWebProxyNegotiateSession *ZelCsWebProxyNegotiateSessionConstruct(ZelCsWebProxyNegotiateSession *session,
                                                                      const ZelString *proxyAddress,
                                                                      ZelAllocator *allocator);
// The next token for challenge (null for the first); *complete tells whether
// the exchange is done. False (logged) when a continued exchange has no
// challenge or the provider fails.
ZelBool ZelCsWebProxyNegotiateSessionConstructToken(ZelCsWebProxyNegotiateSession *session, ZelString *token,
                                                    const ZelString *challenge, ZelBool *complete);
// Deletes the context and frees the credentials; null is ignored.
void ZelCsWebProxyNegotiateSessionDestruct(ZelCsWebProxyNegotiateSession *session);

#endif  // ZEL_CS_WEB_PROXY_NEGOTIATE_H
