#include "ZelVideoMediaFormat.h"

// In listing order.
static const ZelMediaFormat s_videoFormats[ZEL_VIDEO_MEDIA_FORMAT_COUNT] = {
    {ZEL_MEDIA_FORMAT_YUV420_IMAGE}, {ZEL_MEDIA_FORMAT_I420}, {ZEL_MEDIA_FORMAT_YU12}, {ZEL_MEDIA_FORMAT_M420},
    {ZEL_MEDIA_FORMAT_YUYV},         {ZEL_MEDIA_FORMAT_YUY2}, {ZEL_MEDIA_FORMAT_2VUY}, {ZEL_MEDIA_FORMAT_YUVS},
    {ZEL_MEDIA_FORMAT_UYVY},         {ZEL_MEDIA_FORMAT_HDYC}, {ZEL_MEDIA_FORMAT_YUV2}, {ZEL_MEDIA_FORMAT_YUVU},
    {ZEL_MEDIA_FORMAT_420F},         {ZEL_MEDIA_FORMAT_420V}, {ZEL_MEDIA_FORMAT_NV12}, {ZEL_MEDIA_FORMAT_NV21},
    {ZEL_MEDIA_FORMAT_BYR1},         {ZEL_MEDIA_FORMAT_BYR2}, {ZEL_MEDIA_FORMAT_24BG}, {ZEL_MEDIA_FORMAT_RAW},
    {ZEL_MEDIA_FORMAT_BGRA},         {ZEL_MEDIA_FORMAT_RGBA}, {ZEL_MEDIA_FORMAT_ARGB},
};

ZelBool ZelVideoMediaFormatIsSupported(const ZelMediaFormat *format)
{
    for (const ZelMediaFormat &known : s_videoFormats)
    {
        if (ZelMediaFormatEqual(&known, format))
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool ZelVideoMediaFormatGetSupported(ZelVector_ZelMediaFormat *formats)
{
    return ZelVector_ZelMediaFormatInsertRange(formats, ZelVector_ZelMediaFormatBegin(formats), s_videoFormats,
                                               s_videoFormats + ZEL_VIDEO_MEDIA_FORMAT_COUNT);
}
