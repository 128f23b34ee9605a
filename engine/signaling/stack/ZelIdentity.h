// ZelIdentity: a software identity of the session description (a name and a
// version), and ZelVector_ZelIdentity, the list a session offers or answers.
// Both strings use the identity's allocator. One thread at a time.
#ifndef ZEL_IDENTITY_H
#define ZEL_IDENTITY_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelIdentity
{
    ZelString name;     // "SarvoTechnology" for the local participant
    ZelString version;  // "2.1" for the local participant
    ZelAllocator *allocator;
} ZelIdentity;

// The identity with copies of both strings; null when a copy fails.
ZelIdentity *ZelIdentityConstruct(ZelIdentity *identity, const ZelString *name, const ZelString *version,
                                  ZelAllocator *allocator);
// The same from texts (null texts read as "").
ZelIdentity *ZelIdentityConstructCStr(ZelIdentity *identity, const char *name, const char *version,
                                      ZelAllocator *allocator);
// Empty name and version.
ZelIdentity *ZelIdentityConstructDefault(ZelIdentity *identity, ZelAllocator *allocator);
// A copy with the source's allocator; null when a copy fails.
ZelIdentity *ZelIdentityConstructCopy(ZelIdentity *identity, const ZelIdentity *source);
// identity becomes a copy of source; null (identity unchanged) on failure.
ZelIdentity *ZelIdentityAssign(ZelIdentity *identity, const ZelIdentity *source);
void ZelIdentityDestruct(ZelIdentity *identity);
// The strings or their texts ("" when empty), or null for a null identity.
const ZelString *ZelIdentityGetName(const ZelIdentity *identity);
const ZelString *ZelIdentityGetVersion(const ZelIdentity *identity);
const char *ZelIdentityGetNameCStr(const ZelIdentity *identity);
const char *ZelIdentityGetVersionCStr(const ZelIdentity *identity);
// Assign; false on failure.
ZelBool ZelIdentitySetName(ZelIdentity *identity, const ZelString *name);
ZelBool ZelIdentitySetVersion(ZelIdentity *identity, const ZelString *version);
// Assign through a string made with the identity's allocator; the new text,
// or null (the old text kept) when it cannot be stored.
const char *ZelIdentitySetNameCStr(ZelIdentity *identity, const char *name);
const char *ZelIdentitySetVersionCStr(ZelIdentity *identity, const char *version);
ZelBool ZelIdentityEqual(const ZelIdentity *a, const ZelIdentity *b);
// By name, then by version, in byte order.
ZelBool ZelIdentityLess(const ZelIdentity *a, const ZelIdentity *b);

ZEL_VECTOR_DECLARE(ZelIdentity)
ZEL_VECTOR_DECLARE_EQUAL(ZelIdentity)

ZelBool ZelIdentityListContains(const ZelVector_ZelIdentity *list, const ZelIdentity *identity);
// Erases the first equal identity, if any; true.
ZelBool ZelIdentityListRemove(ZelVector_ZelIdentity *list, const ZelIdentity *identity);
// True when an equal identity is present; else appends a copy and answers
// whether that worked.
ZelBool ZelIdentityListAddUnique(ZelVector_ZelIdentity *list, const ZelIdentity *identity);

#endif  // ZEL_IDENTITY_H
