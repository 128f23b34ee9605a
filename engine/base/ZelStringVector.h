// ZelVector_ZelString: the vector of strings (names, element stacks, lists
// of texts). Elements are owned by the vector and copied with
// ZelStringConstructCopy, so each keeps the allocator of the string it was
// copied from. Ownership, growth, failures and threading as for every vector
// (ZelVector.h).
#ifndef ZEL_STRING_VECTOR_H
#define ZEL_STRING_VECTOR_H

#include "ZelString.h"
#include "ZelVector.h"

ZEL_VECTOR_DECLARE(ZelString)
ZEL_VECTOR_DECLARE_EQUAL(ZelString)
ZEL_VECTOR_DECLARE_LESS(ZelString)
ZEL_VECTOR_DECLARE_SEARCH(ZelString)

#define ZelVectorContainsCStr(T) ZelVector_##T##ContainsCStr
#define ZelVectorRemoveCStr(T) ZelVector_##T##RemoveCStr
#define ZelVectorPushBackUniqueCStr(T) ZelVector_##T##PushBackUniqueCStr

// True when a string equal to text exists.
ZelBool ZelVector_ZelStringContainsCStr(const ZelVector_ZelString *v, const char *text);
// Erases the first string equal to text; true when one was removed.
ZelBool ZelVector_ZelStringRemoveCStr(ZelVector_ZelString *v, const char *text);
// With unique set and an equal string present: adds nothing, true. Otherwise
// appends a copy of text made with the vector's allocator.
ZelBool ZelVector_ZelStringPushBackUniqueCStr(ZelVector_ZelString *v, const char *text, ZelBool unique);

#endif  // ZEL_STRING_VECTOR_H
