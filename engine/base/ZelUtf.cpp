// UTF-8 and UTF-16 conversion (RFC 3629, RFC 2781).
#include "ZelUtf.h"

namespace {

inline bool IsHighSurrogate(ZelUint32 u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

inline bool IsLowSurrogate(ZelUint32 u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

inline bool IsContinuation(unsigned char b)
{
    return b >= 0x80 && b <= 0xBF;
}

// Decodes one well-formed UTF-8 sequence starting at p into a code point and
// its length. RFC 3629 section 3: the shortest form only, no surrogates, no
// values above U+10FFFF.
bool DecodeSequence(const unsigned char *p, ZelUint32 *codePoint, ZelUint32 *length)
{
    unsigned char lead = p[0];
    if (lead < 0x80)
    {
        *codePoint = lead;
        *length = 1;
        return true;
    }
    ZelUint32 need;
    ZelUint32 value;
    ZelUint32 minimum;
    if (lead >= 0xC0 && lead <= 0xDF)
    {
        need = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        need = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        need = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    }
    else
    {
        return false;
    }
    for (ZelUint32 i = 1; i <= need; ++i)
    {
        // The terminator is not a continuation byte, so a truncated sequence
        // stops here without reading past the text.
        if (!IsContinuation(p[i]))
            return false;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *codePoint = value;
    *length = need + 1;
    return true;
}

}  // namespace

ZelUint32 ZelUtf16ToUtf8(const ZelUtf16Unit *source, char *destination)
{
    unsigned char *out = (unsigned char *)destination;
    for (;;)
    {
        ZelUint32 u = *source++;
        if (u == 0)
            break;
        if (IsHighSurrogate(u) && IsLowSurrogate(*source))
        {
            ZelUint32 codePoint = 0x10000 + ((u - 0xD800) << 10) + ((ZelUint32)*source - 0xDC00);
            ++source;
            *out++ = (unsigned char)(0xF0 | (codePoint >> 18));
            *out++ = (unsigned char)(0x80 | ((codePoint >> 12) & 0x3F));
            *out++ = (unsigned char)(0x80 | ((codePoint >> 6) & 0x3F));
            *out++ = (unsigned char)(0x80 | (codePoint & 0x3F));
            continue;
        }
        if (IsHighSurrogate(u) || IsLowSurrogate(u))
            u = ZEL_UTF_REPLACEMENT;
        if (u < 0x80)
        {
            *out++ = (unsigned char)u;
        }
        else if (u < 0x800)
        {
            *out++ = (unsigned char)(0xC0 | (u >> 6));
            *out++ = (unsigned char)(0x80 | (u & 0x3F));
        }
        else
        {
            *out++ = (unsigned char)(0xE0 | (u >> 12));
            *out++ = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
            *out++ = (unsigned char)(0x80 | (u & 0x3F));
        }
    }
    *out = 0;
    return (ZelUint32)(out - (unsigned char *)destination);
}

ZelBool ZelUtf8ToUtf16(const char *text, ZelUtf16Unit *destination, ZelUint32 *count)
{
    const unsigned char *p = (const unsigned char *)text;
    ZelUtf16Unit *out = destination;
    while (*p != 0)
    {
        ZelUint32 codePoint;
        ZelUint32 length;
        if (!DecodeSequence(p, &codePoint, &length))
            return ZEL_FALSE;
        p += length;
        if (codePoint >= 0x10000)
        {
            codePoint -= 0x10000;
            *out++ = (ZelUtf16Unit)(0xD800 + (codePoint >> 10));
            *out++ = (ZelUtf16Unit)(0xDC00 + (codePoint & 0x3FF));
        }
        else
        {
            *out++ = (ZelUtf16Unit)codePoint;
        }
    }
    *out = 0;
    if (count != NULL)
        *count = (ZelUint32)(out - destination);
    return ZEL_TRUE;
}

ZelBool ZelUtf8DecodeChar(const char **cursor, ZelUtf16Unit *unit)
{
    ZelUint32 codePoint;
    ZelUint32 length;
    if (!DecodeSequence((const unsigned char *)*cursor, &codePoint, &length) || codePoint >= 0x10000)
        return ZEL_FALSE;
    *unit = (ZelUtf16Unit)codePoint;
    *cursor += length;
    return ZEL_TRUE;
}

ZelUint32 ZelUtf16ToAscii(char *destination, const ZelUtf16Unit *source, ZelUint32 size)
{
    if (size == 0)
        return 0;
    ZelUint32 i = 0;
    for (; i + 1 < size && source[i] != 0; ++i)
        destination[i] = source[i] < 0x80 ? (char)source[i] : '?';
    destination[i] = '\0';
    return i;
}
