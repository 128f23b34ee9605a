// Instances of the vector family over scalar elements.
#include "ZelScalarVectors.h"

#include "ZelVectorImpl.h"

// The operations come from ZelVectorImpl.h, so these macro lines emit each function once, here.
// LESS and SEARCH are defined for ZelUint32 and ZelUint16 only, exactly as the header declares
// them.
ZEL_VECTOR_DEFINE_PLAIN(ZelUint32, ZelScalarOps<ZelUint32>)
ZEL_VECTOR_DEFINE_EQUAL(ZelUint32)
ZEL_VECTOR_DEFINE_LESS(ZelUint32)
ZEL_VECTOR_DEFINE_SEARCH(ZelUint32)

ZEL_VECTOR_DEFINE_PLAIN(ZelUint16, ZelScalarOps<ZelUint16>)
ZEL_VECTOR_DEFINE_EQUAL(ZelUint16)
ZEL_VECTOR_DEFINE_LESS(ZelUint16)
ZEL_VECTOR_DEFINE_SEARCH(ZelUint16)

ZEL_VECTOR_DEFINE_PLAIN(ZelUint64, ZelScalarOps<ZelUint64>)
ZEL_VECTOR_DEFINE_EQUAL(ZelUint64)

ZEL_VECTOR_DEFINE_PLAIN(ZelVoidPtr, ZelScalarOps<ZelVoidPtr>)
ZEL_VECTOR_DEFINE_EQUAL(ZelVoidPtr)
