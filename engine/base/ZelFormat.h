// Bounded formatting: ZelVSNPrintf, ZelSNPrintf and the ZelTextBuffer writer.
//
// Every text the engine builds (log records, formatted strings, URI and
// version texts, file names) goes through ZelVSNPrintf. The conversions are
// the C library's; what the engine relies on is the result contract: the
// destination is always terminated (when it has room for anything), and the
// result is always the full length of the text, so a result >= size means the
// text was cut. Everything here is reentrant and keeps no state.
#ifndef ZEL_FORMAT_H
#define ZEL_FORMAT_H

#include <stdarg.h>

#include "ZelTypes.h"

#define ZEL_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Formats into buffer (may be null when size is 0). Returns the full length
// of the text without its terminator, whether or not it fitted.
ZelUint32 ZelVSNPrintf(char *buffer, ZelUint32 size, const char *format, va_list args);

// ZelVSNPrintf with a variable argument list.
ZelUint32 ZelSNPrintf(char *buffer, ZelUint32 size, const char *format, ...) ZEL_PRINTF_FORMAT(3, 4);

// A writer that builds a text piece by piece into a caller's buffer. length
// counts everything appended, also what did not fit; a final length >= size
// means the text was cut. The writer owns nothing.
typedef struct ZelTextBuffer
{
    char *buffer;
    ZelUint32 size;    // bytes available, terminator included
    ZelUint32 length;  // full length of everything appended so far
} ZelTextBuffer;

// Starts an empty text in buffer; returns the writer.
ZelTextBuffer *ZelTextBufferConstruct(ZelTextBuffer *writer, char *buffer, ZelUint32 size);

// Appends one formatted piece; returns its full length (the writer's length
// grows by it even when the buffer is already full).
ZelUint32 ZelTextBufferAppendFormatted(ZelTextBuffer *writer, const char *format, ...) ZEL_PRINTF_FORMAT(2, 3);

// The same with an argument list.
ZelUint32 ZelTextBufferAppendFormattedV(ZelTextBuffer *writer, const char *format, va_list args);

#endif  // ZEL_FORMAT_H
