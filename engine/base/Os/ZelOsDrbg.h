// The AES counter-mode deterministic random bit generator (NIST SP 800-90A
// CTR_DRBG), seeded from the operating system's entropy source.
//
// One generator is one object; it is not locked, its owner serialises use.
#ifndef ZEL_OS_DRBG_H
#define ZEL_OS_DRBG_H

#include "ZelTypes.h"

typedef struct ZelOsDrbg ZelOsDrbg;

// Instantiates a generator without personalisation data; null on failure.
ZelOsDrbg *ZelOsDrbgCreate(void);
// Uninstantiates (wiping its state) and frees it.
void ZelOsDrbgDestroy(ZelOsDrbg *drbg);
// Writes count bytes; false on failure.
ZelBool ZelOsDrbgGenerate(ZelOsDrbg *drbg, ZelByte *out, ZelUint32 count);

#endif  // ZEL_OS_DRBG_H
