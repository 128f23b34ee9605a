// ZelGenerationRequest: one generation that a participant asks to see in a
// showSelected command, as the server member hands it to its listener: the
// generation number, whether it is on, and its show parameters.
//
// It owns nothing: copies are byte copies and destroying one frees nothing.
#ifndef ZEL_GENERATION_REQUEST_H
#define ZEL_GENERATION_REQUEST_H

#include "ZelAllocator.h"
#include "ZelProtocol.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelGenerationRequest
{
    ZelUint32 id;  // the generation's "id"
    ZelUint8 on;   // the generation's state is "on"
    ZelShowParameters params;
    ZelAllocator *allocator;  // the list's the request was built into
} ZelGenerationRequest;

ZEL_VECTOR_DECLARE_PLAIN(ZelGenerationRequest)
ZEL_VECTOR_DECLARE_EQUAL(ZelGenerationRequest)

// Equal flag words, and equal values wherever a flag is set (both halves of
// a pair); values whose flag is clear do not count.
ZelBool ZelShowParametersEqual(const ZelShowParameters *a, const ZelShowParameters *b);
// Equal ids, on flags and show parameters; the allocator does not count.
ZelBool ZelGenerationRequestEqual(const ZelGenerationRequest *a, const ZelGenerationRequest *b);

#endif  // ZEL_GENERATION_REQUEST_H
