// The protocol schema's types (ZelProtocolSchema.h, generated) and the two
// conversions that sit beside them: show parameters between the flags-and-
// values form that sessions take from their callers and the XML type, and
// identity lists between the session description and the XML type.
#ifndef ZEL_PROTOCOL_H
#define ZEL_PROTOCOL_H

#include "ZelIdentity.h"
#include "ZelProtocolSchema.h"

// Flags of ZelShowParameters: which values hold something.
#define ZEL_SHOW_PARAMETERS_PREFERENCE 0x1u
#define ZEL_SHOW_PARAMETERS_WINDOW_SIZE 0x2u  // width and height
#define ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC 0x4u
#define ZEL_SHOW_PARAMETERS_PIXEL_RATE 0x8u
#define ZEL_SHOW_PARAMETERS_BANDWIDTH 0x10u
#define ZEL_SHOW_PARAMETERS_MIN_WINDOW_SIZE 0x20u  // minWidth and minHeight
#define ZEL_SHOW_PARAMETERS_MIN_FRAMES_PER_SEC 0x40u
#define ZEL_SHOW_PARAMETERS_MIN_PIXEL_RATE 0x80u
#define ZEL_SHOW_PARAMETERS_MIN_BANDWIDTH 0x100u
#define ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF 0x200u

// How a receiver wants a source shown, as sessions take it from callers.
typedef struct ZelShowParameters
{
    ZelUint32 flags;
    ZelUint32 preference;
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 framesPerSec;
    ZelUint32 pixelRate;
    ZelUint32 bandwidth;
    ZelUint32 minWidth;
    ZelUint32 minHeight;
    ZelUint32 minFramesPerSec;
    ZelUint32 minPixelRate;
    ZelUint32 minBandwidth;
    ZelUint32 temporalSpatialTradeoff;
} ZelShowParameters;

// Constructs xmlParams holding the members whose flags are set; never fails
// (no member allocates), so it returns xmlParams.
ZelProtocolShowParameters *ZelProtocolShowParametersConstructFromShowParameters(
    ZelProtocolShowParameters *xmlParams, const ZelShowParameters *showParams, ZelAllocator *allocator);
// Sets the flags from the members present and copies their values; the values
// of absent members keep what they held. Returns showParams.
ZelShowParameters *ZelShowParametersConstructFromProtocol(ZelShowParameters *showParams,
                                                          const ZelProtocolShowParameters *xmlParams);

// Appends one identity per XML identity, with the target's allocator. Null
// when xmlIdentities is null, and null with the target as it was when memory
// ran out; an empty source leaves the target unchanged.
ZelVector_ZelIdentity *ZelVector_ZelIdentityAppendFromProtocol(ZelVector_ZelIdentity *identities,
                                                               const ZelVector_ZelProtocolIdentity *xmlIdentities);
// The reverse, with the same rules.
ZelVector_ZelProtocolIdentity *ZelVector_ZelProtocolIdentityAppendFromIdentities(
    ZelVector_ZelProtocolIdentity *xmlIdentities, const ZelVector_ZelIdentity *identities);

#endif  // ZEL_PROTOCOL_H
