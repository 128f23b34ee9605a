// Media format codes.
#include "ZelMediaFormat.h"

#include "ZelFormat.h"
#include "ZelVectorImpl.h"

namespace {

struct ZelMediaFormatOps
{
    static constexpr bool kPlain = true;
    static ZelMediaFormat *CopyConstruct(ZelMediaFormat *destination, const ZelMediaFormat *source)
    {
        return ZelMediaFormatConstructCopy(destination, source);
    }
    static ZelMediaFormat *Assign(ZelMediaFormat *destination, const ZelMediaFormat *source)
    {
        return ZelMediaFormatAssign(destination, source);
    }
    static void Destruct(ZelMediaFormat *) {}
    static ZelBool Equal(const ZelMediaFormat *a, const ZelMediaFormat *b) { return ZelMediaFormatEqual(a, b); }
    static ZelBool LessThan(const ZelMediaFormat *a, const ZelMediaFormat *b)
    {
        return ZelMediaFormatLessThan(a, b);
    }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelMediaFormat, ZelMediaFormatOps)

namespace {

constexpr ZelMediaFormat Code(const char (&c)[5])
{
    return ZelMediaFormat{(ZelUint32)(unsigned char)c[0] | (ZelUint32)(unsigned char)c[1] << 8 |
                          (ZelUint32)(unsigned char)c[2] << 16 | (ZelUint32)(unsigned char)c[3] << 24};
}

}  // namespace

constinit const ZelMediaFormat g_zelKnownMediaFormats[ZEL_MEDIA_FORMAT_KNOWN_COUNT] = {
    Code("*420"), Code("I420"), Code("YU12"), Code("M420"), Code("YUYV"), Code("YUY2"),
    Code("2vuy"), Code("yuvs"), Code("UYVY"), Code("HDYC"), Code("yuv2"), Code("yuvu"),
    Code("420f"), Code("420v"), Code("NV12"), Code("NV21"), Code("BYR1"), Code("BYR2"),
    Code("24BG"), Code("raw "), Code("BGRA"), Code("RGBA"), Code("ARGB"),
};

ZelBool ZelMediaFormatAppendAll(ZelVector_ZelMediaFormat *formats)
{
    return ZelVector_ZelMediaFormatInsertRange(formats, ZelVector_ZelMediaFormatEnd(formats), g_zelKnownMediaFormats,
                                               g_zelKnownMediaFormats + ZEL_MEDIA_FORMAT_KNOWN_COUNT);
}

ZelMediaFormat *ZelMediaFormatConstruct(ZelMediaFormat *format, ZelUint32 value)
{
    format->value = value;
    return format;
}

ZelMediaFormat *ZelMediaFormatConstructCopy(ZelMediaFormat *format, const ZelMediaFormat *source)
{
    format->value = source->value;
    return format;
}

ZelMediaFormat *ZelMediaFormatAssign(ZelMediaFormat *format, const ZelMediaFormat *source)
{
    format->value = source->value;
    return format;
}

void ZelMediaFormatDestruct(ZelMediaFormat *format)
{
    (void)format;
}

ZelMediaFormat *ZelMediaFormatConstructFromString(ZelMediaFormat *format, const char *text)
{
    ZelUint32 digits = 0;
    ZelUint32 number = 0;
    while (digits < 3 && text[digits] >= '0' && text[digits] <= '9')
    {
        number = number * 10u + (ZelUint32)(text[digits] - '0');
        ++digits;
    }
    if (digits >= 1 && digits <= 2 && text[digits] == '\0' && number >= 1 && number <= ZEL_MEDIA_FORMAT_MAX_NUMBER)
    {
        format->value = number;
        return format;
    }
    ZelUint32 value = 0;
    for (ZelUint32 i = 0; i < 4 && text[i] != '\0'; ++i)
        value |= (ZelUint32)(unsigned char)text[i] << (8 * i);
    format->value = value;
    return format;
}

ZelBool ZelMediaFormatEqual(const ZelMediaFormat *a, const ZelMediaFormat *b)
{
    return a->value == b->value ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelMediaFormatLessThan(const ZelMediaFormat *a, const ZelMediaFormat *b)
{
    return a->value < b->value ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 ZelMediaFormatGetValue(const ZelMediaFormat *format)
{
    return format->value;
}

char *ZelMediaFormatGetName(const ZelMediaFormat *format, char *buffer)
{
    ZelUint32 value = format->value;
    if (value <= ZEL_MEDIA_FORMAT_MAX_NUMBER)
    {
        ZelSNPrintf(buffer, 5, "%d", (int)value);
        return buffer;
    }
    for (int i = 0; i < 4; ++i)
        buffer[i] = (char)((value >> (8 * i)) & 0xFFu);
    buffer[4] = '\0';
    return buffer;
}
