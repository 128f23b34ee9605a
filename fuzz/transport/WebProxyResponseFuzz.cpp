// The web proxy's response reader and parse fed a proxy's bytes in chunks
// whose sizes the input chooses (first byte: the chunking seed; second: the
// schemes the parse may choose), the way the transport drives them: each
// header found is parsed, a 407's body is skipped by its length, and the
// bytes after it go on to the reader. A header handed out must run from
// "HTTP" to the empty line, and a chunk is never consumed past its end.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelCsWebProxyTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelCsWebProxyInitialize() != ZEL_FALSE;
    if (!started || size < 2 || size > 300000)
        return 0;
    ZelCsWebProxySchemes schemes = {(ZelUint8)(data[1] & 1), (ZelUint8)((data[1] >> 1) & 1),
                                    (ZelUint8)((data[1] >> 2) & 1)};
    ZelCsWebProxyResponseProcessor processor;
    ZelCsWebProxyResponseProcessorConstruct(&processor, ZelAllocatorGetDefault());
    unsigned seed = data[0];
    size_t at = 2;
    while (at < size)
    {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 97;
        if (chunk > size - at)
            chunk = size - at;
        ZelBool complete = ZEL_FALSE;
        ZelUint32 consumed = 0;
        ZelString response;
        if (!ZelCsWebProxyTransportRecvConnectResponse(&processor, data + at, (ZelUint32)chunk, &complete, &consumed,
                                                       &response))
            break;
        if (consumed == 0 || consumed > chunk)
            abort();
        at += consumed;
        if (!complete)
            continue;
        const char *text = ZelStringCStr(&response);
        ZelUint32 length = ZelStringLength(&response);
        if (length < 8 || memcmp(text, "HTTP", 4) != 0 || memcmp(text + length - 4, "\r\n\r\n", 4) != 0)
            abort();
        ZelString challenge;
        ZelStringConstructDefault(&challenge, ZelAllocatorGetDefault());
        ZelBool success = ZEL_FALSE;
        ZelInt32 scheme = 0;
        ZelInt64 bodyLength = -1;
        ZelBool parsed = ZelCsWebProxyTransportParseConnectResponse(&response, &schemes, &success, &scheme, &challenge,
                                                                    &bodyLength);
        ZelStringDestruct(&response);
        ZelStringDestruct(&challenge);
        if (!parsed || success)
            break;
        if (scheme < ZEL_CS_WEB_PROXY_AUTH_BASIC || scheme > ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE)
            abort();
        processor.skip = bodyLength > 0 ? (ZelUint32)(bodyLength > 0xFFFFFFFF ? 0xFFFFFFFF : bodyLength) : 0;
    }
    ZelCsWebProxyResponseProcessorDestruct(&processor);
    return 0;
}
