// Negotiate sessions over the installed provider.
#include "ZelCsWebProxyNegotiate.h"

#include <string.h>

#include <atomic>

#include "ZelCsWebProxyTransport.h"
#include "ZelLog.h"

#define ZEL_NEGOTIATE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsWebProxyGetLogCategory(), __VA_ARGS__)

// Set before transports are built and cleared after they are gone, like the
// security library the scheme was first written for; the flag is atomic so
// that a reader never sees a half-written table.
static ZelCsWebProxyNegotiateProvider s_provider;
static std::atomic<bool> s_installed{false};

void ZelCsWebProxyNegotiateSetProvider(const ZelCsWebProxyNegotiateProvider *provider)
{
    s_installed.store(false, std::memory_order_release);
    if (provider == NULL)
        return;
    s_provider = *provider;
    s_installed.store(true, std::memory_order_release);
}

ZelBool ZelCsWebProxyNegotiateInit(void)
{
    return s_installed.load(std::memory_order_acquire) ? ZEL_TRUE : ZEL_FALSE;
}

ZelCsWebProxyNegotiateSession *ZelCsWebProxyNegotiateSessionConstruct(ZelCsWebProxyNegotiateSession *session,
                                                                      const ZelString *proxyAddress,
                                                                      ZelAllocator *allocator)
{
    if (session == NULL || proxyAddress == NULL || allocator == NULL || !ZelCsWebProxyNegotiateInit())
        return NULL;
    const char *text = ZelStringCStr(proxyAddress);
    ZelUint32 length = ZelStringLength(proxyAddress);
    if (memchr(text, '[', length) != NULL)
    {
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyNegotiateSessionConstruct: webProxyAddress is an IP address, not a name.");
        return NULL;
    }
    memset((void *)session, 0, sizeof(*session));
    session->allocator = allocator;
    const char *colon = (const char *)memchr(text, ':', length);
    int hostLength = (int)(colon != NULL ? (ZelUint32)(colon - text) : length);
    if (ZelStringConstructFormatted(&session->targetName, allocator, "HTTP/%.*s", hostLength, text) == NULL)
    {
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyNegotiateSessionConstruct: StringConstructFormatted failed.");
        return NULL;
    }
    if (s_provider.AcquireCredentials(s_provider.provider, &session->credentials, &session->credentialsExpiry) != 0)
    {
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyNegotiateSessionConstruct: pAcquireCredentialsHandle failed.");
        ZelStringDestruct(&session->targetName);
        return NULL;
    }
    session->contextEstablished = 0;
    return session;
}

ZelBool ZelCsWebProxyNegotiateSessionConstructToken(ZelCsWebProxyNegotiateSession *session, ZelString *token,
                                                    const ZelString *challenge, ZelBool *complete)
{
    if (session == NULL || token == NULL || complete == NULL)
        return ZEL_FALSE;
    if (session->contextEstablished && challenge == NULL)
    {
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyNegotiateSessionConstructToken: continued negotiation requires a challenge string.");
        return ZEL_FALSE;
    }
    *complete = ZEL_FALSE;
    ZelUint32 capacity = s_provider.maxTokenSize;
    ZelUint8 *output = (ZelUint8 *)ZelAllocatorAllocate(session->allocator, capacity > 0 ? capacity : 1);
    if (output == NULL)
    {
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyNegotiateSessionConstructToken: could not allocate output buffer.");
        return ZEL_FALSE;
    }
    const ZelUint8 *input = NULL;
    ZelUint32 inputLength = 0;
    if (session->contextEstablished)
    {
        input = (const ZelUint8 *)ZelStringCStr(challenge);
        inputLength = ZelStringLength(challenge);
    }
    ZelUint32 outputLength = capacity;
    ZelInt32 status = s_provider.InitializeContext(s_provider.provider, session->credentials, &session->context,
                                                   ZelStringCStr(&session->targetName),
                                                   ZEL_CS_WEB_PROXY_NEGOTIATE_REQ_MUTUAL_AUTH, input, inputLength,
                                                   output, &outputLength);
    ZelBool ok = ZEL_FALSE;
    if (status != ZEL_CS_WEB_PROXY_NEGOTIATE_OK && status != ZEL_CS_WEB_PROXY_NEGOTIATE_CONTINUE_NEEDED)
    {
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR, "pInitializeSecurityContext failed: %d", (int)status);
    }
    else if (outputLength > capacity)
    {
        // A provider that claims more than it was given: nothing is read
        // past the buffer.
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_ERROR, "pInitializeSecurityContext failed: %d", (int)status);
    }
    else
    {
        session->contextEstablished = 1;
        *complete = status == ZEL_CS_WEB_PROXY_NEGOTIATE_OK ? ZEL_TRUE : ZEL_FALSE;
        ZEL_NEGOTIATE_LOG(ZEL_LOG_LEVEL_DEBUG, "Negotiate authentication token created (negotiationComplete = %d).",
                          (int)*complete);
        ok = ZelStringConstructCStrLen(token, (const char *)output, outputLength, session->allocator) != NULL
                 ? ZEL_TRUE
                 : ZEL_FALSE;
    }
    ZelAllocatorDeallocate(session->allocator, output, capacity > 0 ? capacity : 1);
    return ok;
}

void ZelCsWebProxyNegotiateSessionDestruct(ZelCsWebProxyNegotiateSession *session)
{
    if (session == NULL)
        return;
    if (session->contextEstablished && s_installed.load(std::memory_order_acquire))
        s_provider.DeleteContext(s_provider.provider, session->context);
    if (s_installed.load(std::memory_order_acquire))
        s_provider.FreeCredentials(s_provider.provider, session->credentials);
    session->context = NULL;
    session->credentials = NULL;
    session->contextEstablished = 0;
    ZelStringDestruct(&session->targetName);
}
