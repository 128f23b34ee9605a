// Camera modes and their vector.
#include "ZelVideoCapability.h"

#include <algorithm>

#include "ZelVectorImpl.h"

namespace {

struct ZelVideoCapabilityOps
{
    static constexpr bool kPlain = true;
    static ZelVideoCapability *CopyConstruct(ZelVideoCapability *destination, const ZelVideoCapability *source)
    {
        return ZelVideoCapabilityConstructCopy(destination, source);
    }
    static ZelVideoCapability *Assign(ZelVideoCapability *destination, const ZelVideoCapability *source)
    {
        return ZelVideoCapabilityAssign(destination, source);
    }
    static void Destruct(ZelVideoCapability *) {}
    static ZelBool Equal(const ZelVideoCapability *a, const ZelVideoCapability *b)
    {
        return ZelVideoCapabilityEqual(a, b);
    }
    static ZelBool LessThan(const ZelVideoCapability *a, const ZelVideoCapability *b)
    {
        return ZelVideoCapabilityLessThan(a, b);
    }
};

}  // namespace

ZEL_VECTOR_DEFINE_PLAIN(ZelVideoCapability, ZelVideoCapabilityOps)

ZelVideoCapability *ZelVideoCapabilityConstruct(ZelVideoCapability *capability, const ZelMediaFormat *format,
                                                ZelUint32 width, ZelUint32 height, ZelTime frameInterval)
{
    capability->format = *format;
    capability->width = width;
    capability->height = height;
    capability->frameInterval = frameInterval == 0 ? ZEL_VIDEO_CAPABILITY_DEFAULT_INTERVAL : frameInterval;
    return capability;
}

ZelVideoCapability *ZelVideoCapabilityConstructCopy(ZelVideoCapability *capability, const ZelVideoCapability *other)
{
    *capability = *other;
    return capability;
}

ZelVideoCapability *ZelVideoCapabilityAssign(ZelVideoCapability *capability, const ZelVideoCapability *other)
{
    *capability = *other;
    return capability;
}

void ZelVideoCapabilityDestruct(ZelVideoCapability *capability)
{
    (void)capability;
}

const ZelMediaFormat *ZelVideoCapabilityGetFormat(const ZelVideoCapability *capability)
{
    return &capability->format;
}

ZelUint32 ZelVideoCapabilityGetWidth(const ZelVideoCapability *capability)
{
    return capability->width;
}

ZelUint32 ZelVideoCapabilityGetHeight(const ZelVideoCapability *capability)
{
    return capability->height;
}

ZelTime ZelVideoCapabilityGetFrameInterval(const ZelVideoCapability *capability)
{
    return capability->frameInterval;
}

ZelInt64 ZelVideoCapabilityGetFrameRate(const ZelVideoCapability *capability)
{
    return capability->frameInterval != 0 ? ZEL_TIME_NS_PER_SEC / capability->frameInterval : 0;
}

ZelBool ZelVideoCapabilityEqual(const ZelVideoCapability *a, const ZelVideoCapability *b)
{
    return ZelMediaFormatEqual(&a->format, &b->format) && a->width == b->width && a->height == b->height &&
                   a->frameInterval == b->frameInterval
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelVideoCapabilityLessThan(const ZelVideoCapability *a, const ZelVideoCapability *b)
{
    if (a->height != b->height)
        return a->height < b->height ? ZEL_TRUE : ZEL_FALSE;
    if (a->width != b->width)
        return a->width < b->width ? ZEL_TRUE : ZEL_FALSE;
    if (a->frameInterval != b->frameInterval)
        return a->frameInterval > b->frameInterval ? ZEL_TRUE : ZEL_FALSE;
    return ZelMediaFormatLess(&a->format, &b->format);
}

void ZelVideoCapabilitySortUnique(ZelVector_ZelVideoCapability *capabilities)
{
    ZelVideoCapability *first = capabilities->begin, *last = capabilities->end;
    if (first == last)
        return;
    std::sort(first, last, [](const ZelVideoCapability &a, const ZelVideoCapability &b) {
        return ZelVideoCapabilityLessThan(&a, &b) != ZEL_FALSE;
    });
    ZelVideoCapability *kept = std::unique(first, last, [](const ZelVideoCapability &a, const ZelVideoCapability &b) {
        return ZelVideoCapabilityEqual(&a, &b) != ZEL_FALSE;
    });
    ZelVector_ZelVideoCapabilityEraseRange(capabilities, kept, last);
}
