// The round trip of the conference membership documents: parse the bytes;
// when they bind, every written form (long and compact names, with and
// without the namespace) must read back. Text of anyType elements is kept as
// XML and written escaped, so a second write is not a fixed point for them;
// what is checked is that the writer never produces a document its own
// reader refuses.
#ifndef CMCP_FUZZ_H
#define CMCP_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZelCmcp.h"
#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

template <class T>
struct CmcpFuzzOps
{
    T *(*decode)(const char *text, ZelUint32 length, ZelAllocator *allocator);
    ZelBool (*encode)(const T *o, ZelBool withNamespace, ZelBool compact, ZelString *output);
    void (*free)(T *o);
};

template <class T>
int CmcpFuzzRoundTrip(const CmcpFuzzOps<T> &ops, const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    ZelAllocator *a = ZelAllocatorGetDefault();
    T *first = ops.decode((const char *)data, (ZelUint32)size, a);
    if (first == nullptr)
        return 0;
    for (int form = 0; form < 4; ++form)
    {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        if (!ops.encode(first, (form & 1) != 0, (form & 2) != 0, &out))
            std::abort();  // the default allocator does not run out here
        T *second = ops.decode(ZelStringCStr(&out), ZelStringLength(&out), a);
        if (second == nullptr)
            std::abort();  // what was written must read back
        ops.free(second);
        ZelStringDestruct(&out);
    }
    ops.free(first);
    return 0;
}

#endif  // CMCP_FUZZ_H
