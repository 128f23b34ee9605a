// ZelUri: the address of a signalling endpoint: scheme, optional user, host,
// optional port and name=value parameters, written like
// scxp:user@host:port;transport=TLS.
//
// A URI owns its strings and parameter vector, all from the allocator it was
// built with. Not locked: the host-and-port text is cached on first use
// without a lock, so a URI shared between threads gets its cache built
// before it is shared.
#ifndef ZEL_URI_H
#define ZEL_URI_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelStringPair.h"
#include "ZelTypes.h"

typedef struct ZelUri
{
    ZelString scheme;
    ZelString user;  // empty without a user part
    ZelString host;
    ZelUint32 port;  // 0 without a port
    ZelString hostAndPort;       // "host:port", valid once hostAndPortValid is set
    ZelInt32 hostAndPortValid;
    ZelVector_ZelPair_ZelString__ZelString parameters;  // in the order they were added
    ZelAllocator *allocator;
} ZelUri;

// Texts longer than this (terminator included) are refused by the parser.
#define ZEL_URI_MAX_TEXT 256u

// The URI or null (nothing left allocated); no parameters. user may be null.
ZelUri *ZelUriConstruct(ZelUri *uri, const char *scheme, const char *user, const char *host, ZelUint32 port,
                        ZelAllocator *allocator);
// Parses text; null for a text of 256 bytes or more, a text without ":", or
// an allocation failure.
ZelUri *ZelUriConstructCStr(ZelUri *uri, const char *text, ZelAllocator *allocator);
// Scheme "scxp" (or "cmcp") with the parameter transport=transportName; a
// parameter that cannot be added does not fail the construction.
ZelUri *ZelUriConstructScxp(ZelUri *uri, const char *user, const char *host, ZelUint32 port,
                            const char *transportName, ZelAllocator *allocator);
ZelUri *ZelUriConstructCmcp(ZelUri *uri, const char *user, const char *host, ZelUint32 port,
                            const char *transportName, ZelAllocator *allocator);
// A deep copy with source's allocator; null on failure.
ZelUri *ZelUriConstructCopy(ZelUri *uri, const ZelUri *source);
// Assigns every part; returns the URI.
ZelUri *ZelUriAssign(ZelUri *uri, const ZelUri *source);
void ZelUriDestruct(ZelUri *uri);

// Appends a parameter; false when it cannot be allocated.
ZelBool ZelUriAddParameter(ZelUri *uri, const char *name, const char *value);
// The value of the first parameter named exactly name, or null.
const ZelString *ZelUriGetParameter(const ZelUri *uri, const char *name);
// "host:port" (the port written even when 0), built on first use.
const ZelString *ZelUriGetHostAndPort(ZelUri *uri);
// Appends the text form to string; always true.
ZelBool ZelUriToString(const ZelUri *uri, ZelString *string);
// Replaces string's contents with the text form; returns string, or null
// when it cannot be assigned.
ZelString *ZelUriFormat(ZelString *string, const ZelUri *uri);
// Replaces string's contents with [user "@"] host [":" port]; returns string.
ZelString *ZelUriGetAddress(const ZelUri *uri, ZelString *string);
// Write the text form, or the address, into buffer (always terminated when
// size > 0); return the full length, which the caller compares with size.
ZelUint32 ZelUriToCStr(const ZelUri *uri, char *buffer, ZelUint32 size);
ZelUint32 ZelUriFormatAddress(const ZelUri *uri, char *buffer, ZelUint32 size);

// Schemes and hosts compare ignoring ASCII case; users, ports and parameters
// exactly. Equal URIs are never less than each other and hash alike.
ZelBool ZelUriEqual(const ZelUri *a, const ZelUri *b);
ZelBool ZelUriLessThan(const ZelUri *a, const ZelUri *b);
// Hash of the host (case-folded) XOR hash of the user XOR the port.
ZelUint32 ZelUriHash(const ZelUri *uri);

#endif  // ZEL_URI_H
