#include "ZelGenerationRequest.h"

#include "ZelContainerOps.h"
#include "ZelVectorImpl.h"

namespace {

struct RequestOps : ZelPlainOps<ZelGenerationRequest>
{
    static ZelBool Equal(const ZelGenerationRequest *a, const ZelGenerationRequest *b)
    {
        return ZelGenerationRequestEqual(a, b);
    }
};

}  // namespace

ZEL_VECTOR_DEFINE_PLAIN_CHECKED(ZelGenerationRequest, RequestOps, "ZelGenerationRequest")
ZEL_VECTOR_DEFINE_EQUAL(ZelGenerationRequest)

ZelBool ZelShowParametersEqual(const ZelShowParameters *a, const ZelShowParameters *b)
{
    const ZelUint32 f = a->flags;
    if (f != b->flags)
        return ZEL_FALSE;
    struct Field
    {
        ZelUint32 flag;
        ZelUint32 ZelShowParameters::*first;
        ZelUint32 ZelShowParameters::*second;  // the pair's other half, or null
    };
    static const Field kFields[] = {
        {ZEL_SHOW_PARAMETERS_PREFERENCE, &ZelShowParameters::preference, nullptr},
        {ZEL_SHOW_PARAMETERS_WINDOW_SIZE, &ZelShowParameters::width, &ZelShowParameters::height},
        {ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC, &ZelShowParameters::framesPerSec, nullptr},
        {ZEL_SHOW_PARAMETERS_PIXEL_RATE, &ZelShowParameters::pixelRate, nullptr},
        {ZEL_SHOW_PARAMETERS_BANDWIDTH, &ZelShowParameters::bandwidth, nullptr},
        {ZEL_SHOW_PARAMETERS_MIN_WINDOW_SIZE, &ZelShowParameters::minWidth, &ZelShowParameters::minHeight},
        {ZEL_SHOW_PARAMETERS_MIN_FRAMES_PER_SEC, &ZelShowParameters::minFramesPerSec, nullptr},
        {ZEL_SHOW_PARAMETERS_MIN_PIXEL_RATE, &ZelShowParameters::minPixelRate, nullptr},
        {ZEL_SHOW_PARAMETERS_MIN_BANDWIDTH, &ZelShowParameters::minBandwidth, nullptr},
        {ZEL_SHOW_PARAMETERS_TEMPORAL_SPATIAL_TRADEOFF, &ZelShowParameters::temporalSpatialTradeoff, nullptr},
    };
    for (const Field &field : kFields)
    {
        if ((f & field.flag) == 0)
            continue;
        if (a->*field.first != b->*field.first)
            return ZEL_FALSE;
        if (field.second != nullptr && a->*field.second != b->*field.second)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelGenerationRequestEqual(const ZelGenerationRequest *a, const ZelGenerationRequest *b)
{
    return ZelShowParametersEqual(&a->params, &b->params) && a->id == b->id && a->on == b->on ? ZEL_TRUE
                                                                                              : ZEL_FALSE;
}
