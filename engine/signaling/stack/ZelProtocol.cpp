// Show parameters and identity lists between their internal and XML forms.
#include "ZelProtocol.h"

#include <stddef.h>

namespace {

// The internal flags and the XML presence bits differ; one row per member.
// Window sizes carry two values (width and height).
struct ShowParameterRow
{
    ZelUint32 flag;
    ZelUint32 xmlBit;
    size_t value;       // offset in ZelShowParameters
    size_t second;      // offset of the height, for window sizes
    size_t xmlMember;   // offset in ZelProtocolShowParameters
    bool resolution;
};

#define SP(field) offsetof(ZelShowParameters, field)
#define XP(field) offsetof(ZelProtocolShowParameters, field)
const ShowParameterRow kShowParameterRows[] = {
    {ZEL_SHOW_PARAMETERS_PREFERENCE, 0x8, SP(preference), 0, XP(preference), false},
    {ZEL_SHOW_PARAMETERS_WINDOW_SIZE, 0x1, SP(width), SP(height), XP(windowSize), true},
    {ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC, 0x2, SP(framesPerSec), 0, XP(framesPerSec), false},
    {ZEL_SHOW_PARAMETERS_PIXEL_RATE, 0x4, SP(pixelRate), 0, XP(pixelRate), false},
    {ZEL_SHOW_PARAMETERS_BANDWIDTH, 0x10, SP(bandwidth), 0, XP(bandwidth), false},
    {ZEL_SHOW_PARAMETERS_MIN_WINDOW_SIZE, 0x20, SP(minWidth), SP(minHeight), XP(minWindowSize), true},
    {ZEL_SHOW_PARAMETERS_MIN_FRAMES_PER_SEC, 0x40, SP(minFramesPerSec), 0, XP(minFramesPerSec), false},
    {ZEL_SHOW_PARAMETERS_MIN_PIXEL_RATE, 0x80, SP(minPixelRate), 0, XP(minPixelRate), false},
    {ZEL_SHOW_PARAMETERS_MIN_BANDWIDTH, 0x100, SP(minBandwidth), 0, XP(minBandwidth), false},
    {ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF, 0x200, SP(temporalSpatialTradeoff), 0,
     XP(temporalSpatialTradeoff), false},
};
#undef SP
#undef XP

template <class T>
T *At(void *base, size_t offset)
{
    return (T *)((char *)base + offset);
}

template <class T>
const T *At(const void *base, size_t offset)
{
    return (const T *)((const char *)base + offset);
}

}  // namespace

ZelProtocolShowParameters *ZelProtocolShowParametersConstructFromShowParameters(
    ZelProtocolShowParameters *xmlParams, const ZelShowParameters *showParams, ZelAllocator *allocator)
{
    ZelProtocolShowParametersConstructDefault(xmlParams, allocator);
    for (const ShowParameterRow &row : kShowParameterRows)
    {
        if ((showParams->flags & row.flag) == 0)
            continue;
        if (row.resolution)
        {
            ZelProtocolResolution *r = At<ZelProtocolResolution>(xmlParams, row.xmlMember);
            ZelProtocolResolutionConstruct(r, (ZelInt32)*At<ZelUint32>(showParams, row.value),
                                           (ZelInt32)*At<ZelUint32>(showParams, row.second), allocator);
        }
        else
        {
            *At<ZelUint32>(xmlParams, row.xmlMember) = *At<ZelUint32>(showParams, row.value);
        }
        xmlParams->presence |= row.xmlBit;
    }
    return xmlParams;
}

ZelShowParameters *ZelShowParametersConstructFromProtocol(ZelShowParameters *showParams,
                                                          const ZelProtocolShowParameters *xmlParams)
{
    showParams->flags = 0;
    for (const ShowParameterRow &row : kShowParameterRows)
    {
        if ((xmlParams->presence & row.xmlBit) == 0)
            continue;
        if (row.resolution)
        {
            const ZelProtocolResolution *r = At<ZelProtocolResolution>(xmlParams, row.xmlMember);
            *At<ZelUint32>(showParams, row.value) = (ZelUint32)r->width;
            *At<ZelUint32>(showParams, row.second) = (ZelUint32)r->height;
        }
        else
        {
            *At<ZelUint32>(showParams, row.value) = *At<ZelUint32>(xmlParams, row.xmlMember);
        }
        showParams->flags |= row.flag;
    }
    return showParams;
}

ZelVector_ZelIdentity *ZelVector_ZelIdentityAppendFromProtocol(ZelVector_ZelIdentity *identities,
                                                               const ZelVector_ZelProtocolIdentity *xmlIdentities)
{
    if (xmlIdentities == NULL || identities == NULL)
        return NULL;
    ZelUint32 before = ZelVector_ZelIdentitySize(identities);
    for (const ZelProtocolIdentity *x = xmlIdentities->begin; x != xmlIdentities->end; ++x)
    {
        ZelIdentity item;
        bool ok = ZelIdentityConstructCStr(&item, ZelStringCStr(&x->name), ZelStringCStr(&x->version),
                                       identities->allocator) != NULL;
        if (ok)
        {
            ok = ZelVector_ZelIdentityPushBack(identities, &item) != ZEL_FALSE;
            ZelIdentityDestruct(&item);
        }
        if (!ok)
        {
            // A half-converted list would be taken for the whole one.
            ZelVector_ZelIdentityEraseRange(identities, identities->begin + before, identities->end);
            return NULL;
        }
    }
    return identities;
}

ZelVector_ZelProtocolIdentity *ZelVector_ZelProtocolIdentityAppendFromIdentities(
    ZelVector_ZelProtocolIdentity *xmlIdentities, const ZelVector_ZelIdentity *identities)
{
    if (identities == NULL || xmlIdentities == NULL)
        return NULL;
    ZelUint32 before = ZelVector_ZelProtocolIdentitySize(xmlIdentities);
    for (const ZelIdentity *i = identities->begin; i != identities->end; ++i)
    {
        ZelProtocolIdentity item;
        bool ok = ZelProtocolIdentityConstructCStr(&item, ZelStringCStr(&i->name), ZelStringCStr(&i->version),
                                                   xmlIdentities->allocator) != NULL;
        if (ok)
        {
            ok = ZelVector_ZelProtocolIdentityPushBack(xmlIdentities, &item) != ZEL_FALSE;
            ZelProtocolIdentityDestruct(&item);
        }
        if (!ok)
        {
            ZelVector_ZelProtocolIdentityEraseRange(xmlIdentities, xmlIdentities->begin + before, xmlIdentities->end);
            return NULL;
        }
    }
    return xmlIdentities;
}
