// The properties of one HTTP stack send (ZelHttpPropertyMap) and the URL
// port rule the stack applies (ZelHttpUrlExtractPort).
//
// A property map is a string-to-string hash table, names compared exactly,
// plus the three download members: the progress callback, its data and the
// destination stream. The construct operation sets only the table; a caller
// that asks for a download ("FileDownload" "True") sets the three members.
//
// Ownership: the map belongs to the one request thread that fills it and
// hands it to a send; the destination stream stays the caller's. Nothing
// here takes a lock.
#ifndef ZEL_HTTP_PROPERTY_MAP_H
#define ZEL_HTTP_PROPERTY_MAP_H

#include <stdio.h>

#include "ZelString.h"
#include "ZelStringStringMap.h"

// Download progress: (callback data, total bytes, bytes received so far,
// 0.0, 0.0). A non-zero answer stops the download: the send fails with
// plug-in result 42 and the bytes written so far stay in the file.
typedef int (*ZelHttpProgressCallback)(void *data, double total, double received, double unused1,
                                       double unused2);

typedef struct ZelHttpPropertyMap
{
    ZelUnordered_ZelString__ZelString table;
    ZelHttpProgressCallback progressCallback;
    void *progressData;
    FILE *destination;  // open for writing; the caller's
} ZelHttpPropertyMap;

// An empty table with two buckets and the string hash; the download members
// cleared. Null when the bucket storage cannot be had.
ZelHttpPropertyMap *ZelHttpPropertyMapConstruct(ZelAllocator *nodeAllocator, ZelAllocator *bucketAllocator,
                                                ZelHttpPropertyMap *map);
// Destructs every entry and gives the nodes and buckets back.
void ZelHttpPropertyMapDestruct(ZelHttpPropertyMap *map);
// Copies name and value into a new entry: true. False, with the table
// unchanged, when the name is present (its first value stays) or when
// storage cannot be had.
ZelBool ZelHttpPropertyMapInsert(const char *name, ZelHttpPropertyMap *map, const char *value);
// The value of the named property ("" when the stored value has no text),
// or null when the name is absent.
const char *ZelHttpPropertyMapGet(const ZelHttpPropertyMap *map, const char *name);

// The largest port a URL may name.
#define ZEL_HTTP_URL_PORT_MAX 65535

// The explicit port of url: -1, with out untouched, when the authority (the
// text after the first "//", or from the start without one, up to the path,
// query or fragment) has no ":" after its user information and outside a
// bracketed IPv6 literal, or when the number there is not from 1 to 65535
// (blanks and one sign may come before its digits). Otherwise out gets url
// with the ":", the number and the one character after it replaced by one
// "/" (the stretch cut at the end of the text), and for port 443 the scheme
// made "https://"; the port is returned. A failed assignment of out also
// answers -1.
ZelInt32 ZelHttpUrlExtractPort(const char *url, ZelString *out);
// The same rule for the stack's connect, which refuses the URL itself when
// its port is above 65535: such a port is returned (at most 2147483647).
ZelInt32 ZelHttpUrlExtractAnyPort(const char *url, ZelString *out);

// The request senders' names for the same map and rule.
typedef ZelHttpPropertyMap ZelUnordered_ZelString__ZelProperty;
static inline ZelInt32 ZelWinHttpExtractUrlPort(const char *url, ZelString *out)
{
    return ZelHttpUrlExtractPort(url, out);
}
// True when the option was new and is stored whole; false, changing
// nothing, when the name is present or storage runs out.
static inline ZelBool ZelHttpStackOptionsAdd(ZelUnordered_ZelString__ZelProperty *map, const char *name,
                                             const char *value)
{
    return ZelHttpPropertyMapInsert(name, map, value);
}
// The stored value ("" for one stored without text), or null when absent.
static inline const char *ZelHttpStackOptionsGet(const ZelUnordered_ZelString__ZelProperty *map, const char *name)
{
    return ZelHttpPropertyMapGet(map, name);
}

#endif  // ZEL_HTTP_PROPERTY_MAP_H
