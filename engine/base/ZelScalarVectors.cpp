// Instances of the vector family over scalar elements.
#include "ZelScalarVectors.h"

#include "ZelVectorImpl.h"

ZEL_VECTOR_DEFINE(ZelUint32, ZelScalarOps<ZelUint32>)
ZEL_VECTOR_DEFINE_EQUAL(ZelUint32)
ZEL_VECTOR_DEFINE_LESS(ZelUint32)
ZEL_VECTOR_DEFINE_SEARCH(ZelUint32)

ZEL_VECTOR_DEFINE(ZelUint16, ZelScalarOps<ZelUint16>)
ZEL_VECTOR_DEFINE_EQUAL(ZelUint16)
ZEL_VECTOR_DEFINE_LESS(ZelUint16)
ZEL_VECTOR_DEFINE_SEARCH(ZelUint16)

ZEL_VECTOR_DEFINE(ZelUint64, ZelScalarOps<ZelUint64>)
ZEL_VECTOR_DEFINE_EQUAL(ZelUint64)

ZEL_VECTOR_DEFINE(ZelVoidPtr, ZelScalarOps<ZelVoidPtr>)
ZEL_VECTOR_DEFINE_EQUAL(ZelVoidPtr)
