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
    ZelString name;
    ZelString version;
    ZelAllocator *allocator;
} ZelIdentity;

// The identity with copies of both texts; null when a copy fails.
ZelIdentity *ZelIdentityConstruct(ZelIdentity *identity, const char *name, const char *version,
                                  ZelAllocator *allocator);
// A copy with the source's allocator; null when a copy fails.
ZelIdentity *ZelIdentityConstructCopy(ZelIdentity *identity, const ZelIdentity *source);
// identity becomes a copy of source; null (identity unchanged) on failure.
ZelIdentity *ZelIdentityAssign(ZelIdentity *identity, const ZelIdentity *source);
void ZelIdentityDestruct(ZelIdentity *identity);
// The texts ("" when empty), or null for a null identity.
const char *ZelIdentityGetNameCStr(const ZelIdentity *identity);
const char *ZelIdentityGetVersionCStr(const ZelIdentity *identity);
ZelBool ZelIdentityEqual(const ZelIdentity *a, const ZelIdentity *b);

ZEL_VECTOR_DECLARE(ZelIdentity)
ZEL_VECTOR_DECLARE_EQUAL(ZelIdentity)

#endif  // ZEL_IDENTITY_H
