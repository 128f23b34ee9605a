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

// A replacement byte source for tests: fills count bytes at buffer for
// context and answers whether it did. While installed, ZelRandomGetBytes
// (and the default source) take every byte from it, so credentials,
// tie-breakers and jittered timeouts are repeatable. Null restores the
// generator. Install it before the threads that draw bytes start.
typedef ZelBool (*ZelRandomHook)(void *context, void *buffer, ZelUint32 count);
void ZelRandomSetHook(ZelRandomHook hook, void *context);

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
