// The NTLM coder over libntlm.
//
// libntlm takes the CHALLENGE_MESSAGE as its own structure, whose fixed part
// is the message's wire layout (little-endian, as on every host this builds
// for), and reads the domain it answers with from the challenge's target
// name. So the received challenge is not handed over as it came: a fresh
// structure gets its signature, type, flags and server challenge (MS-NLMP
// section 2.2.1.2), and a target name that is the configured domain, so
// that the answer carries exactly the configured domain and libntlm never
// reads a field whose offset the proxy chose.
#include "ZelCsWebProxyNtlm.h"

#include <ntlm.h>
#include <string.h>

#include "ZelCsWebProxyTransport.h"
#include "ZelLog.h"

#define ZEL_NTLM_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsWebProxyGetLogCategory(), __VA_ARGS__)

static const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
// Signature, type, target name fields, flags, server challenge.
static const ZelUint32 kChallengeMinimum = 32;
static const ZelUint32 kChallengeFixedPart = 48;

static ZelUint32 ZelNtlmReadUint32_(const ZelUint8 *p)
{
    return (ZelUint32)p[0] | ((ZelUint32)p[1] << 8) | ((ZelUint32)p[2] << 16) | ((ZelUint32)p[3] << 24);
}

ZelBool ZelCsWebProxyNtlmConstructNegotiate(ZelString *token, ZelAllocator *allocator)
{
    tSmbNtlmAuthRequest request;
    memset(&request, 0, sizeof(request));
    buildSmbNtlmAuthRequest_noatsplit(&request, "", "");
    if (ZelStringConstructCStrLen(token, (const char *)&request, (ZelUint32)SmbLength(&request), allocator) == NULL)
    {
        ZEL_NTLM_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyNtlmConstructNegotiate: StringConstructCStrLen failed.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCsWebProxyNtlmConstructAuthenticate(ZelString *token, const ZelString *challenge, const ZelString *user,
                                               const ZelString *password, const ZelString *domain,
                                               ZelAllocator *allocator)
{
    if (token == NULL || challenge == NULL || user == NULL || password == NULL || domain == NULL)
        return ZEL_FALSE;
    const ZelUint8 *bytes = (const ZelUint8 *)ZelStringCStr(challenge);
    ZelUint32 length = ZelStringLength(challenge);
    if (length < kChallengeMinimum || memcmp(bytes, kSignature, sizeof(kSignature)) != 0 ||
        ZelNtlmReadUint32_(bytes + 8) != 2)
    {
        ZEL_NTLM_LOG(ZEL_LOG_LEVEL_WARNING, "ProxyNtlmConstructAuthenticate: challenge is not an NTLM challenge message.");
        return ZEL_FALSE;
    }
    if (ZelStringLength(user) > ZEL_CS_WEB_PROXY_NTLM_MAX_TEXT ||
        ZelStringLength(password) > ZEL_CS_WEB_PROXY_NTLM_MAX_TEXT ||
        ZelStringLength(domain) > ZEL_CS_WEB_PROXY_NTLM_MAX_TEXT)
    {
        ZEL_NTLM_LOG(ZEL_LOG_LEVEL_WARNING, "ProxyNtlmConstructAuthenticate: user, password or domain too long.");
        return ZEL_FALSE;
    }
    tSmbNtlmAuthChallenge fresh;
    memset(&fresh, 0, sizeof(fresh));
    ZelUint8 *raw = (ZelUint8 *)&fresh;
    memcpy(raw, bytes, 12);                // signature and type
    memcpy(raw + 20, bytes + 20, 4 + 8);   // flags and server challenge
    // The target name: the domain in UTF-16LE (each byte widened, as libntlm
    // does with the user name) right after the fixed part.
    ZelUint32 domainLength = ZelStringLength(domain);
    const char *domainText = ZelStringCStr(domain);
    for (ZelUint32 i = 0; i < domainLength; i++)
    {
        raw[kChallengeFixedPart + 2 * i] = (ZelUint8)domainText[i];
        raw[kChallengeFixedPart + 2 * i + 1] = 0;
    }
    ZelUint16 fieldLength = (ZelUint16)(2 * domainLength);
    fresh.uDomain.len = fieldLength;
    fresh.uDomain.maxlen = fieldLength;
    fresh.uDomain.offset = kChallengeFixedPart;

    // The user and password go to libntlm as terminated texts.
    ZelString userText, passwordText;
    if (ZelStringConstructCopy(&userText, user) == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCopy(&passwordText, password) == NULL)
    {
        ZelStringDestruct(&userText);
        return ZEL_FALSE;
    }
    tSmbNtlmAuthResponse response;
    memset(&response, 0, sizeof(response));
    buildSmbNtlmAuthResponse_noatsplit(&fresh, &response, ZelStringCStr(&userText), ZelStringCStr(&passwordText));
    ZelStringDestruct(&passwordText);
    ZelStringDestruct(&userText);
    bool ok = ZelStringConstructCStrLen(token, (const char *)&response, (ZelUint32)SmbLength(&response), allocator) != NULL;
    memset(&response, 0, sizeof(response));
    if (!ok)
    {
        ZEL_NTLM_LOG(ZEL_LOG_LEVEL_ERROR, "ProxyNtlmConstructAuthenticate: StringConstructCStrLen failed.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
