// Proxy-Authenticate values through the parse and, when they name NTLM
// with a challenge, through the NTLM authenticate builder. First byte 0:
// the rest is the header's value as the proxy wrote it; otherwise the rest
// is a challenge message, sent as "NTLM" and its Base64. A message the
// builder accepts must be an AUTHENTICATE_MESSAGE.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelBase64.h"
#include "ZelCsWebProxyNtlm.h"
#include "ZelCsWebProxyTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelCsWebProxyInitialize() != ZEL_FALSE;
    if (!started || size < 1 || size > 65536)
        return 0;
    std::string value;
    if (data[0] == 0)
    {
        value.assign((const char *)data + 1, size - 1);
    }
    else
    {
        std::string encoded(ZEL_BASE64_ENCODED_SIZE(size - 1), '\0');
        ZelBase64Encode(data + 1, (ZelUint32)(size - 1), &encoded[0]);
        value = "NTLM " + std::string(encoded.c_str());
    }
    std::string text = "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: " + value + "\r\n\r\n";
    ZelString response, challenge;
    ZelStringConstructCStrLen(&response, text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&challenge, ZelAllocatorGetDefault());
    ZelCsWebProxySchemes schemes = {1, 1, 1};
    ZelBool success = ZEL_FALSE;
    ZelInt32 scheme = 0;
    ZelInt64 bodyLength = -1;
    if (ZelCsWebProxyTransportParseConnectResponse(&response, &schemes, &success, &scheme, &challenge, &bodyLength) &&
        scheme == ZEL_CS_WEB_PROXY_AUTH_NTLM && ZelStringLength(&challenge) > 0)
    {
        ZelString user, password, domain, token;
        ZelStringConstructCStr(&user, "User", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&password, "Password", ZelAllocatorGetDefault());
        ZelStringConstructCStr(&domain, "Domain", ZelAllocatorGetDefault());
        if (ZelCsWebProxyNtlmConstructAuthenticate(&token, &challenge, &user, &password, &domain,
                                                   ZelAllocatorGetDefault()))
        {
            if (ZelStringLength(&token) < 64 || memcmp(ZelStringCStr(&token), "NTLMSSP\0\3\0\0\0", 12) != 0)
                abort();
            ZelStringDestruct(&token);
        }
        ZelStringDestruct(&domain);
        ZelStringDestruct(&password);
        ZelStringDestruct(&user);
    }
    ZelStringDestruct(&challenge);
    ZelStringDestruct(&response);
    return 0;
}
