/*
 * Tests a format code against the table of known formats and lists that table for callers.
 */
#include "ZelVideoMediaFormat.h"

// The listing below uses the macro as the table's length, so a mismatch would drop entries or read
// past its end.
static_assert(ZEL_VIDEO_MEDIA_FORMAT_COUNT == ZEL_MEDIA_FORMAT_KNOWN_COUNT);

ZelBool ZelVideoMediaFormatIsSupported(const ZelMediaFormat *format)
{
    for (const ZelMediaFormat &known : g_zelKnownMediaFormats)
    {
        if (ZelMediaFormatEqual(&known, format))
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool ZelVideoMediaFormatGetSupported(ZelVector_ZelMediaFormat *formats)
{
    return ZelVector_ZelMediaFormatInsertRange(formats, ZelVector_ZelMediaFormatBegin(formats), g_zelKnownMediaFormats,
                                               g_zelKnownMediaFormats + ZEL_VIDEO_MEDIA_FORMAT_COUNT);
}
