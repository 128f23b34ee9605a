// The multiplier and addend are those of the drand48 family. The value handed
// out is taken from the state before the step, so a generator seeded with s
// returns bits 16..47 of s first.
#include "ZelRand48.h"

#define ZEL_RAND48_MULTIPLIER 0x5DEECE66DULL
#define ZEL_RAND48_ADDEND 11ULL
#define ZEL_RAND48_MASK 0xFFFFFFFFFFFFULL

ZelRand48 *ZelRand48Construct(ZelRand48 *rand48, ZelUint32 seedLow, ZelUint32 seedHigh)
{
    rand48->low = seedLow;
    rand48->high = seedHigh & 0xFFFFu;
    return rand48;
}

void ZelRand48Destruct(ZelRand48 *rand48)
{
    (void)rand48;
}

ZelUint32 ZelRand48Next(ZelRand48 *rand48)
{
    ZelUint64 state = ((ZelUint64)rand48->high << 32) | rand48->low;
    ZelUint32 result = (ZelUint32)(state >> 16);
    state = (state * ZEL_RAND48_MULTIPLIER + ZEL_RAND48_ADDEND) & ZEL_RAND48_MASK;
    rand48->low = (ZelUint32)state;
    rand48->high = (ZelUint32)(state >> 32);
    return result;
}

static ZelBool ZelRand48SourceGetBytesOp(ZelRandomSource *source, void *buffer, ZelUint32 count)
{
    return ZelRand48SourceGetBytes((ZelRand48Source *)source, buffer, count);
}

static const ZelRandomSourceOps zelRand48SourceOps = {ZelRand48SourceGetBytesOp};

ZelRand48Source *ZelRand48SourceConstruct(ZelRand48Source *source, ZelUint32 seedLow, ZelUint32 seedHigh)
{
    source->ops = &zelRand48SourceOps;
    ZelRand48Construct(&source->state, seedLow, seedHigh);
    return source;
}

ZelBool ZelRand48SourceGetBytes(ZelRand48Source *source, void *buffer, ZelUint32 count)
{
    ZelUint8 *out = (ZelUint8 *)buffer;
    while (count > 0)
    {
        ZelUint32 value = ZelRand48Next(&source->state);
        ZelUint32 take = count < 4 ? count : 4;
        for (ZelUint32 i = 0; i < take; i++)
            out[i] = (ZelUint8)(value >> (8 * i));
        out += take;
        count -= take;
    }
    return ZEL_TRUE;
}
