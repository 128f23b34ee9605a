// Base64 encoding and decoding (RFC 4648 section 4).
#include "ZelBase64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

void ZelBase64Encode(const void *bytes, ZelUint32 length, char *output)
{
    const unsigned char *in = (const unsigned char *)bytes;
    char *out = output;
    ZelUint32 i = 0;
    for (; i + 3 <= length; i += 3)
    {
        *out++ = kAlphabet[in[i] >> 2];
        *out++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        *out++ = kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
        *out++ = kAlphabet[in[i + 2] & 63];
    }
    if (length - i == 1)
    {
        *out++ = kAlphabet[in[i] >> 2];
        *out++ = kAlphabet[(in[i] & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    }
    else if (length - i == 2)
    {
        *out++ = kAlphabet[in[i] >> 2];
        *out++ = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
        *out++ = kAlphabet[(in[i + 1] & 15) << 2];
        *out++ = '=';
    }
    *out = '\0';
}

ZelBool ZelBase64Decode(const char *text, void *output, ZelUint32 *length)
{
    unsigned char *out = (unsigned char *)output;
    const char *at = text;
    ZelUint32 written = 0;
    while (*at != '\0')
    {
        // Each character is checked before the next is read, so the
        // terminator stops the group without reading past the text.
        int a = Value(at[0]);
        if (a < 0)
            return ZEL_FALSE;
        int b = Value(at[1]);
        if (b < 0)
            return ZEL_FALSE;
        char third = at[2];
        if (third != '=' && Value(third) < 0)
            return ZEL_FALSE;
        char fourth = at[3];
        if (fourth != '=' && Value(fourth) < 0)
            return ZEL_FALSE;
        out[written++] = (unsigned char)((a << 2) | (b >> 4));
        if (third == '=')
        {
            if (fourth != '=' || at[4] != '\0')
                return ZEL_FALSE;
            break;
        }
        int c = Value(third);
        out[written++] = (unsigned char)(((b & 15) << 4) | (c >> 2));
        if (fourth == '=')
        {
            // A group "xyz=" ends only this group's bytes; decoding goes on
            // with the next group, so encodings joined end to end decode whole.
            at += 4;
            continue;
        }
        out[written++] = (unsigned char)(((c & 3) << 6) | Value(fourth));
        at += 4;
    }
    if (length != NULL)
        *length = written;
    return ZEL_TRUE;
}
