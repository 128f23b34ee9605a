// The web-proxy response reader and parser.
//
// The reader is a byte scanner, fed chunks as they arrive: it skips what
// precedes "HTTP", then keeps the header until the empty line that ends it.
// A mismatch sends a match back to its start without comparing the same
// byte again, so "HHTTP" is not a status line; a header (with what preceded
// it) larger than 64 KiB is refused. The parser then reads the status code
// and, for a 407, the first Proxy-Authenticate header that names a scheme
// the transport may use, and the body length the proxy announced so that
// the reader can skip the body however it is cut.
#include <ctype.h>
#include <string.h>

#include "ZelBase64.h"
#include "ZelCsWebProxyTransport.h"
#include "ZelLog.h"

#define ZEL_WEB_PROXY_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsWebProxyGetLogCategory(), __VA_ARGS__)

static const char kHttp[] = "HTTP";
static const char kHeaderEnd[] = "\r\n\r\n";
static const ZelUint32 kFirstSave = 128;

void ZelCsWebProxyResponseProcessorConstruct(ZelCsWebProxyResponseProcessor *processor, ZelAllocator *allocator)
{
    memset((void *)processor, 0, sizeof(*processor));
    processor->allocator = allocator;
}

void ZelCsWebProxyResponseProcessorReset(ZelCsWebProxyResponseProcessor *processor)
{
    if (processor->hasSaved)
        ZelDataBufferDestruct(&processor->saved);
    processor->hasSaved = 0;
    processor->httpMatched = 0;
    processor->endMatched = 0;
    processor->examined = 0;
}

void ZelCsWebProxyResponseProcessorDestruct(ZelCsWebProxyResponseProcessor *processor)
{
    ZelCsWebProxyResponseProcessorReset(processor);
    processor->skip = 0;
}

// Appends bytes to the saved header. The block grows at least twofold, so
// a header that arrives a byte at a time is not copied once per byte.
static bool ZelCsWebProxyTransportResponseProcessorWrite(ZelCsWebProxyResponseProcessor *p, const ZelUint8 *data,
                                                         ZelUint32 length)
{
    if (length == 0)
        return true;
    if (!p->hasSaved)
    {
        if (ZelDataBufferConstruct(&p->saved, length > kFirstSave ? length : kFirstSave, p->allocator) == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportResponseProcessorWrite: DataBufferConstruct failed.");
            return false;
        }
        p->hasSaved = 1;
    }
    else
    {
        ZelUint32 total = ZelDataBufferGetLength(&p->saved) + length;
        ZelUint32 capacity = ZelDataBufferGetCapacity(&p->saved);
        if (total > capacity &&
            !ZelDataBufferEnsureExclusiveCapacity(&p->saved, total > 2 * capacity ? total : 2 * capacity, p->allocator))
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                              "WebProxyTransportResponseProcessorWrite: DataBufferEnsureExclusiveCapacity failed.");
            return false;
        }
    }
    ZelDataBufferAppendBytes(&p->saved, data, length);
    return true;
}

static bool ZelCsWebProxyBuildResponse_(ZelCsWebProxyResponseProcessor *p, const ZelUint8 *data, ZelUint32 from,
                                        ZelUint32 through, ZelString *response)
{
    ZelUint32 saved = p->hasSaved ? ZelDataBufferGetLength(&p->saved) : 0;
    if (ZelStringConstructDefault(response, p->allocator) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "WebProxyTransportRecvConnectResponse: StringConstructDefault failed.");
        return false;
    }
    const char *failure = NULL;
    if (!ZelStringReserve(response, 4 + saved + (through + 1 - from)))
        failure = "WebProxyTransportRecvConnectResponse: StringReserve failed.";
    else if (ZelStringAppendCStr(response, kHttp) == NULL)
        failure = "WebProxyTransportRecvConnectResponse: StringAppendCStr of header failed.";
    else if (saved > 0 &&
             ZelStringAppendCStrLen(response, (const char *)ZelDataBufferGetDataConst(&p->saved), saved) == NULL)
        failure = "WebProxyTransportRecvConnectResponse: ZelStringAppendCStrLen of saved data failed.";
    else if (ZelStringAppendCStrLen(response, (const char *)data + from, through + 1 - from) == NULL)
        failure = "WebProxyTransportRecvConnectResponse: StringAppendCStrLen of data failed.";
    if (failure != NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR, "%s", failure);
        ZelStringDestruct(response);
        return false;
    }
    return true;
}

ZelBool ZelCsWebProxyTransportRecvConnectResponse(ZelCsWebProxyResponseProcessor *p, const ZelUint8 *data,
                                                  ZelUint32 length, ZelBool *complete, ZelUint32 *consumed,
                                                  ZelString *response)
{
    *complete = ZEL_FALSE;
    *consumed = length;
    ZelUint32 i = 0;
    if (p->skip > 0)
    {
        i = p->skip < length ? p->skip : length;
        p->skip -= i;
    }
    // Where this chunk's share of the header starts: known once "HTTP" is.
    ZelUint32 saveFrom = p->httpMatched == 4 ? i : length;
    for (; i < length; i++)
    {
        if (++p->examined > ZEL_CS_WEB_PROXY_RESPONSE_LIMIT)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportRecvConnectResponse: Too much data, saftey "
                                                     "limit reached. Aborting response wait.");
            return ZEL_FALSE;
        }
        ZelUint8 c = data[i];
        if (p->httpMatched < 4)
        {
            if (c == (ZelUint8)kHttp[p->httpMatched])
            {
                if (++p->httpMatched == 4)
                    saveFrom = i + 1;
            }
            else
            {
                p->httpMatched = 0;
            }
            continue;
        }
        if (c != (ZelUint8)kHeaderEnd[p->endMatched])
        {
            p->endMatched = 0;
            continue;
        }
        if (++p->endMatched < 4)
            continue;
        if (!ZelCsWebProxyBuildResponse_(p, data, saveFrom, i, response))
            return ZEL_FALSE;
        ZelCsWebProxyResponseProcessorReset(p);
        *complete = ZEL_TRUE;
        *consumed = i + 1;
        return ZEL_TRUE;
    }
    if (saveFrom < length &&
        !ZelCsWebProxyTransportResponseProcessorWrite(p, data + saveFrom, length - saveFrom))
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyTransportRecvConnectResponse: WebProxyTransportResponseProcessorWrite failed.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Parsing ------------------------------------------------------------------------

// Whether [text, text + length) starts with word, in any letter case,
// followed by the end or one of the bytes of after.
static bool ZelCsWebProxyStartsWithWord_(const char *text, ZelUint32 length, const char *word, const char *after)
{
    ZelUint32 n = (ZelUint32)strlen(word);
    if (length < n || strncasecmp(text, word, n) != 0)
        return false;
    return length == n || strchr(after, text[n]) != NULL;
}

static ZelUint32 ZelCsWebProxySkipBlanks_(const char *text, ZelUint32 at, ZelUint32 end)
{
    while (at < end && (text[at] == ' ' || text[at] == '\t'))
        at++;
    return at;
}

// The status code of a status line ("HTTP/1.x SP 3DIGIT [SP reason]"), or
// -1 when the line has none in its place.
static int ZelCsWebProxyStatusCode_(const char *line, ZelUint32 length)
{
    if (length < 4 || memcmp(line, kHttp, 4) != 0)
        return -1;
    const char *space = (const char *)memchr(line, ' ', length);
    if (space == NULL)
        return -1;
    ZelUint32 at = (ZelUint32)(space - line);
    at = ZelCsWebProxySkipBlanks_(line, at, length);
    if (length - at < 3 || !isdigit((unsigned char)line[at]) || !isdigit((unsigned char)line[at + 1]) ||
        !isdigit((unsigned char)line[at + 2]))
        return -1;
    if (length - at > 3 && line[at + 3] != ' ' && line[at + 3] != '\t')
        return -1;
    return (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
}

// Decodes the challenge text [text, text + length) into challenge.
static bool ZelCsWebProxyDecodeChallenge_(const char *text, ZelUint32 length, ZelString *challenge)
{
    ZelAllocator *allocator = ZelStringGetAllocator(challenge);
    ZelString encoded;
    if (ZelStringConstructCStrLen(&encoded, text, length, allocator) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
        return false;
    }
    ZelUint32 capacity = (length / 4) * 3 + 3;
    ZelUint8 *decoded = (ZelUint8 *)ZelAllocatorAllocate(allocator, capacity);
    if (decoded == NULL)
    {
        ZelStringDestruct(&encoded);
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
        return false;
    }
    ZelUint32 decodedLength = 0;
    bool ok = ZelBase64Decode(ZelStringCStr(&encoded), decoded, &decodedLength) != ZEL_FALSE;
    if (!ok)
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING,
                          "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
    else if (ZelStringAssignCStrLen(challenge, (const char *)decoded, decodedLength) == NULL)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_ERROR,
                          "WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
        ok = false;
    }
    ZelAllocatorDeallocate(allocator, decoded, capacity);
    ZelStringDestruct(&encoded);
    return ok;
}

// A Content-Length value: decimal digits, at most 10 of them.
static ZelInt64 ZelCsWebProxyContentLength_(const char *line, ZelUint32 length)
{
    const char *colon = (const char *)memchr(line, ':', length);
    if (colon == NULL)
        return -1;
    ZelUint32 at = ZelCsWebProxySkipBlanks_(line, (ZelUint32)(colon - line) + 1, length);
    ZelInt64 value = 0;
    ZelUint32 digits = 0;
    while (at < length && isdigit((unsigned char)line[at]) && digits < 11)
    {
        value = value * 10 + (line[at] - '0');
        at++;
        digits++;
    }
    at = ZelCsWebProxySkipBlanks_(line, at, length);
    if (digits == 0 || digits > 10 || at != length)
        return -1;
    return value;
}

ZelBool ZelCsWebProxyTransportParseConnectResponse(const ZelString *response, const ZelCsWebProxySchemes *schemes,
                                                   ZelBool *success, ZelInt32 *scheme, ZelString *challenge,
                                                   ZelInt64 *bodyLength)
{
    *success = ZEL_FALSE;
    *scheme = ZEL_CS_WEB_PROXY_AUTH_UNKNOWN;
    *bodyLength = -1;
    const char *text = ZelStringCStr(response);
    ZelUint32 length = ZelStringLength(response);
    const char *crlf = (const char *)memmem(text, length, "\r\n", 2);
    if (crlf == NULL)
        return ZEL_FALSE;
    ZelUint32 statusLength = (ZelUint32)(crlf - text);
    int code = ZelCsWebProxyStatusCode_(text, statusLength);
    if (code == 200)
    {
        *success = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (code != 407)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportParseConnectResponse: Unexpected response: %.*s",
                          (int)statusLength, text);
        return ZEL_FALSE;
    }
    bool found = false;
    ZelUint32 at = statusLength + 2;
    while (at < length)
    {
        const char *lineEnd = (const char *)memmem(text + at, length - at, "\r\n", 2);
        ZelUint32 end = lineEnd != NULL ? (ZelUint32)(lineEnd - text) : length;
        const char *line = text + at;
        ZelUint32 lineLength = end - at;
        at = end + 2;
        if (lineLength == 0)
            break;
        if (ZelCsWebProxyStartsWithWord_(line, lineLength, "content-length", ": \t"))
        {
            *bodyLength = ZelCsWebProxyContentLength_(line, lineLength);
            continue;
        }
        if (found || !ZelCsWebProxyStartsWithWord_(line, lineLength, "proxy-authenticate", ": \t"))
            continue;
        const char *colon = (const char *)memchr(line, ':', lineLength);
        if (colon == NULL)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportParseConnectResponse: Proxy-Authenticate "
                                                     "parameter did not have proper delimeter.");
            return ZEL_FALSE;
        }
        ZelUint32 value = ZelCsWebProxySkipBlanks_(line, (ZelUint32)(colon - line) + 1, lineLength);
        if (value == lineLength)
        {
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportParseConnectResponse: Proxy-Authenticate "
                                                     "parameter did not have any data.");
            return ZEL_FALSE;
        }
        static const struct
        {
            const char *word;
            ZelInt32 scheme;
        } kWords[] = {{"basic", ZEL_CS_WEB_PROXY_AUTH_BASIC},
                      {"ntlm", ZEL_CS_WEB_PROXY_AUTH_NTLM},
                      {"negotiate", ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE}};
        const bool allowed[] = {schemes->basicAllowed != 0, schemes->ntlmAllowed != 0,
                                schemes->negotiateAvailable != 0};
        for (int w = 0; w < 3 && !found; w++)
        {
            if (!allowed[w] || !ZelCsWebProxyStartsWithWord_(line + value, lineLength - value, kWords[w].word, " \t"))
                continue;
            ZelUint32 rest = ZelCsWebProxySkipBlanks_(line, value + (ZelUint32)strlen(kWords[w].word), lineLength);
            if (ZelStringAssignCStr(challenge, "") == NULL)
                return ZEL_FALSE;
            if (kWords[w].scheme != ZEL_CS_WEB_PROXY_AUTH_BASIC && rest < lineLength &&
                !ZelCsWebProxyDecodeChallenge_(line + rest, lineLength - rest, challenge))
                return ZEL_FALSE;
            *scheme = kWords[w].scheme;
            found = true;
        }
        if (!found)
        {
            // The scheme's own parameters (nonces, challenges) are kept out
            // of the log.
            ZelUint32 word = value;
            while (word < lineLength && line[word] != ' ' && line[word] != '\t')
                word++;
            ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_INFO,
                              "WebProxyTransportParseConnectResponse: Skipping unsupported authentication scheme: %.*s%s",
                              (int)word, line, word < lineLength ? " ***" : "");
        }
    }
    if (!found)
    {
        ZEL_WEB_PROXY_LOG(ZEL_LOG_LEVEL_WARNING, "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate "
                                                 "field not found in 407 response.");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
