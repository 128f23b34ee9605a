// ZelRefCounted: the header of reference-counted engine objects.
//
// The count starts at 1; the release function frees the object. The owner of
// a reference calls the object's own reference and release operations.
#ifndef ZEL_REF_COUNTED_H
#define ZEL_REF_COUNTED_H

#include "ZelTypes.h"

typedef struct ZelRefCounted ZelRefCounted;
typedef void (*ZelRefCountedReleaseFunc)(ZelRefCounted *header);

struct ZelRefCounted
{
    ZelInt32 refCount;
    ZelRefCountedReleaseFunc release;
};

// Returns the header with count 1.
ZelRefCounted *ZelRefCountedConstruct(ZelRefCounted *header, ZelRefCountedReleaseFunc release);

#endif  // ZEL_REF_COUNTED_H
