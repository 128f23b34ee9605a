// ZelMediaFormat: the 32-bit code that names a media format, and the vector
// of formats ZelVector_ZelMediaFormat.
//
// Values 1 to 39 are numbered formats; any other value is a four-character
// code with its first character in the lowest byte (a shorter code has zero
// bytes at the top), so I420 is 'I' | '4' << 8 | '2' << 16 | '0' << 24. A
// format is a plain value: copies never fail and there is nothing to free.
#ifndef ZEL_MEDIA_FORMAT_H
#define ZEL_MEDIA_FORMAT_H

#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelMediaFormat
{
    ZelUint32 value;
} ZelMediaFormat;

// The largest numbered format.
#define ZEL_MEDIA_FORMAT_MAX_NUMBER 39u

ZelMediaFormat *ZelMediaFormatConstruct(ZelMediaFormat *format, ZelUint32 value);
ZelMediaFormat *ZelMediaFormatConstructCopy(ZelMediaFormat *format, const ZelMediaFormat *source);
ZelMediaFormat *ZelMediaFormatAssign(ZelMediaFormat *format, const ZelMediaFormat *source);
void ZelMediaFormatDestruct(ZelMediaFormat *format);
// A decimal text of one or two digits with a value of 1 to 39 gives that
// number; any other text gives the code of its first (at most four)
// characters.
ZelMediaFormat *ZelMediaFormatConstructFromString(ZelMediaFormat *format, const char *text);
ZelBool ZelMediaFormatEqual(const ZelMediaFormat *a, const ZelMediaFormat *b);
// A strict ordering of the values (numeric order of the 32-bit value).
ZelBool ZelMediaFormatLessThan(const ZelMediaFormat *a, const ZelMediaFormat *b);
// The name the capability sort breaks its last tie by.
static inline ZelBool ZelMediaFormatLess(const ZelMediaFormat *a, const ZelMediaFormat *b)
{
    return ZelMediaFormatLessThan(a, b);
}
ZelUint32 ZelMediaFormatGetValue(const ZelMediaFormat *format);
// Writes the name into a 5-byte buffer: the four characters of a code, or
// the decimal text of a numbered format. Returns buffer.
char *ZelMediaFormatGetName(const ZelMediaFormat *format, char *buffer);

ZEL_VECTOR_DECLARE(ZelMediaFormat)

// The known pixel formats, in the order their lists are published (the
// engine's own YUV 4:2:0 image first).
#define ZEL_MEDIA_FORMAT_KNOWN_COUNT 23u
extern const ZelMediaFormat g_zelKnownMediaFormats[ZEL_MEDIA_FORMAT_KNOWN_COUNT];
// Appends the known formats at the end of formats; false (and formats
// unchanged) when the vector cannot grow.
ZelBool ZelMediaFormatAppendAll(ZelVector_ZelMediaFormat *formats);

#endif  // ZEL_MEDIA_FORMAT_H
