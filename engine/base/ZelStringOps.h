// ZelString as an element of the generated containers (for the units that
// define instances): copies keep the source's allocator, as
// ZelStringConstructCopy does; ordering is byte order.
#ifndef ZEL_STRING_OPS_H
#define ZEL_STRING_OPS_H

#include "ZelContainerOps.h"
#include "ZelString.h"
#include "ZelStringHashImpl.h"

struct ZelStringOps
{
    static constexpr bool kPlain = false;
    // A string holds no pointer into itself: a vector moves its strings
    // instead of copying them when it grows.
    static constexpr bool kRelocatable = true;
    // Inline, since a map or vector copies a key into every new node or
    // slot: the common case (a non-empty text within the allocator's limit)
    // is one allocation and one copy, as ZelStringConstructCopy makes it;
    // an empty text or one beyond the limit goes to ZelStringConstructCopy.
    static ZelString *CopyConstruct(ZelString *destination, const ZelString *source)
    {
        ZelUint32 n = source->length;
        ZelAllocator *allocator = source->allocator;
        if (n == 0 || (ZelUint64)n + 1 > (ZelUint64)ZelAllocatorGetMaxSize(allocator))
            return ZelStringConstructCopy(destination, source);
        char *buffer = (char *)ZelAllocatorAllocate(allocator, n + 1);
        if (buffer == NULL)
        {
            Zero(destination);
            return NULL;
        }
        CopyText(buffer, source->data, n);
        buffer[n] = '\0';
        destination->allocator = allocator;
        destination->data = buffer;
        destination->length = n;
        destination->capacity = n;
        return destination;
    }
    static ZelString *Assign(ZelString *destination, const ZelString *source)
    {
        return ZelStringAssign(destination, source);
    }
    // Inline for the same reason: as ZelStringDestruct, the buffer goes
    // back (a string without one of its own has nothing to give back) and
    // the fields are zeroed.
    static void Destruct(ZelString *s)
    {
        if (s->data != NULL && s->data != ZelStringSharedEmpty_)
            ZelAllocatorDeallocate(s->allocator, s->data, s->capacity + 1);
        Zero(s);
    }
    static void Zero(ZelString *s)
    {
        s->allocator = NULL;
        s->data = NULL;
        s->length = 0;
        s->capacity = 0;
    }
    // Inline, since map lookups compare keys in their inner loop: a string
    // with a length holds its text in data. Texts of 8 ... 32 bytes, most
    // keys, compare as eight-byte words that together cover them (the last
    // ones overlapping the first), without a call. Of the others, keys often
    // share a prefix (a scheme, a name stem) and differ at the end, so the
    // last byte is checked before the call.
    static ZelBool Equal(const ZelString *a, const ZelString *b)
    {
        ZelUint32 n = a->length;
        if (n != b->length)
            return ZEL_FALSE;
        if (n == 0)
            return ZEL_TRUE;
        if (n >= 8 && n <= 32)
        {
            ZelUint64 diff = Word(a, 0) ^ Word(b, 0);
            diff |= Word(a, n - 8) ^ Word(b, n - 8);
            if (n > 16)
                diff |= (Word(a, 8) ^ Word(b, 8)) | (Word(a, n - 16) ^ Word(b, n - 16));
            return diff == 0 ? ZEL_TRUE : ZEL_FALSE;
        }
        if (a->data[n - 1] != b->data[n - 1])
            return ZEL_FALSE;
        return memcmp(a->data, b->data, n - 1) == 0 ? ZEL_TRUE : ZEL_FALSE;
    }
    // n bytes from text to a new buffer: 8 ... 32 bytes, most keys, as
    // words that together cover them (the last ones overlapping the first),
    // without a library call.
    static void CopyText(char *buffer, const char *text, ZelUint32 n)
    {
        if (n < 8 || n > 32)
        {
            memcpy(buffer, text, n);
            return;
        }
        ZelUint64 a, b, c, d;
        memcpy(&a, text, 8);
        memcpy(&d, text + n - 8, 8);
        if (n > 16)
        {
            memcpy(&b, text + 8, 8);
            memcpy(&c, text + n - 16, 8);
            memcpy(buffer + 8, &b, 8);
            memcpy(buffer + n - 16, &c, 8);
        }
        memcpy(buffer, &a, 8);
        memcpy(buffer + n - 8, &d, 8);
    }
    static ZelUint64 Word(const ZelString *s, ZelUint32 at)
    {
        ZelUint64 w;
        memcpy(&w, s->data + at, sizeof(w));
        return w;
    }
    // Maps of string keys are built with ZelStringHash; a map that was
    // hashes its keys inline with it.
    static constexpr ZelUint32 (*kHash)(const ZelString *) = ZelStringHash;
    static ZelUint32 Hash(const ZelString *s) { return zel_string::HashText(s->data, s->length); }
    // Asks for the text a hash is about to read.
    static void Prefetch(const ZelString *s) { __builtin_prefetch(s->data); }
    static ZelBool LessThan(const ZelString *a, const ZelString *b)
    {
        return ZelStringCompare(a, b) < 0 ? ZEL_TRUE : ZEL_FALSE;
    }
};

#endif  // ZEL_STRING_OPS_H
