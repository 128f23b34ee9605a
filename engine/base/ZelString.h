// ZelString: the engine's growable byte string.
//
// Names, addresses, URIs, XML text and log text live in it; the container
// families hold it as an element and hash it as a key. A string holds bytes
// and enforces no encoding; lengths and positions count bytes.
//
// Ownership: a string is owned by whoever embeds it and is never shared. Its
// buffer comes from, and goes back to, the allocator it was constructed with
// (assignment keeps the destination's allocator; ZelStringSwap exchanges
// allocators too). A string over a caller's buffer (ZelStringConstructInBuffer)
// must only be written within its capacity and never destructed or grown.
//
// Threads: a string is used by one thread at a time. The shared empty text
// that empty strings point at is read-only, so strings on different threads
// may share it.
//
// Failures: operations never log; they return null or ZEL_FALSE and leave the
// string as it was (a formatted operation that replaces the end of the string
// may leave unspecified bytes after the replacement position, never beyond
// the length). The caller logs the failed operation by name.
//
// Arguments of the formatted forms must not point into the string being
// formatted into: the text is written straight into the string's buffer.
#ifndef ZEL_STRING_H
#define ZEL_STRING_H

#include <stdarg.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelFormat.h"
#include "ZelTypes.h"

typedef struct ZelString
{
    ZelAllocator *allocator;
    char *data;          // null, the shared empty text, or a buffer of capacity + 1 bytes
    ZelUint32 length;    // bytes in use, terminator not counted
    ZelUint32 capacity;  // bytes the buffer holds, terminator not counted
} ZelString;

// The not-found position.
#define ZEL_STRING_NPOS ((ZelUint32)0xFFFFFFFFu)

// Construction and destruction ----------------------------------------------
// Constructors return the string, or null with all four fields zeroed (the
// object may then be destructed).

// Empty string; allocates nothing.
ZelString *ZelStringConstructDefault(ZelString *s, ZelAllocator *allocator);
// Copy of a terminated text.
ZelString *ZelStringConstructCStr(ZelString *s, const char *text, ZelAllocator *allocator);
// Copy of n bytes; n = 0 allocates nothing.
ZelString *ZelStringConstructCStrLen(ZelString *s, const char *text, ZelUint32 n, ZelAllocator *allocator);
// Copy of the bytes from first up to last.
ZelString *ZelStringConstructRange(ZelString *s, const char *first, const char *last, ZelAllocator *allocator);
// Copy of source, with the source's allocator.
ZelString *ZelStringConstructCopy(ZelString *s, const ZelString *source);
// At most count bytes of source from position; null when position > length.
ZelString *ZelStringConstructSubstring(ZelString *s, const ZelString *source, ZelUint32 position, ZelUint32 count,
                                       ZelAllocator *allocator);
// Formatted text (ZelVSNPrintf); measured first, then allocated exactly.
ZelString *ZelStringConstructFormatted(ZelString *s, ZelAllocator *allocator, const char *format, ...)
    ZEL_PRINTF_FORMAT(3, 4);
ZelString *ZelStringConstructFormattedV(ZelString *s, const char *format, va_list args, ZelAllocator *allocator);
// A string over a caller's buffer: capacity = bufferSize - 1; terminates at length.
ZelString *ZelStringConstructInBuffer(ZelString *s, char *buffer, ZelUint32 length, ZelUint32 bufferSize,
                                      ZelAllocator *allocator);
// Returns the buffer to the allocator and zeroes the four fields.
void ZelStringDestruct(ZelString *s);

// Access ----------------------------------------------------------------------

// The text; the shared empty text when the string has no buffer. Never null.
const char *ZelStringCStr(const ZelString *s);
ZelUint32 ZelStringLength(const ZelString *s);
ZelAllocator *ZelStringGetAllocator(const ZelString *s);
// hash = hash * 33 + byte (as a signed 8-bit value), from 0, wrapping.
ZelUint32 ZelStringHash(const ZelString *s);

// Assignment: the string or null --------------------------------------------

ZelString *ZelStringAssign(ZelString *s, const ZelString *source);
ZelString *ZelStringAssignCStr(ZelString *s, const char *text);
ZelString *ZelStringAssignCStrLen(ZelString *s, const char *text, ZelUint32 n);
ZelString *ZelStringAssignChar(ZelString *s, char c);
ZelString *ZelStringAssignRange(ZelString *s, const char *first, const char *last);
// Fails when position > the source's length; count is cut at its end.
ZelString *ZelStringAssignSubstring(ZelString *s, const ZelString *source, ZelUint32 position, ZelUint32 count);
ZelString *ZelStringAssignFormatted(ZelString *s, const char *format, ...) ZEL_PRINTF_FORMAT(2, 3);
ZelString *ZelStringAssignFormattedV(ZelString *s, const char *format, va_list args);

// Appending: the string or null ---------------------------------------------
// A source may lie inside the string's own buffer.

ZelString *ZelStringAppend(ZelString *s, const ZelString *source);
ZelString *ZelStringAppendCStr(ZelString *s, const char *text);

// The shared empty text (never written) and the out-of-line paths of the
// appends below, which are inline so that an append into spare capacity
// costs no call and a short constant copy no library call either.
extern const char ZelStringSharedEmpty_[1];
ZelString *ZelStringAppendCStrLenSlow_(ZelString *s, const char *text, ZelUint32 n);
ZelString *ZelStringAppendCharSlow_(ZelString *s, char c);

inline ZelString *ZelStringAppendCStrLen(ZelString *s, const char *text, ZelUint32 n)
{
    // Only an owned or caller's buffer has spare capacity; a source inside
    // it lies before the end, so the copy cannot overlap the bytes it writes.
    char *data = s->data;
    if (__builtin_expect(data != NULL && data != ZelStringSharedEmpty_ && n <= s->capacity - s->length, 1))
    {
        memmove(data + s->length, text, n);
        s->length += n;
        data[s->length] = '\0';
        return s;
    }
    return ZelStringAppendCStrLenSlow_(s, text, n);
}

inline ZelString *ZelStringAppendChar(ZelString *s, char c)
{
    char *data = s->data;
    if (__builtin_expect(data != NULL && data != ZelStringSharedEmpty_ && s->length < s->capacity, 1))
    {
        data[s->length++] = c;
        data[s->length] = '\0';
        return s;
    }
    return ZelStringAppendCharSlow_(s, c);
}
// count copies of c.
ZelString *ZelStringAppendN(ZelString *s, ZelUint32 count, char c);
ZelString *ZelStringAppendRange(ZelString *s, const char *first, const char *last);
ZelString *ZelStringAppendSubstring(ZelString *s, const ZelString *source, ZelUint32 position, ZelUint32 count);
ZelString *ZelStringAppendFormatted(ZelString *s, const char *format, ...) ZEL_PRINTF_FORMAT(2, 3);
ZelString *ZelStringAppendFormattedV(ZelString *s, const char *format, va_list args);

// Inserting: the string or null; fails when position > length ---------------

ZelString *ZelStringInsert(ZelString *s, ZelUint32 position, const ZelString *source);
ZelString *ZelStringInsertCStr(ZelString *s, ZelUint32 position, const char *text);
ZelString *ZelStringInsertCStrLen(ZelString *s, ZelUint32 position, const char *text, ZelUint32 n);
ZelString *ZelStringInsertSubstring(ZelString *s, ZelUint32 position, const ZelString *source,
                                    ZelUint32 sourcePosition, ZelUint32 count);
ZelString *ZelStringInsertFormatted(ZelString *s, ZelUint32 position, const char *format, ...)
    ZEL_PRINTF_FORMAT(3, 4);
ZelString *ZelStringInsertFormattedV(ZelString *s, ZelUint32 position, const char *format, va_list args);
// Inserts *c before the iterator; returns the iterator of the inserted
// character (in the possibly new buffer), or null.
char *ZelStringInsertChar(ZelString *s, char *iterator, const char *c);
// Inserts the bytes from first up to last before the iterator.
ZelBool ZelStringInsertRange(ZelString *s, char *iterator, const char *first, const char *last);

// Replacing count bytes at position: the string or null ---------------------
// Fails when position > length (or sourcePosition > the source's length);
// counts that reach past the end are cut at the end.

ZelString *ZelStringReplace(ZelString *s, ZelUint32 position, ZelUint32 count, const ZelString *source);
ZelString *ZelStringReplaceCStr(ZelString *s, ZelUint32 position, ZelUint32 count, const char *text);
ZelString *ZelStringReplaceCStrLen(ZelString *s, ZelUint32 position, ZelUint32 count, const char *text,
                                   ZelUint32 n);
ZelString *ZelStringReplaceSubstring(ZelString *s, ZelUint32 position, ZelUint32 count, const ZelString *source,
                                     ZelUint32 sourcePosition, ZelUint32 sourceCount);
// Replaces the string's bytes between the iterators first and last by the
// bytes from newFirst up to newLast.
ZelString *ZelStringReplaceRange(ZelString *s, char *first, char *last, const char *newFirst, const char *newLast);
ZelString *ZelStringReplaceFormatted(ZelString *s, ZelUint32 position, ZelUint32 count, const char *format, ...)
    ZEL_PRINTF_FORMAT(4, 5);
ZelString *ZelStringReplaceFormattedV(ZelString *s, ZelUint32 position, ZelUint32 count, const char *format,
                                      va_list args);

// Erasing and sizing ----------------------------------------------------------

// Removes count bytes at position (cut at the end); null when position > length.
ZelString *ZelStringErase(ZelString *s, ZelUint32 position, ZelUint32 count);
// Removes one byte; returns the iterator of the byte that followed.
char *ZelStringEraseAt(ZelString *s, char *iterator);
// Removes the bytes between the iterators; returns the iterator at first.
char *ZelStringEraseRange(ZelString *s, char *first, char *last);
// Length 0; the storage is kept for the next text.
void ZelStringClear(ZelString *s);
// Cuts to n bytes or pads with *fill.
ZelBool ZelStringResize(ZelString *s, ZelUint32 n, const char *fill);
// Reallocates the buffer to hold max(n, length) bytes (doubling when that is
// between length and 2 x length); n = 0 on an empty string frees the buffer.
ZelBool ZelStringReserve(ZelString *s, ZelUint32 n);
// After the caller wrote n bytes into reserved space past the end.
ZelString *ZelStringAddLength(ZelString *s, ZelUint32 n);
// Exchanges all four fields; always true.
ZelBool ZelStringSwap(ZelString *a, ZelString *b);

// Comparison and search (bytes compared as unsigned values) -----------------

ZelBool ZelStringEqual(const ZelString *a, const ZelString *b);
ZelBool ZelStringEqualCStr(const ZelString *a, const char *text);
ZelBool ZelStringEqualCStrLen(const ZelString *a, const char *text, ZelUint32 n);
// Negative, 0 or positive: the first differing byte decides, else the lengths.
int ZelStringCompare(const ZelString *a, const ZelString *b);
int ZelStringCompareCStr(const ZelString *a, const char *text);
int ZelStringCompareCStrLen(const ZelString *a, const char *text, ZelUint32 n);

// Searches return a position or ZEL_STRING_NPOS. An empty set never matches.
ZelUint32 ZelStringFindChar(const ZelString *s, ZelUint32 position, char c);
ZelUint32 ZelStringFindFirstNotChar(const ZelString *s, ZelUint32 position, char c);
ZelUint32 ZelStringFindFirstOf(const ZelString *s, ZelUint32 position, const ZelString *set);
ZelUint32 ZelStringFindFirstOfCStrLen(const ZelString *s, ZelUint32 position, const char *set, ZelUint32 n);
ZelUint32 ZelStringFindFirstNotOf(const ZelString *s, ZelUint32 position, const ZelString *set);
ZelUint32 ZelStringFindFirstNotOfCStrLen(const ZelString *s, ZelUint32 position, const char *set, ZelUint32 n);
// position ZEL_STRING_NPOS (or any position past the end) starts at the last byte.
ZelUint32 ZelStringFindLastOfCStrLen(const ZelString *s, ZelUint32 position, const char *set, ZelUint32 n);
ZelUint32 ZelStringFindLastChar(const ZelString *s, ZelUint32 position, char c);

#endif  // ZEL_STRING_H
