// Bounded formatting over the C library's vsnprintf.
//
// The engine's formats use the `z` length modifier for size-typed values;
// the C library here accepts it natively, so formats are passed through
// unchanged and never copied.
#include "ZelFormat.h"

#include <stdio.h>

ZelUint32 ZelVSNPrintf(char *buffer, ZelUint32 size, const char *format, va_list args)
{
    if (buffer == NULL)
        size = 0;

    va_list copy;
    va_copy(copy, args);
    int written = vsnprintf(buffer, size, format, copy);
    va_end(copy);

    if (written < 0)
    {
        // An encoding error (a wide string that has no multibyte form): the
        // caller still gets a terminated, empty text.
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    // vsnprintf already counts the whole text and terminates whatever it
    // wrote; the explicit terminator keeps the contract even for a size of
    // exactly the text's length.
    if (size > 0 && (ZelUint32)written >= size)
        buffer[size - 1] = '\0';
    return (ZelUint32)written;
}

ZelUint32 ZelSNPrintf(char *buffer, ZelUint32 size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelUint32 length = ZelVSNPrintf(buffer, size, format, args);
    va_end(args);
    return length;
}

ZelTextBuffer *ZelTextBufferConstruct(ZelTextBuffer *writer, char *buffer, ZelUint32 size)
{
    writer->buffer = buffer;
    writer->size = size;
    writer->length = 0;
    if (buffer != NULL && size > 0)
        buffer[0] = '\0';
    return writer;
}

ZelUint32 ZelTextBufferAppendFormattedV(ZelTextBuffer *writer, const char *format, va_list args)
{
    ZelUint32 room = writer->length < writer->size ? writer->size - writer->length : 0;
    char *at = room > 0 ? writer->buffer + writer->length : NULL;
    ZelUint32 length = ZelVSNPrintf(at, room, format, args);
    writer->length += length;
    return length;
}

ZelUint32 ZelTextBufferAppendFormatted(ZelTextBuffer *writer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelUint32 length = ZelTextBufferAppendFormattedV(writer, format, args);
    va_end(args);
    return length;
}
