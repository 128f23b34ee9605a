// Terminated-text and byte functions.
#include "ZelStr.h"

#include <string.h>

ZelUint32 ZelStrLCpy(char *destination, const char *source, ZelUint32 size)
{
    ZelUint32 length = (ZelUint32)strlen(source);
    if (size > 0)
    {
        // With size 4, "hello" is cut to "hel" and the result is 5.
        ZelUint32 copied = length < size - 1 ? length : size - 1;
        memcpy(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}

ZelUint32 ZelStrLCat(char *destination, const char *source, ZelUint32 size)
{
    ZelUint32 sourceLength = (ZelUint32)strlen(source);
    // The search stops at size, so an unterminated destination is not read beyond its end; size 0
    // also finds nothing.
    const char *end = (const char *)memchr(destination, '\0', size);
    if (end == NULL)
        return size + sourceLength;
    ZelUint32 used = (ZelUint32)(end - destination);
    // The terminator was found within size, so used is at most size - 1 and this cannot wrap. With
    // "ab" in 5 bytes and "cdef" to add, room is 2, the text becomes "abcd" and the result is 6.
    ZelUint32 room = size - 1 - used;
    ZelUint32 copied = sourceLength < room ? sourceLength : room;
    memcpy(destination + used, source, copied);
    destination[used + copied] = '\0';
    return used + sourceLength;
}

char ZelCharToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

int ZelStrCaseCmp(const char *a, const char *b)
{
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (;; ++x, ++y)
    {
        // The unsigned casts make bytes from 0x80 up sort after ASCII.
        int cx = (unsigned char)ZelCharToLower((char)*x);
        int cy = (unsigned char)ZelCharToLower((char)*y);
        if (cx != cy || cx == 0)
            return cx - cy;
    }
}

char *ZelStrRChr(const char *text, int c)
{
    return const_cast<char *>(strrchr(text, c));
}

void *ZelMemMem(const void *buffer, ZelUint32 length, const void *pattern, ZelUint32 n)
{
    // Must come before last is computed, since length - n would wrap.
    if (n > length)
        return NULL;
    if (n == 0)
        return const_cast<void *>(buffer);
    const unsigned char *bytes = (const unsigned char *)buffer;
    const unsigned char *wanted = (const unsigned char *)pattern;
    const unsigned char *last = bytes + (length - n);
    for (const unsigned char *at = bytes; at <= last; ++at)
    {
        // Looks only at starts where the whole pattern still fits, so memcmp cannot read past the
        // buffer.
        at = (const unsigned char *)memchr(at, wanted[0], (size_t)(last - at) + 1);
        if (at == NULL)
            return NULL;
        if (memcmp(at, wanted, n) == 0)
            return const_cast<unsigned char *>(at);
    }
    return NULL;
}
