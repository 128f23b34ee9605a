// The base runtime's vectors of scalar elements: ZelVector_ZelUint32,
// ZelVector_ZelUint16, ZelVector_ZelUint64 (the word storage of ZelBitVector)
// and ZelVector_ZelVoidPtr. Elements are copied directly; copies never fail.
// Ownership and threading as for every vector (ZelVector.h).
#ifndef ZEL_SCALAR_VECTORS_H
#define ZEL_SCALAR_VECTORS_H

#include "ZelVector.h"

ZEL_VECTOR_DECLARE_PLAIN(ZelUint32)
ZEL_VECTOR_DECLARE_EQUAL(ZelUint32)
ZEL_VECTOR_DECLARE_LESS(ZelUint32)
ZEL_VECTOR_DECLARE_SEARCH(ZelUint32)

ZEL_VECTOR_DECLARE_PLAIN(ZelUint16)
ZEL_VECTOR_DECLARE_EQUAL(ZelUint16)
ZEL_VECTOR_DECLARE_LESS(ZelUint16)
ZEL_VECTOR_DECLARE_SEARCH(ZelUint16)

ZEL_VECTOR_DECLARE_PLAIN(ZelUint64)
ZEL_VECTOR_DECLARE_EQUAL(ZelUint64)

ZEL_VECTOR_DECLARE_PLAIN(ZelVoidPtr)
ZEL_VECTOR_DECLARE_EQUAL(ZelVoidPtr)

#endif  // ZEL_SCALAR_VECTORS_H
