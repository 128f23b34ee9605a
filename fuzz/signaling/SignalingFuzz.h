// The round trip every signalling document fuzz target runs: parse the
// bytes; when they bind, write the document (long and compact names, with
// and without the namespace), which must read back; one more write and read
// must then give the same text again (the first read may still normalise
// what XML itself normalises, such as line ends and blanks in attributes).
#ifndef SIGNALING_FUZZ_H
#define SIGNALING_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

template <class T>
struct SignalingFuzzOps
{
    T *(*parse)(const char *text, ZelUint32 length, ZelAllocator *allocator);
    ZelBool (*write)(const T *o, ZelBool withNamespace, ZelBool compact, ZelString *output);
    void (*free)(T *o);
};

template <class T>
std::string SignalingFuzzWrite(const SignalingFuzzOps<T> &ops, const T *o, bool withNamespace, bool compact)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (!ops.write(o, withNamespace, compact, &out))
        std::abort();  // the default allocator does not run out here
    std::string text(ZelStringCStr(&out), ZelStringLength(&out));
    ZelStringDestruct(&out);
    return text;
}

template <class T>
T *SignalingFuzzParse(const SignalingFuzzOps<T> &ops, const std::string &text)
{
    return ops.parse(text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
}

template <class T>
int SignalingFuzzRoundTrip(const SignalingFuzzOps<T> &ops, const uint8_t *data, size_t size)
{
    static bool ready = ZelXmlParserInitialize() && ZelXsdParserInitialize();
    if (!ready)
        std::abort();
    T *first = ops.parse((const char *)data, (ZelUint32)size, ZelAllocatorGetDefault());
    if (first == nullptr)
        return 0;
    for (int form = 0; form < 4; ++form)
    {
        bool withNamespace = (form & 1) != 0, compact = (form & 2) != 0;
        std::string w1 = SignalingFuzzWrite(ops, first, withNamespace, compact);
        T *second = SignalingFuzzParse(ops, w1);
        if (second == nullptr)
            std::abort();  // what was written must read back
        std::string w2 = SignalingFuzzWrite(ops, second, withNamespace, compact);
        T *third = SignalingFuzzParse(ops, w2);
        if (third == nullptr)
            std::abort();
        if (SignalingFuzzWrite(ops, third, withNamespace, compact) != w2)
            std::abort();  // not a fixed point
        ops.free(third);
        ops.free(second);
    }
    ops.free(first);
    return 0;
}

#endif  // SIGNALING_FUZZ_H
