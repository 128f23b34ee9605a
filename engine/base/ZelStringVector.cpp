// The vector of strings.
#include "ZelStringVector.h"

#include "ZelStringOps.h"
#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelString, ZelStringOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelString)
ZEL_VECTOR_DEFINE_LESS(ZelString)
ZEL_VECTOR_DEFINE_SEARCH(ZelString)

namespace {

// A linear scan that returns the first match, or null for an empty vector. The result points into
// the vector, so it holds only until the vector changes.
ZelString *FindCStr(const ZelVector_ZelString *v, const char *text)
{
    for (ZelString *at = v->begin; at != v->end; ++at)
        if (ZelStringEqualCStr(at, text))
            return at;
    return NULL;
}

}  // namespace

ZelBool ZelVector_ZelStringContainsCStr(const ZelVector_ZelString *v, const char *text)
{
    return FindCStr(v, text) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelVector_ZelStringRemoveCStr(ZelVector_ZelString *v, const char *text)
{
    ZelString *found = FindCStr(v, text);
    if (found == NULL)
        return ZEL_FALSE;
    return ZelVector_ZelStringErase(v, found) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelVector_ZelStringPushBackUniqueCStr(ZelVector_ZelString *v, const char *text, ZelBool unique)
{
    // The element type is needed for the comparison and the append. Being made with the vector's
    // allocator, it passes that allocator on to the copy.
    ZelString held;
    if (ZelStringConstructCStr(&held, text, v->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool result = ZelVector_ZelStringPushBackUnique(v, &held, unique);
    // The vector took a copy, so this one goes whatever the result.
    ZelStringDestruct(&held);
    return result;
}
