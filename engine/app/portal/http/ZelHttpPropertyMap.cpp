// The HTTP send properties and the URL port rule.
#include "ZelHttpPropertyMap.h"

#include <limits.h>
#include <string.h>

#include <string>

ZelHttpPropertyMap *ZelHttpPropertyMapConstruct(ZelAllocator *nodeAllocator, ZelAllocator *bucketAllocator,
                                                ZelHttpPropertyMap *map)
{
    if (ZelUnordered_ZelString__ZelStringConstruct(&map->table, ZelStringHash, 2, bucketAllocator, nodeAllocator) ==
        NULL)
        return NULL;
    map->progressCallback = NULL;
    map->progressData = NULL;
    map->destination = NULL;
    return map;
}

void ZelHttpPropertyMapDestruct(ZelHttpPropertyMap *map)
{
    ZelUnordered_ZelString__ZelStringDestruct(&map->table);
}

ZelBool ZelHttpPropertyMapInsert(const char *name, ZelHttpPropertyMap *map, const char *value)
{
    ZelPair_ZelString__ZelString pair;
    if (ZelPair_ZelString__ZelStringConstruct(&pair, name != NULL ? name : "", value != NULL ? value : "",
                                              ZelAllocatorGetMalloc()) == NULL)
        return ZEL_FALSE;
    ZelBool inserted = ZEL_FALSE;
    ZelListNode_ZelPair_ZelString__ZelString *node =
        ZelUnordered_ZelString__ZelStringInsert(&map->table, &pair, &inserted);
    ZelPair_ZelString__ZelStringDestruct(&pair);
    return node != NULL && inserted ? ZEL_TRUE : ZEL_FALSE;
}

const char *ZelHttpPropertyMapGet(const ZelHttpPropertyMap *map, const char *name)
{
    if (name == NULL)
        return NULL;
    ZelString key;
    if (ZelStringConstructCStr(&key, name, ZelAllocatorGetMalloc()) == NULL)
        return NULL;
    ZelListNode_ZelPair_ZelString__ZelString *node = ZelUnordered_ZelString__ZelStringFind(&map->table, &key);
    ZelStringDestruct(&key);
    if (ZelUnordered_ZelString__ZelStringIteratorEqual(node, ZelUnordered_ZelString__ZelStringEnd(&map->table)))
        return NULL;
    const char *value = ZelStringCStr(&ZelUnordered_ZelString__ZelStringIteratorDeref(node)->second);
    return value != NULL ? value : "";
}

namespace {

// The port rule; with limit, a port above 65535 is none.
ZelInt32 ExtractPort(const char *url, ZelString *out, bool limit)
{
    if (url == NULL)
        return -1;
    // Only the authority may name a port: it starts after the first "//"
    // (at the start without one) and ends at the path, query or fragment.
    const char *slashes = strstr(url, "//");
    const char *authority = slashes != NULL ? slashes + 2 : url;
    const char *end = authority + strcspn(authority, "/?#");
    // User information ("user:secret@") holds no port.
    const char *host = authority;
    for (const char *at = authority; at < end; at++)
        if (*at == '@')
            host = at + 1;
    const char *colon = NULL;
    if (*host == '[')
    {
        // A bracketed IPv6 literal: the port separator follows the "]".
        const char *close = (const char *)memchr(host, ']', (size_t)(end - host));
        if (close != NULL && close + 1 < end && close[1] == ':')
            colon = close + 1;
    }
    else
        colon = (const char *)memchr(host, ':', (size_t)(end - host));
    if (colon == NULL)
        return -1;
    // The number reads like atoi: leading blanks and a sign, then digits;
    // counting stops past the largest port, so a long run cannot overflow.
    const char *p = colon + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long port = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (port < INT_MAX)
            port = port * 10 + (*p - '0');
    if (negative || port <= 0 || (limit && port > ZEL_HTTP_URL_PORT_MAX))
        return -1;
    if (port > INT_MAX)
        port = INT_MAX;
    // The stretch replaced: ":", what the number took, and one character more.
    std::string text(url, (size_t)(colon - url));
    text += '/';
    if (*p != '\0')
        text += p + 1;
    if (port == 443)
    {
        if (text.find("https://") == std::string::npos)
        {
            size_t plain = text.find("http://");
            if (plain != std::string::npos)
                text.insert(plain + 4, "s");
            else
                text.insert(0, "https://");
        }
    }
    if (ZelStringAssignCStrLen(out, text.data(), (ZelUint32)text.size()) == NULL)
        return -1;
    return (ZelInt32)port;
}

}  // namespace

ZelInt32 ZelHttpUrlExtractPort(const char *url, ZelString *out) { return ExtractPort(url, out, true); }

ZelInt32 ZelHttpUrlExtractAnyPort(const char *url, ZelString *out) { return ExtractPort(url, out, false); }
