// ZelRand48: a seeded 48-bit linear congruential generator, and a byte
// source over it.
//
// The generator is for randomising (report intervals and the like), never for
// secrets: those come from ZelRandomGetBytes. A generator belongs to one
// owner and is not locked; it owns no memory.
#ifndef ZEL_RAND48_H
#define ZEL_RAND48_H

#include "ZelRandom.h"
#include "ZelTypes.h"

typedef struct ZelRand48
{
    ZelUint32 low;   // bits 0 to 31 of the state
    ZelUint32 high;  // bits 32 to 47 of the state; the upper half stays 0
} ZelRand48;

// Seeds the state with (high mod 65536) * 2^32 + low; returns it.
ZelRand48 *ZelRand48Construct(ZelRand48 *rand48, ZelUint32 seedLow, ZelUint32 seedHigh);
void ZelRand48Destruct(ZelRand48 *rand48);
// Returns bits 16 to 47 of the state, then advances it the drand48 way.
ZelUint32 ZelRand48Next(ZelRand48 *rand48);

// A byte source over the generator. It starts with the same operation table
// as ZelRandomSource, so a pointer to it may stand where a ZelRandomSource
// is expected (deterministic bytes for tests and non-secret uses).
typedef struct ZelRand48Source
{
    const ZelRandomSourceOps *ops;
    ZelRand48 state;
} ZelRand48Source;

// Seeds the source and points it at its table; returns it.
ZelRand48Source *ZelRand48SourceConstruct(ZelRand48Source *source, ZelUint32 seedLow, ZelUint32 seedHigh);
// Fills count bytes: each whole group of four is one value, little-endian; a
// tail of 1 to 3 bytes takes the low bytes of one more value. Never fails.
ZelBool ZelRand48SourceGetBytes(ZelRand48Source *source, void *buffer, ZelUint32 count);

#endif  // ZEL_RAND48_H
