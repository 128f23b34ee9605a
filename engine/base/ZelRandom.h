// ZelRandomGetBytes: the engine's one source of random bytes.
//
// Bytes come from a 500-byte pool refilled from an AES CTR_DRBG seeded by the
// operating system. One lock serialises pool and generator, so no two callers
// ever receive the same bytes; any thread may call it after
// ZelRandomInitialize.
#ifndef ZEL_RANDOM_H
#define ZEL_RANDOM_H

#include "ZelTypes.h"

#define ZEL_RANDOM_POOL_SIZE 500u

ZelBool ZelRandomInitialize(void);
void ZelRandomUninitialize(void);
// Refills the whole pool; false when the generator fails.
ZelBool ZelRandomFillPool(void);
// True when count random bytes were written to buffer.
ZelBool ZelRandomGetBytes(void *buffer, ZelUint32 count);
// Bytes of the pool not yet handed out.
ZelUint32 ZelRandomGetPoolRemaining(void);
// Generator requests since start (each at most 500 bytes).
ZelUint32 ZelRandomGetGenerateCount(void);

typedef struct ZelRandomSource ZelRandomSource;
typedef struct ZelRandomSourceOps
{
    ZelBool (*getBytes)(ZelRandomSource *source, void *buffer, ZelUint32 count);
} ZelRandomSourceOps;
struct ZelRandomSource
{
    const ZelRandomSourceOps *ops;
};

// Sets source to the default source (ZelRandomGetBytes).
ZelRandomSource *ZelRandomSourceGetDefault(ZelRandomSource *source);
static inline ZelBool ZelRandomSourceGetBytes(ZelRandomSource *source, void *buffer, ZelUint32 count)
{
    return source->ops->getBytes(source, buffer, count);
}

#endif  // ZEL_RANDOM_H
