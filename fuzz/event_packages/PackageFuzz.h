// The round trip of the event-package documents: parse the bytes; when they
// bind, every written form (long and compact names, with and without the
// namespace) must read back, and the record read back must be the one that
// was written: its compact text is the first record's compact text.
#ifndef PACKAGE_FUZZ_H
#define PACKAGE_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../cmcp/CmcpFuzz.h"

// The same entry points as the membership documents' targets.
template <class T>
using PackageFuzzOps = CmcpFuzzOps<T>;

// The text of o in the form asked for; aborts when it cannot be written (the
// default allocator does not run out here).
template <class T>
void PackageFuzzWrite(const PackageFuzzOps<T> &ops, const T *o, ZelBool qualified, ZelBool compact, ZelString *out)
{
    ZelStringConstructDefault(out, ZelAllocatorGetDefault());
    if (!ops.encode(o, qualified, compact, out))
        std::abort();
}

template <class T>
int PackageFuzzRoundTrip(const PackageFuzzOps<T> &ops, const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    ZelAllocator *a = ZelAllocatorGetDefault();
    T *first = ops.decode((const char *)data, (ZelUint32)size, a);
    if (first == nullptr)
        return 0;
    ZelString reference;
    PackageFuzzWrite(ops, first, ZEL_FALSE, ZEL_TRUE, &reference);
    for (int form = 0; form < 4; ++form)
    {
        ZelString out;
        PackageFuzzWrite(ops, first, (form & 1) != 0, (form & 2) != 0, &out);
        T *second = ops.decode(ZelStringCStr(&out), ZelStringLength(&out), a);
        if (second == nullptr)
            std::abort();  // what was written must read back
        ZelString again;
        PackageFuzzWrite(ops, second, ZEL_FALSE, ZEL_TRUE, &again);
        if (ZelStringLength(&again) != ZelStringLength(&reference) ||
            memcmp(ZelStringCStr(&again), ZelStringCStr(&reference), ZelStringLength(&reference)) != 0)
            std::abort();  // ... into the record that was written
        ZelStringDestruct(&again);
        ops.free(second);
        ZelStringDestruct(&out);
    }
    ZelStringDestruct(&reference);
    ops.free(first);
    return 0;
}

#endif  // PACKAGE_FUZZ_H
