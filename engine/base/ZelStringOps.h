// ZelString as an element of the generated containers (for the units that
// define instances): copies keep the source's allocator, as
// ZelStringConstructCopy does; ordering is byte order.
#ifndef ZEL_STRING_OPS_H
#define ZEL_STRING_OPS_H

#include "ZelContainerOps.h"
#include "ZelString.h"

struct ZelStringOps
{
    static constexpr bool kPlain = false;
    // A string holds no pointer into itself: a vector moves its strings
    // instead of copying them when it grows.
    static constexpr bool kRelocatable = true;
    static ZelString *CopyConstruct(ZelString *destination, const ZelString *source)
    {
        return ZelStringConstructCopy(destination, source);
    }
    static ZelString *Assign(ZelString *destination, const ZelString *source)
    {
        return ZelStringAssign(destination, source);
    }
    static void Destruct(ZelString *s) { ZelStringDestruct(s); }
    static ZelBool Equal(const ZelString *a, const ZelString *b) { return ZelStringEqual(a, b); }
    static ZelBool LessThan(const ZelString *a, const ZelString *b)
    {
        return ZelStringCompare(a, b) < 0 ? ZEL_TRUE : ZEL_FALSE;
    }
};

#endif  // ZEL_STRING_OPS_H
