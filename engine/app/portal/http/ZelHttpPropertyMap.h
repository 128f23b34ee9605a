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
// 0.0, 0.0). The result is not used.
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

// The explicit port of url: -1, with out untouched, when there is no ":"
// after the first "//" (after the start without "//") or the number there is
// not greater than 0. Otherwise out gets url with the ":", the digits and
// the one character after them replaced by one "/" (the stretch cut at the
// end of the text), and for port 443 the scheme made "https://"; the port is
// returned (numbers beyond the 32-bit range saturate). False-free: a failed
// assignment of out also answers -1.
ZelInt32 ZelHttpUrlExtractPort(const char *url, ZelString *out);

#endif  // ZEL_HTTP_PROPERTY_MAP_H
