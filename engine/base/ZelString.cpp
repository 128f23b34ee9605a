// ZelString: growable byte strings over an allocator.
//
// Every operation that changes the content funnels into one of three helpers:
// ReplaceBytes (a span replaced by bytes that may lie in the string itself),
// ReplaceFill (a span replaced by copies of one byte) and ReplaceFormatted.
// Each either works in place, when the owned buffer is big enough, or builds
// the whole result in a new buffer before giving the old one back, so a
// failure never leaves the string half-changed.
#include "ZelString.h"
#include "ZelStringHashImpl.h"

#include <stdio.h>

#include <string.h>

// HasBuffer recognises this text by its address, so all strings must share this one object rather
// than have copies with equal content.
const char ZelStringSharedEmpty_[1] = {'\0'};

namespace {

// The one empty text that strings without a buffer of their own point at. It
// is never written: every terminator write checks HasBuffer first.
#define kSharedEmpty ZelStringSharedEmpty_

// The cast only lets the address go into the data field; the object is const and must not be
// written through it.
inline char *SharedEmpty()
{
    return const_cast<char *>(kSharedEmpty);
}

// Null (a fresh or destroyed string) and the shared empty text both mean that nothing is owned and
// length and capacity are 0. Any other pointer is a buffer of capacity + 1 bytes belonging to the
// string's allocator.
inline bool HasBuffer(const ZelString *s)
{
    return s->data != NULL && s->data != kSharedEmpty;
}

// Gives readers a terminated text even when data is null, so they need no case of their own for
// it.
inline const char *Text(const ZelString *s)
{
    return s->data != NULL ? s->data : kSharedEmpty;
}

// A string without a buffer has length 0 and is terminated already.
inline void Terminate(ZelString *s)
{
    if (HasBuffer(s))
        s->data[s->length] = '\0';
}

// A buffer for needed bytes must also hold the terminator, and its size must
// be within what the allocator accepts.
inline bool WithinMaxSize(const ZelString *s, ZelUint64 needed)
{
    // Computed in 64 bits: a needed size of 0xFFFFFFFF would wrap to 0 in 32 bits and pass.
    return needed + 1 <= (ZelUint64)ZelAllocatorGetMaxSize(s->allocator);
}

// The capacity of a new buffer for needed bytes: doubling, so that repeated
// appends stay amortised constant, but never beyond the allocator's limit.
ZelUint32 GrownCapacity(const ZelString *s, ZelUint32 needed)
{
    // With capacity 10, a need of 12 gives 20, while a need of 25 gives exactly 25, as doubling
    // would not be enough.
    ZelUint64 capacity = needed;
    if (needed > s->capacity && 2 * (ZelUint64)s->capacity > capacity)
        capacity = 2 * (ZelUint64)s->capacity;
    // One byte of the allocator's maximum is kept for the terminator. Callers check WithinMaxSize
    // first, so this limit is never below needed.
    ZelUint64 limit = (ZelUint64)ZelAllocatorGetMaxSize(s->allocator) - 1;
    if (capacity > limit)
        capacity = limit;
    return (ZelUint32)capacity;
}

// capacity counts text bytes only; the extra byte holds the terminator.
inline char *AllocateBuffer(ZelString *s, ZelUint32 capacity)
{
    return (char *)ZelAllocatorAllocate(s->allocator, capacity + 1);
}

// The allocator is given back the size that was asked for, capacity + 1. So capacity may change
// only together with data, or the sizes would no longer agree.
inline void FreeBuffer(ZelString *s)
{
    if (HasBuffer(s))
        ZelAllocatorDeallocate(s->allocator, s->data, s->capacity + 1);
}

// Used after failed construction and after destruction. The result owns nothing, so destroying it
// again does no harm, but with a null allocator it must be constructed anew before it can grow.
inline void ZeroFields(ZelString *s)
{
    s->allocator = NULL;
    s->data = NULL;
    s->length = 0;
    s->capacity = 0;
}

// Replaces count bytes at position (both already checked against the length)
// by n bytes from source, which may lie inside the string's own buffer.
bool ReplaceBytes(ZelString *s, ZelUint32 position, ZelUint32 count, const char *source, ZelUint32 n)
{
    ZelUint32 length = s->length;
    ZelUint32 tail = length - position - count;
    // The sum is kept in 64 bits, because a long string plus a long source can exceed 32 bits;
    // WithinMaxSize then refuses it.
    ZelUint64 needed = (ZelUint64)length - count + n;

    if (HasBuffer(s) && needed <= s->capacity)
    {
        char *d = s->data;
        // The addresses are compared as integers, since ordering pointers into unrelated objects
        // is not defined by the language. The range includes the terminator byte.
        ZelUintPtr at = (ZelUintPtr)source;
        ZelUintPtr base = (ZelUintPtr)d;
        bool inside = n > 0 && at >= base && at < base + s->capacity + 1;
        if (n <= count)
        {
            // The source is read whole before the tail moves down.
            if (n > 0)
                memmove(d + position, source, n);
            if (tail > 0 && n != count)
                memmove(d + position + n, d + position + count, tail);
        }
        else if (!inside)
        {
            if (tail > 0)
                memmove(d + position + n, d + position + count, tail);
            memcpy(d + position, source, n);
        }
        else
        {
            // The tail moves up by delta first; source bytes that were in it
            // moved with it, those before the old tail stayed. Copying the
            // unmoved part first cannot reach the moved part, which now starts
            // at position + n.
            ZelUint32 delta = n - count;
            // Example: inserting "bcd" from offset 1 of "abcdef" at position 2 gives delta 3 and
            // split 2. The tail "cdef" moves to index 5, then "b" is taken from index 1 and "cd"
            // from index 5, which makes "abbcdcdef".
            ZelUint32 offset = (ZelUint32)(at - base);
            ZelUint32 split = position + count;
            if (tail > 0)
                memmove(d + position + n, d + split, tail);
            if (offset + n <= split)
            {
                // The whole source lies before the old tail and has not moved. It may overlap the
                // target, hence memmove.
                memmove(d + position, d + offset, n);
            }
            else if (offset >= split)
            {
                // The whole source was in the tail, so it is now delta bytes further up.
                memmove(d + position, d + offset + delta, n);
            }
            else
            {
                // The source straddles the split: the first part is still at its old offset, and
                // the rest starts where the tail now starts, at split + delta.
                ZelUint32 first = split - offset;
                memmove(d + position, d + offset, first);
                memmove(d + position + first, d + split + delta, n - first);
            }
        }
        s->length = (ZelUint32)needed;
        d[needed] = '\0';
        return true;
    }

    // Nothing has been changed up to here, so this and the failed allocation below leave the
    // string as it was.
    if (!WithinMaxSize(s, needed))
        return false;
    if (needed == 0)
    {
        // Only reached without an owned buffer: an empty result points at the
        // shared empty text.
        s->data = SharedEmpty();
        s->length = 0;
        s->capacity = 0;
        return true;
    }
    ZelUint32 capacity = GrownCapacity(s, (ZelUint32)needed);
    char *buffer = AllocateBuffer(s, capacity);
    if (buffer == NULL)
        return false;
    // Without an owned buffer this is the shared empty text; position and tail are then 0 and
    // nothing is read from it.
    const char *old = Text(s);
    if (position > 0)
        memcpy(buffer, old, position);
    if (n > 0)
        memcpy(buffer + position, source, n);
    if (tail > 0)
        memcpy(buffer + position + n, old + position + count, tail);
    buffer[needed] = '\0';
    // The old buffer goes back only now, because both the kept text and source may have been read
    // from it. This is what lets a string be appended to itself while it grows.
    FreeBuffer(s);
    s->data = buffer;
    s->length = (ZelUint32)needed;
    s->capacity = capacity;
    return true;
}

// Replaces count bytes at position by n copies of c.
bool ReplaceFill(ZelString *s, ZelUint32 position, ZelUint32 count, ZelUint32 n, char c)
{
    // Follows the same two ways as ReplaceBytes, but is simpler: the fill byte is passed by value,
    // so there is no source that moving the tail could disturb.
    ZelUint32 length = s->length;
    ZelUint32 tail = length - position - count;
    ZelUint64 needed = (ZelUint64)length - count + n;

    if (HasBuffer(s) && needed <= s->capacity)
    {
        // The tail has to move before the fill is written, or a fill longer than the replaced span
        // would overwrite it.
        if (tail > 0 && n != count)
            memmove(s->data + position + n, s->data + position + count, tail);
        memset(s->data + position, (unsigned char)c, n);
        s->length = (ZelUint32)needed;
        s->data[needed] = '\0';
        return true;
    }
    if (!WithinMaxSize(s, needed))
        return false;
    if (needed == 0)
    {
        s->data = SharedEmpty();
        s->length = 0;
        s->capacity = 0;
        return true;
    }
    ZelUint32 capacity = GrownCapacity(s, (ZelUint32)needed);
    char *buffer = AllocateBuffer(s, capacity);
    if (buffer == NULL)
        return false;
    const char *old = Text(s);
    if (position > 0)
        memcpy(buffer, old, position);
    memset(buffer + position, (unsigned char)c, n);
    if (tail > 0)
        memcpy(buffer + position + n, old + position + count, tail);
    buffer[needed] = '\0';
    // As in ReplaceBytes, the old text has been copied by now, and a failure before this point has
    // not touched the string.
    FreeBuffer(s);
    s->data = buffer;
    s->length = (ZelUint32)needed;
    s->capacity = capacity;
    return true;
}

// Replaces count bytes at position by formatted text.
//
// A short text with little room is formatted on the stack and replaces the
// span as bytes. Otherwise, when the span reaches the end, the text is first
// formatted straight into the spare capacity; only when it does not fit is a
// buffer grown. A span in the middle is measured first, the tail moved to its
// final place, and the text formatted in front of it (the formatter's
// terminator lands on the tail's first byte, which is put back).
bool ReplaceFormatted(ZelString *s, ZelUint32 position, ZelUint32 count, const char *format, va_list args)
{
    ZelUint32 length = s->length;
    ZelUint32 tail = length - position - count;
    ZelUint32 formatted;
    va_list copy;

    // Formatting straight into the spare room pays twice when the text does
    // not fit, which is every append that grows the string.
    const ZelUint32 kStackText = 256;
    // The bytes from position to the end of the buffer, with the terminator's byte included.
    // Capacity 100 and position 90 give 11, enough for 10 characters. A string without a buffer
    // has room 0 and so starts on the stack.
    ZelUint32 room = HasBuffer(s) ? s->capacity - position + 1 : 0;
    if (room < kStackText)
    {
        // The C formatter is called straight (the wrapper would copy the
        // argument list a second time); an encoding error gives no text, as
        // the wrapper's does.
        char text[kStackText];
        // A va_list is used up by one formatting pass and the text may be formatted twice, so each
        // pass gets its own copy.
        va_copy(copy, args);
        int written = vsnprintf(text, kStackText, format, copy);
        va_end(copy);
        formatted = written < 0 ? 0 : (ZelUint32)written;
        // The whole text is in the array only if it is shorter than 256, as the terminator takes
        // one byte. From 256 on, only the measured length is kept and the text is formatted again
        // further down.
        if (formatted < kStackText)
        {
            // With tail 0 the span reaches the end, so whatever was replaced is simply overwritten
            // or cut off by the new terminator.
            if (tail == 0 && HasBuffer(s) && (ZelUint64)position + formatted <= s->capacity)
            {
                // An append that fits: one copy into the spare room.
                memcpy(s->data + position, text, formatted);
                s->length = position + formatted;
                s->data[s->length] = '\0';
                return true;
            }
            return ReplaceBytes(s, position, count, text, formatted);
        }
    }
    else if (tail == 0)
    {
        va_copy(copy, args);
        // room counts the terminator, so a result below room means that text and terminator both
        // fitted and only the length is left to set.
        formatted = ZelVSNPrintf(s->data + position, room, format, copy);
        va_end(copy);
        if (formatted < room)
        {
            s->length = position + formatted;
            return true;
        }
        // The attempt overwrote the replaced span and the spare capacity; the
        // old terminator is restored so the string stays readable whatever
        // happens next.
        s->data[length] = '\0';
    }
    else
    {
        va_copy(copy, args);
        // Measures only. Formatting in place now would overwrite the tail before it has been
        // moved.
        formatted = ZelVSNPrintf(NULL, 0, format, copy);
        va_end(copy);
    }

    ZelUint64 needed = (ZelUint64)length - count + formatted;
    // Only a span in the middle arrives here with enough capacity. The other two ways come down
    // because the text was longer than the room left, so for them needed is above capacity.
    if (HasBuffer(s) && needed <= s->capacity)
    {
        char *d = s->data;
        if (tail > 0 && formatted != count)
            memmove(d + position + formatted, d + position + count, tail);
        // With "ab" put in front of a tail "xyz", the formatter's terminator would land on the
        // "x"; the byte is saved here and put back after formatting.
        char kept = d[position + formatted];
        va_copy(copy, args);
        ZelVSNPrintf(d + position, formatted + 1, format, copy);
        va_end(copy);
        d[position + formatted] = kept;
        s->length = (ZelUint32)needed;
        d[needed] = '\0';
        return true;
    }
    if (!WithinMaxSize(s, needed))
        return false;
    if (needed == 0)
    {
        s->data = SharedEmpty();
        s->length = 0;
        s->capacity = 0;
        return true;
    }
    ZelUint32 capacity = GrownCapacity(s, (ZelUint32)needed);
    char *buffer = AllocateBuffer(s, capacity);
    // The string still has its old buffer, length and terminator, so the caller can go on using
    // it.
    if (buffer == NULL)
        return false;
    const char *old = Text(s);
    if (position > 0)
        memcpy(buffer, old, position);
    va_copy(copy, args);
    // The size is exactly the measured length plus the terminator. The tail is copied afterwards,
    // so that its first byte replaces that terminator.
    ZelVSNPrintf(buffer + position, formatted + 1, format, copy);
    va_end(copy);
    if (tail > 0)
        memcpy(buffer + position + formatted, old + position + count, tail);
    buffer[needed] = '\0';
    FreeBuffer(s);
    s->data = buffer;
    s->length = (ZelUint32)needed;
    s->capacity = capacity;
    return true;
}

// Cuts count to what is left after position, so a caller may pass a huge count to mean "to the
// end". position must not exceed length, or the subtraction wraps; callers check that first.
inline ZelUint32 CutCount(ZelUint32 length, ZelUint32 position, ZelUint32 count)
{
    ZelUint32 rest = length - position;
    return count < rest ? count : rest;
}

// Lets the C-string variants take null as an empty text.
inline ZelUint32 CStrLength(const char *text)
{
    return text != NULL ? (ZelUint32)strlen(text) : 0;
}

// Orders by unsigned bytes and, when one text begins with the other, puts the shorter first: "ab"
// against "abc" gives -1. Zero bytes inside the texts are compared like others.
int CompareBytes(const char *a, ZelUint32 aLength, const char *b, ZelUint32 bLength)
{
    ZelUint32 shorter = aLength < bLength ? aLength : bLength;
    if (shorter > 0)
    {
        int difference = memcmp(a, b, shorter);
        if (difference != 0)
            return difference;
    }
    if (aLength == bLength)
        return 0;
    return aLength < bLength ? -1 : 1;
}

// The set is counted, not terminated, so it may contain a zero byte. The test of n keeps a null
// set with length 0 away from memchr.
inline bool InSet(const char *set, ZelUint32 n, char c)
{
    return n > 0 && memchr(set, (unsigned char)c, n) != NULL;
}

}  // namespace

// Construction and destruction ----------------------------------------------

ZelString *ZelStringConstructDefault(ZelString *s, ZelAllocator *allocator)
{
    // No memory is taken until there is text to store, so this cannot fail. The allocator is only
    // remembered and must stay valid while the string uses it.
    s->allocator = allocator;
    s->data = NULL;
    s->length = 0;
    s->capacity = 0;
    return s;
}

// The other constructors that copy text go through here. An empty text allocates nothing and may
// be null. On failure the fields are zeroed and null is returned, so a later destruct finds
// nothing to free.
ZelString *ZelStringConstructCStrLen(ZelString *s, const char *text, ZelUint32 n, ZelAllocator *allocator)
{
    ZelStringConstructDefault(s, allocator);
    if (n == 0)
        return s;
    // The growth rule from no capacity gives exactly n; a new string's buffer
    // cannot overlap the text, so it is one allocation and one copy.
    if (!WithinMaxSize(s, n))
    {
        ZeroFields(s);
        return NULL;
    }
    char *buffer = AllocateBuffer(s, n);
    if (buffer == NULL)
    {
        ZeroFields(s);
        return NULL;
    }
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    s->data = buffer;
    s->length = n;
    s->capacity = n;
    return s;
}

ZelString *ZelStringConstructCStr(ZelString *s, const char *text, ZelAllocator *allocator)
{
    return ZelStringConstructCStrLen(s, text, CStrLength(text), allocator);
}

ZelString *ZelStringConstructRange(ZelString *s, const char *first, const char *last, ZelAllocator *allocator)
{
    // last points one past the final byte, so equal pointers give an empty string.
    return ZelStringConstructCStrLen(s, first, (ZelUint32)(last - first), allocator);
}

ZelString *ZelStringConstructCopy(ZelString *s, const ZelString *source)
{
    // The copy shares the source's allocator but gets a buffer of its own, sized to the text and
    // not to the source's capacity.
    return ZelStringConstructCStrLen(s, Text(source), source->length, source->allocator);
}

ZelString *ZelStringConstructSubstring(ZelString *s, const ZelString *source, ZelUint32 position, ZelUint32 count,
                                       ZelAllocator *allocator)
{
    // A position equal to the length is allowed and gives an empty string; only one beyond it
    // fails.
    if (position > source->length)
    {
        ZeroFields(s);
        return NULL;
    }
    count = CutCount(source->length, position, count);
    return ZelStringConstructCStrLen(s, Text(source) + position, count, allocator);
}

ZelString *ZelStringConstructFormattedV(ZelString *s, const char *format, va_list args, ZelAllocator *allocator)
{
    ZelStringConstructDefault(s, allocator);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, the second writes into a buffer of exactly that size. The
    // arguments must give the same text both times.
    ZelUint32 length = ZelVSNPrintf(NULL, 0, format, copy);
    va_end(copy);
    if (length == 0)
        return s;
    if (!WithinMaxSize(s, length))
    {
        ZeroFields(s);
        return NULL;
    }
    char *buffer = AllocateBuffer(s, length);
    if (buffer == NULL)
    {
        ZeroFields(s);
        return NULL;
    }
    va_copy(copy, args);
    ZelVSNPrintf(buffer, length + 1, format, copy);
    va_end(copy);
    s->data = buffer;
    s->length = length;
    s->capacity = length;
    return s;
}

ZelString *ZelStringConstructFormatted(ZelString *s, ZelAllocator *allocator, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = ZelStringConstructFormattedV(s, format, args, allocator);
    va_end(args);
    return result;
}

// Takes over a buffer that is already filled. It must come from this allocator with exactly
// bufferSize bytes, since destruction gives back capacity + 1, which is that number. length must
// be below bufferSize to leave room for the terminator.
ZelString *ZelStringConstructInBuffer(ZelString *s, char *buffer, ZelUint32 length, ZelUint32 bufferSize,
                                      ZelAllocator *allocator)
{
    s->allocator = allocator;
    s->data = buffer;
    s->length = length;
    s->capacity = bufferSize - 1;
    // Writes only when the terminator is missing.
    if (buffer[length] != '\0')
        buffer[length] = '\0';
    return s;
}

void ZelStringDestruct(ZelString *s)
{
    // Must come before the fields are cleared, because it needs the allocator, the pointer and the
    // capacity.
    FreeBuffer(s);
    ZeroFields(s);
}

// Access ----------------------------------------------------------------------

const char *ZelStringCStr(const ZelString *s)
{
    // The pointer is into the string's own storage and lasts only until an operation changes or
    // replaces the buffer.
    return Text(s);
}

ZelUint32 ZelStringLength(const ZelString *s)
{
    return s->length;
}

ZelAllocator *ZelStringGetAllocator(const ZelString *s)
{
    return s->allocator;
}

ZelUint32 ZelStringHash(const ZelString *s)
{
    // A null data pointer and the shared empty text hash alike, which is needed because such
    // strings compare equal.
    return zel_string::HashText(Text(s), s->length);
}

// Assignment ------------------------------------------------------------------

ZelString *ZelStringAssignCStrLen(ZelString *s, const char *text, ZelUint32 n)
{
    // Replaces the whole text, so a big enough buffer is kept. text may be part of s: assigning
    // "ell" out of "hello" moves those bytes to the front and sets the length to 3.
    return ReplaceBytes(s, 0, s->length, text, n) ? s : NULL;
}

ZelString *ZelStringAssign(ZelString *s, const ZelString *source)
{
    if (s == source)
        return s;
    return ZelStringAssignCStrLen(s, Text(source), source->length);
}

ZelString *ZelStringAssignCStr(ZelString *s, const char *text)
{
    return ZelStringAssignCStrLen(s, text, CStrLength(text));
}

ZelString *ZelStringAssignChar(ZelString *s, char c)
{
    // The whole content becomes one byte; an existing buffer with capacity of at least 1 is
    // reused.
    return ReplaceFill(s, 0, s->length, 1, c) ? s : NULL;
}

ZelString *ZelStringAssignRange(ZelString *s, const char *first, const char *last)
{
    return ZelStringAssignCStrLen(s, first, (ZelUint32)(last - first));
}

ZelString *ZelStringAssignSubstring(ZelString *s, const ZelString *source, ZelUint32 position, ZelUint32 count)
{
    // A bad position is refused before s is touched, so s keeps its old text.
    if (position > source->length)
        return NULL;
    count = CutCount(source->length, position, count);
    return ZelStringAssignCStrLen(s, Text(source) + position, count);
}

ZelString *ZelStringAssignFormattedV(ZelString *s, const char *format, va_list args)
{
    return ReplaceFormatted(s, 0, s->length, format, args) ? s : NULL;
}

ZelString *ZelStringAssignFormatted(ZelString *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = ZelStringAssignFormattedV(s, format, args);
    va_end(args);
    return result;
}

// Appending -------------------------------------------------------------------

ZelString *ZelStringAppendCStrLenSlow_(ZelString *s, const char *text, ZelUint32 n)
{
    // An append replaces an empty span at the end. ReplaceBytes copes with text that lies inside
    // s, whether or not the buffer has to grow.
    return ReplaceBytes(s, s->length, 0, text, n) ? s : NULL;
}

ZelString *ZelStringAppend(ZelString *s, const ZelString *source)
{
    return ZelStringAppendCStrLen(s, Text(source), source->length);
}

ZelString *ZelStringAppendCStr(ZelString *s, const char *text)
{
    return ZelStringAppendCStrLen(s, text, CStrLength(text));
}

ZelString *ZelStringAppendCharSlow_(ZelString *s, char c)
{
    return ReplaceFill(s, s->length, 0, 1, c) ? s : NULL;
}

ZelString *ZelStringAppendN(ZelString *s, ZelUint32 count, char c)
{
    // A count of 0 changes nothing, but still returns s as success.
    return ReplaceFill(s, s->length, 0, count, c) ? s : NULL;
}

ZelString *ZelStringAppendRange(ZelString *s, const char *first, const char *last)
{
    return ZelStringAppendCStrLen(s, first, (ZelUint32)(last - first));
}

ZelString *ZelStringAppendSubstring(ZelString *s, const ZelString *source, ZelUint32 position, ZelUint32 count)
{
    // Fails only for a position beyond the source's end; an oversized count is cut to what the
    // source has.
    if (position > source->length)
        return NULL;
    count = CutCount(source->length, position, count);
    return ZelStringAppendCStrLen(s, Text(source) + position, count);
}

ZelString *ZelStringAppendFormattedV(ZelString *s, const char *format, va_list args)
{
    // A span of 0 bytes at the end has no tail, so the text can be formatted straight into the
    // spare capacity when that has at least 256 bytes of room.
    return ReplaceFormatted(s, s->length, 0, format, args) ? s : NULL;
}

ZelString *ZelStringAppendFormatted(ZelString *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = ZelStringAppendFormattedV(s, format, args);
    va_end(args);
    return result;
}

// Inserting -------------------------------------------------------------------

ZelString *ZelStringInsertCStrLen(ZelString *s, ZelUint32 position, const char *text, ZelUint32 n)
{
    // Inserting at the length itself is allowed and acts as an append.
    if (position > s->length)
        return NULL;
    return ReplaceBytes(s, position, 0, text, n) ? s : NULL;
}

ZelString *ZelStringInsert(ZelString *s, ZelUint32 position, const ZelString *source)
{
    return ZelStringInsertCStrLen(s, position, Text(source), source->length);
}

ZelString *ZelStringInsertCStr(ZelString *s, ZelUint32 position, const char *text)
{
    return ZelStringInsertCStrLen(s, position, text, CStrLength(text));
}

ZelString *ZelStringInsertSubstring(ZelString *s, ZelUint32 position, const ZelString *source,
                                    ZelUint32 sourcePosition, ZelUint32 count)
{
    // Two positions are checked: this one against the source here, and the one in s by
    // ZelStringInsertCStrLen.
    if (sourcePosition > source->length)
        return NULL;
    count = CutCount(source->length, sourcePosition, count);
    return ZelStringInsertCStrLen(s, position, Text(source) + sourcePosition, count);
}

ZelString *ZelStringInsertFormattedV(ZelString *s, ZelUint32 position, const char *format, va_list args)
{
    if (position > s->length)
        return NULL;
    return ReplaceFormatted(s, position, 0, format, args) ? s : NULL;
}

ZelString *ZelStringInsertFormatted(ZelString *s, ZelUint32 position, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = ZelStringInsertFormattedV(s, position, format, args);
    va_end(args);
    return result;
}

char *ZelStringInsertChar(ZelString *s, char *iterator, const char *c)
{
    // The iterator is turned into an index first, because the insert may move the text to another
    // buffer. The returned pointer is built from the new data; the old iterator must not be used
    // after that.
    ZelUint32 position = (ZelUint32)(iterator - Text(s));
    if (position > s->length || !ReplaceBytes(s, position, 0, c, 1))
        return NULL;
    return s->data + position;
}

ZelBool ZelStringInsertRange(ZelString *s, char *iterator, const char *first, const char *last)
{
    ZelUint32 position = (ZelUint32)(iterator - Text(s));
    // Returns only success or failure, so callers have to take new iterators afterwards.
    return ZelStringInsertCStrLen(s, position, first, (ZelUint32)(last - first)) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

// Replacing -------------------------------------------------------------------

ZelString *ZelStringReplaceCStrLen(ZelString *s, ZelUint32 position, ZelUint32 count, const char *text,
                                   ZelUint32 n)
{
    if (position > s->length)
        return NULL;
    // Makes position + count stay within the length, which ReplaceBytes relies on when it computes
    // the tail.
    count = CutCount(s->length, position, count);
    return ReplaceBytes(s, position, count, text, n) ? s : NULL;
}

ZelString *ZelStringReplace(ZelString *s, ZelUint32 position, ZelUint32 count, const ZelString *source)
{
    // source may be s itself, since ReplaceBytes handles bytes from its own buffer.
    return ZelStringReplaceCStrLen(s, position, count, Text(source), source->length);
}

ZelString *ZelStringReplaceCStr(ZelString *s, ZelUint32 position, ZelUint32 count, const char *text)
{
    return ZelStringReplaceCStrLen(s, position, count, text, CStrLength(text));
}

ZelString *ZelStringReplaceSubstring(ZelString *s, ZelUint32 position, ZelUint32 count, const ZelString *source,
                                     ZelUint32 sourcePosition, ZelUint32 sourceCount)
{
    // Refused before s is changed; the position in s is checked by the call below.
    if (sourcePosition > source->length)
        return NULL;
    sourceCount = CutCount(source->length, sourcePosition, sourceCount);
    return ZelStringReplaceCStrLen(s, position, count, Text(source) + sourcePosition, sourceCount);
}

ZelString *ZelStringReplaceRange(ZelString *s, char *first, char *last, const char *newFirst, const char *newLast)
{
    // Both ranges are half open. first and last must point into the current text of s, while the
    // new range may lie anywhere, even in s.
    const char *text = Text(s);
    return ZelStringReplaceCStrLen(s, (ZelUint32)(first - text), (ZelUint32)(last - first), newFirst,
                                   (ZelUint32)(newLast - newFirst));
}

ZelString *ZelStringReplaceFormattedV(ZelString *s, ZelUint32 position, ZelUint32 count, const char *format,
                                      va_list args)
{
    if (position > s->length)
        return NULL;
    // ReplaceFormatted subtracts position and count from the length unchecked, so both must be in
    // range by now.
    count = CutCount(s->length, position, count);
    return ReplaceFormatted(s, position, count, format, args) ? s : NULL;
}

ZelString *ZelStringReplaceFormatted(ZelString *s, ZelUint32 position, ZelUint32 count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    ZelString *result = ZelStringReplaceFormattedV(s, position, count, format, args);
    va_end(args);
    return result;
}

// Erasing and sizing ----------------------------------------------------------

void ZelStringClear(ZelString *s)
{
    // The buffer and its capacity are kept for later appends.
    s->length = 0;
    Terminate(s);
}

ZelString *ZelStringErase(ZelString *s, ZelUint32 position, ZelUint32 count)
{
    // A position at the end is accepted and removes nothing; one beyond it is an error.
    if (position > s->length)
        return NULL;
    count = CutCount(s->length, position, count);
    // A string without a buffer always leaves here, because its length is 0. Below this point data
    // is therefore an owned buffer.
    if (count == 0)
        return s;
    // Removing bytes never grows, so this always works in place.
    ZelUint32 tail = s->length - position - count;
    if (tail > 0)
        memmove(s->data + position, s->data + position + count, tail);
    s->length -= count;
    Terminate(s);
    return s;
}

char *ZelStringEraseAt(ZelString *s, char *iterator)
{
    ZelUint32 position = (ZelUint32)(iterator - Text(s));
    ZelStringErase(s, position, 1);
    // Erasing never moves the buffer, so the iterator stays valid and now points at the byte after
    // the erased one, or at the terminator.
    return iterator;
}

char *ZelStringEraseRange(ZelString *s, char *first, char *last)
{
    ZelUint32 position = (ZelUint32)(first - Text(s));
    // An empty range erases nothing, and first is returned unchanged.
    ZelStringErase(s, position, (ZelUint32)(last - first));
    return first;
}

ZelBool ZelStringResize(ZelString *s, ZelUint32 n, const char *fill)
{
    // Shrinking only sets the length and terminator and keeps the capacity, so it cannot fail.
    if (n < s->length)
    {
        s->length = n;
        Terminate(s);
        return ZEL_TRUE;
    }
    if (n == s->length)
        return ZEL_TRUE;
    // fill is read only when the string grows, so it may be null otherwise. The byte is taken
    // before the buffer changes and may thus lie inside s.
    return ReplaceFill(s, s->length, 0, n - s->length, *fill) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelStringReserve(ZelString *s, ZelUint32 n)
{
    // Reserving less than the current length never cuts the text but shrinks the buffer to fit it.
    // With length 10, n = 4 gives capacity 10, n = 12 gives 20 and n = 25 gives 25.
    ZelUint32 target = n > s->length ? n : s->length;
    if (target == 0)
    {
        // Nothing to keep: the buffer is given back and the string owns nothing again.
        FreeBuffer(s);
        s->data = NULL;
        s->capacity = 0;
        return ZEL_TRUE;
    }
    if (!WithinMaxSize(s, target))
        return ZEL_FALSE;
    if (target > s->length && (ZelUint64)target < 2 * (ZelUint64)s->length)
    {
        ZelUint64 doubled = 2 * (ZelUint64)s->length;
        // If the doubled size is beyond the allocator's limit, the size asked for, which was
        // checked above, is used instead.
        if (WithinMaxSize(s, doubled))
            target = (ZelUint32)doubled;
    }
    // A new buffer is made even when the old one has this capacity already. Pointers into the text
    // are therefore invalid after a successful call that reserves more than 0.
    char *buffer = AllocateBuffer(s, target);
    if (buffer == NULL)
        return ZEL_FALSE;
    // Without an owned text there is nothing to copy, only a terminator to write. Otherwise the
    // extra byte in the copy brings the terminator along.
    if (s->capacity == 0 || s->data == NULL)
        buffer[0] = '\0';
    else
        memcpy(buffer, s->data, s->length + 1);
    FreeBuffer(s);
    s->data = buffer;
    s->capacity = target;
    return ZEL_TRUE;
}

ZelString *ZelStringAddLength(ZelString *s, ZelUint32 n)
{
    // For callers that have written n bytes into the spare capacity themselves. Length + n must
    // not exceed the capacity, because the terminator is written at the new length.
    s->length += n;
    Terminate(s);
    return s;
}

ZelBool ZelStringSwap(ZelString *a, ZelString *b)
{
    // The allocators are exchanged along with the buffers, so each buffer is still freed by the
    // allocator it came from. No text is copied and the swap cannot fail.
    ZelString held = *a;
    *a = *b;
    *b = held;
    return ZEL_TRUE;
}

// Comparison and search -------------------------------------------------------

ZelBool ZelStringEqualCStrLen(const ZelString *a, const char *text, ZelUint32 n)
{
    if (a->length != n)
        return ZEL_FALSE;
    // With n = 0 memcmp is not called, so text may be null.
    return (n == 0 || memcmp(Text(a), text, n) == 0) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelStringEqual(const ZelString *a, const ZelString *b)
{
    return ZelStringEqualCStrLen(a, Text(b), b->length);
}

ZelBool ZelStringEqualCStr(const ZelString *a, const char *text)
{
    return ZelStringEqualCStrLen(a, text, CStrLength(text));
}

int ZelStringCompareCStrLen(const ZelString *a, const char *text, ZelUint32 n)
{
    return CompareBytes(Text(a), a->length, text, n);
}

int ZelStringCompare(const ZelString *a, const ZelString *b)
{
    return CompareBytes(Text(a), a->length, Text(b), b->length);
}

int ZelStringCompareCStr(const ZelString *a, const char *text)
{
    // A null text compares as the empty text.
    return CompareBytes(Text(a), a->length, text != NULL ? text : kSharedEmpty, CStrLength(text));
}

ZelUint32 ZelStringFindChar(const ZelString *s, ZelUint32 position, char c)
{
    // Also keeps the subtraction in the search below from wrapping.
    if (position >= s->length)
        return ZEL_STRING_NPOS;
    const char *text = Text(s);
    const void *found = memchr(text + position, (unsigned char)c, s->length - position);
    return found != NULL ? (ZelUint32)((const char *)found - text) : ZEL_STRING_NPOS;
}

ZelUint32 ZelStringFindFirstNotChar(const ZelString *s, ZelUint32 position, char c)
{
    const char *text = Text(s);
    // A position at or beyond the end skips the loop and gives ZEL_STRING_NPOS.
    for (ZelUint32 i = position; i < s->length; ++i)
        if (text[i] != c)
            return i;
    return ZEL_STRING_NPOS;
}

ZelUint32 ZelStringFindFirstOfCStrLen(const ZelString *s, ZelUint32 position, const char *set, ZelUint32 n)
{
    const char *text = Text(s);
    // An empty set matches no byte, so the result is then ZEL_STRING_NPOS.
    for (ZelUint32 i = position; i < s->length; ++i)
        if (InSet(set, n, text[i]))
            return i;
    return ZEL_STRING_NPOS;
}

ZelUint32 ZelStringFindFirstOf(const ZelString *s, ZelUint32 position, const ZelString *set)
{
    return ZelStringFindFirstOfCStrLen(s, position, Text(set), set->length);
}

ZelUint32 ZelStringFindFirstNotOfCStrLen(const ZelString *s, ZelUint32 position, const char *set, ZelUint32 n)
{
    const char *text = Text(s);
    // An empty set excludes nothing, so the result is position itself when it lies inside the
    // text.
    for (ZelUint32 i = position; i < s->length; ++i)
        if (!InSet(set, n, text[i]))
            return i;
    return ZEL_STRING_NPOS;
}

ZelUint32 ZelStringFindFirstNotOf(const ZelString *s, ZelUint32 position, const ZelString *set)
{
    return ZelStringFindFirstNotOfCStrLen(s, position, Text(set), set->length);
}

ZelUint32 ZelStringFindLastOfCStrLen(const ZelString *s, ZelUint32 position, const char *set, ZelUint32 n)
{
    // Without this test length - 1 would wrap for an empty string.
    if (s->length == 0)
        return ZEL_STRING_NPOS;
    const char *text = Text(s);
    // The search goes down from position, that byte included; a larger position starts at the last
    // byte. In "a,b,c" a search for "," from 2 gives 1, and from 100 it gives 3.
    ZelUint32 i = position < s->length ? position : s->length - 1;
    for (;;)
    {
        if (InSet(set, n, text[i]))
            return i;
        // Index 0 has been tested by now. The index is unsigned, so going down from 0 would wrap
        // and read far outside the text.
        if (i == 0)
            return ZEL_STRING_NPOS;
        --i;
    }
}

ZelUint32 ZelStringFindLastChar(const ZelString *s, ZelUint32 position, char c)
{
    // The single character serves as a set of one byte, so the same rules for position apply.
    return ZelStringFindLastOfCStrLen(s, position, &c, 1);
}
