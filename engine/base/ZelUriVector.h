// ZelVector_ZelUri: the vector of URIs (peer and route lists). Elements are
// deep copies owned by the vector, each with the allocator of the URI it was
// copied from. Ownership, growth, failures and threading as for every vector
// (ZelVector.h).
#ifndef ZEL_URI_VECTOR_H
#define ZEL_URI_VECTOR_H

#include "ZelUri.h"
#include "ZelVector.h"

ZEL_VECTOR_DECLARE(ZelUri)
ZEL_VECTOR_DECLARE_EQUAL(ZelUri)

#endif  // ZEL_URI_VECTOR_H
