// The utilities module and the engine's version tag.
//
// ZelUtilsInitialize / ZelUtilsUninitialize start and stop the module, a
// reference-counted init table of two pairs: the version tag, then the
// easing curves. Every engine module's table starts with this pair. Starts
// and stops come from the one thread that starts the engine, before it
// creates threads; afterwards the version is only read.
//
// A version is one 32-bit value: major in bits 24-31, minor 16-23, patch
// 8-15, build 0-7. The engine's own is parsed at start from its stored tag,
// giving 0.2.1.5.
#ifndef ZEL_UTILS_H
#define ZEL_UTILS_H

#include "ZelString.h"
#include "ZelTypes.h"

typedef ZelUint32 ZelVersion;

// Parses a tag such as "$Name: BUILD_3_4_5_10 $" (the head up to the first
// "_", then up to four numbers separated by "_", "$" or space; anything
// unreadable is 0). The tag text is cut up in place. Returns *version.
ZelVersion ZelVersionConstructFromTag(ZelVersion *version, char *tag);
void ZelVersionDestruct(ZelVersion *version);
ZelUint32 ZelVersionGetMajor(const ZelVersion *version);
ZelUint32 ZelVersionGetMinor(const ZelVersion *version);
ZelUint32 ZelVersionGetPatch(const ZelVersion *version);
ZelUint32 ZelVersionGetBuild(const ZelVersion *version);
// Assigns "major.minor.patch.build" to text; text, or null when it cannot be
// assigned.
ZelString *ZelVersionToString(const ZelVersion *version, ZelString *text);

// The engine's version (0 before the module's first start).
ZelVersion ZelGetVersion(void);
// The library version word under the name the codec uses: the same version,
// fixed by the build's tag. Every codec module starts this module first.
static inline ZelUint32 ZelGetLibraryVersion(void)
{
    return ZelGetVersion();
}

// The version pair of the module's table: parses the stored tag; always true.
ZelBool ZelVersionInitialize(void);
void ZelVersionUninitialize(void);

// Reference-counted start and stop of the utilities module.
ZelBool ZelUtilsInitialize(void);
void ZelUtilsUninitialize(void);

#endif  // ZEL_UTILS_H
