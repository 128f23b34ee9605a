// URIs: construction, the parser, the text forms and comparisons.
//
// Equality takes schemes and hosts without regard to ASCII case. So that
// ordering and hashing agree with it, the ordering compares those two parts
// case-folded as well, and the hash folds the host's letters before hashing
// (for a host already in lower case the value is that of the plain string
// hash).
#include "ZelUri.h"

#include <string.h>

#include "ZelFormat.h"
#include "ZelSimpleLexer.h"
#include "ZelStr.h"

static void ZelUriDestructParts(ZelUri *uri)
{
    ZelVector_ZelPair_ZelString__ZelStringDestruct(&uri->parameters);
    ZelStringDestruct(&uri->hostAndPort);
    ZelStringDestruct(&uri->host);
    ZelStringDestruct(&uri->user);
    ZelStringDestruct(&uri->scheme);
}

ZelUri *ZelUriConstruct(ZelUri *uri, const char *scheme, const char *user, const char *host, ZelUint32 port,
                        ZelAllocator *allocator)
{
    uri->allocator = allocator;
    uri->port = port;
    uri->hostAndPortValid = 0;
    ZelStringConstructDefault(&uri->user, allocator);
    ZelStringConstructDefault(&uri->host, allocator);
    ZelStringConstructDefault(&uri->hostAndPort, allocator);
    ZelVector_ZelPair_ZelString__ZelStringConstructDefault(&uri->parameters, allocator);
    if (ZelStringConstructCStr(&uri->scheme, scheme, allocator) == nullptr)
    {
        ZelStringConstructDefault(&uri->scheme, allocator);
        ZelUriDestructParts(uri);
        return nullptr;
    }
    if ((user != nullptr && ZelStringAssignCStr(&uri->user, user) == nullptr) ||
        ZelStringAssignCStr(&uri->host, host) == nullptr)
    {
        ZelUriDestructParts(uri);
        return nullptr;
    }
    return uri;
}

// Decimal digits up to the first other character; no digits give 0. A value
// past 32 bits stops at the largest one, as the C library's conversion does.
static ZelUint32 ZelUriParsePort(const char *text)
{
    ZelUint64 value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
    {
        value = value * 10 + (ZelUint64)(*text - '0');
        if (value > 0xFFFFFFFFu)
            value = 0xFFFFFFFFu;
    }
    return (ZelUint32)value;
}

ZelUri *ZelUriConstructCStr(ZelUri *uri, const char *text, ZelAllocator *allocator)
{
    char work[ZEL_URI_MAX_TEXT];
    if (ZelStrLCpy(work, text, sizeof(work)) >= sizeof(work))
        return nullptr;
    ZelSimpleLexer lexer;
    ZelSimpleLexerConstruct(&lexer, work);
    char *scheme = ZelSimpleLexerNextToken(&lexer, ":", ZEL_FALSE, ZEL_FALSE);
    char *address = ZelSimpleLexerNextToken(&lexer, ";", ZEL_FALSE, ZEL_FALSE);
    if (scheme == nullptr || address == nullptr)
        return nullptr;
    const char *user = nullptr;
    char *rest = address;
    char *at = strchr(address, '@');
    if (at != nullptr)
    {
        *at = '\0';
        user = address;
        rest = at + 1;
    }
    ZelUint32 port = 0;
    char *colon = ZelStrRChr(rest, ':');
    if (colon != nullptr)
    {
        *colon = '\0';
        port = ZelUriParsePort(colon + 1);
    }
    if (ZelUriConstruct(uri, scheme, user, rest, port, allocator) == nullptr)
        return nullptr;
    for (char *token; (token = ZelSimpleLexerNextToken(&lexer, ";", ZEL_FALSE, ZEL_FALSE)) != nullptr;)
    {
        char *equals = strchr(token, '=');
        if (equals == nullptr)
            continue;
        *equals = '\0';
        ZelUriAddParameter(uri, token, equals + 1);
    }
    return uri;
}

static ZelUri *ZelUriConstructWithTransport(ZelUri *uri, const char *scheme, const char *user, const char *host,
                                            ZelUint32 port, const char *transportName, ZelAllocator *allocator)
{
    if (ZelUriConstruct(uri, scheme, user, host, port, allocator) == nullptr)
        return nullptr;
    ZelUriAddParameter(uri, "transport", transportName);
    return uri;
}

ZelUri *ZelUriConstructScxp(ZelUri *uri, const char *user, const char *host, ZelUint32 port,
                            const char *transportName, ZelAllocator *allocator)
{
    return ZelUriConstructWithTransport(uri, "scxp", user, host, port, transportName, allocator);
}

ZelUri *ZelUriConstructCmcp(ZelUri *uri, const char *user, const char *host, ZelUint32 port,
                            const char *transportName, ZelAllocator *allocator)
{
    return ZelUriConstructWithTransport(uri, "cmcp", user, host, port, transportName, allocator);
}

ZelUri *ZelUriConstructCopy(ZelUri *uri, const ZelUri *source)
{
    uri->allocator = source->allocator;
    uri->port = source->port;
    uri->hostAndPortValid = source->hostAndPortValid;
    ZelStringConstructDefault(&uri->scheme, source->allocator);
    ZelStringConstructDefault(&uri->user, source->allocator);
    ZelStringConstructDefault(&uri->host, source->allocator);
    ZelStringConstructDefault(&uri->hostAndPort, source->allocator);
    ZelVector_ZelPair_ZelString__ZelStringConstructDefault(&uri->parameters, source->allocator);
    if (ZelStringAssign(&uri->scheme, &source->scheme) == nullptr ||
        ZelStringAssign(&uri->user, &source->user) == nullptr ||
        ZelStringAssign(&uri->host, &source->host) == nullptr ||
        (source->hostAndPortValid && ZelStringAssign(&uri->hostAndPort, &source->hostAndPort) == nullptr) ||
        ZelVector_ZelPair_ZelString__ZelStringAssign(&uri->parameters, &source->parameters) == nullptr)
    {
        ZelUriDestructParts(uri);
        return nullptr;
    }
    return uri;
}

ZelUri *ZelUriAssign(ZelUri *uri, const ZelUri *source)
{
    if (uri == source)
        return uri;
    ZelStringAssign(&uri->scheme, &source->scheme);
    ZelStringAssign(&uri->user, &source->user);
    ZelStringAssign(&uri->host, &source->host);
    uri->port = source->port;
    if (source->hostAndPortValid)
        ZelStringAssign(&uri->hostAndPort, &source->hostAndPort);
    uri->hostAndPortValid = source->hostAndPortValid;
    ZelVector_ZelPair_ZelString__ZelStringAssign(&uri->parameters, &source->parameters);
    return uri;
}

void ZelUriDestruct(ZelUri *uri)
{
    ZelUriDestructParts(uri);
}

ZelBool ZelUriAddParameter(ZelUri *uri, const char *name, const char *value)
{
    ZelPair_ZelString__ZelString pair;
    if (ZelPair_ZelString__ZelStringConstruct(&pair, name, value, uri->allocator) == nullptr)
        return ZEL_FALSE;
    ZelBool added = ZelVector_ZelPair_ZelString__ZelStringPushBack(&uri->parameters, &pair);
    ZelPair_ZelString__ZelStringDestruct(&pair);
    return added;
}

const ZelString *ZelUriGetParameter(const ZelUri *uri, const char *name)
{
    ZelPair_ZelString__ZelString *end = ZelVector_ZelPair_ZelString__ZelStringEnd(&uri->parameters);
    for (ZelPair_ZelString__ZelString *p = ZelVector_ZelPair_ZelString__ZelStringBegin(&uri->parameters); p != end;
         p++)
    {
        if (ZelStringEqualCStr(&p->first, name))
            return &p->second;
    }
    return nullptr;
}

const ZelString *ZelUriGetHostAndPort(ZelUri *uri)
{
    if (!uri->hostAndPortValid)
    {
        ZelStringAssignFormatted(&uri->hostAndPort, "%s:%u", ZelStringCStr(&uri->host), uri->port);
        uri->hostAndPortValid = 1;
    }
    return &uri->hostAndPort;
}

ZelBool ZelUriToString(const ZelUri *uri, ZelString *string)
{
    ZelStringAppendFormatted(string, "%s:", ZelStringCStr(&uri->scheme));
    if (ZelStringLength(&uri->user) > 0)
        ZelStringAppendFormatted(string, "%s@", ZelStringCStr(&uri->user));
    ZelStringAppendFormatted(string, "%s", ZelStringCStr(&uri->host));
    if (uri->port != 0)
        ZelStringAppendFormatted(string, ":%u", uri->port);
    ZelPair_ZelString__ZelString *end = ZelVector_ZelPair_ZelString__ZelStringEnd(&uri->parameters);
    for (ZelPair_ZelString__ZelString *p = ZelVector_ZelPair_ZelString__ZelStringBegin(&uri->parameters); p != end;
         p++)
        ZelStringAppendFormatted(string, ";%s=%s", ZelStringCStr(&p->first), ZelStringCStr(&p->second));
    return ZEL_TRUE;
}

ZelString *ZelUriFormat(ZelString *string, const ZelUri *uri)
{
    if (ZelStringAssignCStr(string, "") == nullptr)
        return nullptr;
    ZelUriToString(uri, string);
    return string;
}

ZelString *ZelUriGetAddress(const ZelUri *uri, ZelString *string)
{
    ZelStringAssignCStr(string, "");
    if (ZelStringLength(&uri->user) > 0)
        ZelStringAppendFormatted(string, "%s@", ZelStringCStr(&uri->user));
    ZelStringAppendFormatted(string, "%s", ZelStringCStr(&uri->host));
    if (uri->port != 0)
        ZelStringAppendFormatted(string, ":%u", uri->port);
    return string;
}

static void ZelUriWriteAddress(const ZelUri *uri, ZelTextBuffer *writer)
{
    if (ZelStringLength(&uri->user) > 0)
        ZelTextBufferAppendFormatted(writer, "%s@", ZelStringCStr(&uri->user));
    ZelTextBufferAppendFormatted(writer, "%s", ZelStringCStr(&uri->host));
    if (uri->port != 0)
        ZelTextBufferAppendFormatted(writer, ":%u", uri->port);
}

ZelUint32 ZelUriToCStr(const ZelUri *uri, char *buffer, ZelUint32 size)
{
    ZelTextBuffer writer;
    ZelTextBufferConstruct(&writer, buffer, size);
    ZelTextBufferAppendFormatted(&writer, "%s:", ZelStringCStr(&uri->scheme));
    ZelUriWriteAddress(uri, &writer);
    ZelPair_ZelString__ZelString *end = ZelVector_ZelPair_ZelString__ZelStringEnd(&uri->parameters);
    for (ZelPair_ZelString__ZelString *p = ZelVector_ZelPair_ZelString__ZelStringBegin(&uri->parameters); p != end;
         p++)
        ZelTextBufferAppendFormatted(&writer, ";%s=%s", ZelStringCStr(&p->first), ZelStringCStr(&p->second));
    return writer.length;
}

ZelUint32 ZelUriFormatAddress(const ZelUri *uri, char *buffer, ZelUint32 size)
{
    ZelTextBuffer writer;
    ZelTextBufferConstruct(&writer, buffer, size);
    ZelUriWriteAddress(uri, &writer);
    return writer.length;
}

ZelBool ZelUriEqual(const ZelUri *a, const ZelUri *b)
{
    return ZelStrCaseCmp(ZelStringCStr(&a->scheme), ZelStringCStr(&b->scheme)) == 0 &&
           ZelStringEqual(&a->user, &b->user) &&
           ZelStrCaseCmp(ZelStringCStr(&a->host), ZelStringCStr(&b->host)) == 0 && a->port == b->port &&
           ZelVector_ZelPair_ZelString__ZelStringEqual(&a->parameters, &b->parameters);
}

ZelBool ZelUriLessThan(const ZelUri *a, const ZelUri *b)
{
    int c = ZelStrCaseCmp(ZelStringCStr(&a->scheme), ZelStringCStr(&b->scheme));
    if (c != 0)
        return c < 0;
    c = ZelStringCompare(&a->user, &b->user);
    if (c != 0)
        return c < 0;
    c = ZelStrCaseCmp(ZelStringCStr(&a->host), ZelStringCStr(&b->host));
    if (c != 0)
        return c < 0;
    if (a->port != b->port)
        return a->port < b->port;
    return ZelVector_ZelPair_ZelString__ZelStringLessThan(&a->parameters, &b->parameters);
}

// The string hash (h = h * 33 + signed byte) over the host's bytes with A to
// Z folded to lower case.
static ZelUint32 ZelUriHashFolded(const ZelString *s)
{
    const char *text = ZelStringCStr(s);
    ZelUint32 hash = 0;
    for (ZelUint32 i = 0; i < ZelStringLength(s); i++)
        hash = hash * 33u + (ZelUint32)(ZelInt32)(ZelInt8)ZelCharToLower(text[i]);
    return hash;
}

ZelUint32 ZelUriHash(const ZelUri *uri)
{
    return ZelUriHashFolded(&uri->host) ^ ZelStringHash(&uri->user) ^ uri->port;
}
