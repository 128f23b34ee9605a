// The XML tokenizer on arbitrary bytes. The first byte picks a chunk size;
// the rest is fed three ways (one buffer, chunks of that size, and a reader
// that pauses after every byte), and the three runs must report the same
// events, result, error text and position.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelXmlParser.h"

namespace {

struct Run
{
    std::string events;
    bool ok = false;
    std::string error;
    ZelUint32 line = 0, column = 0;
    bool operator!=(const Run &o) const
    {
        return events != o.events || ok != o.ok || error != o.error || line != o.line || column != o.column;
    }
};

std::string *Events(ZelXmlParser *p)
{
    return static_cast<std::string *>(ZelXmlParserGetUserData(p));
}

void Add(ZelXmlParser *p, char kind, const ZelString *a, const ZelString *b = nullptr)
{
    std::string *e = Events(p);
    e->push_back(kind);
    e->append(ZelStringCStr(a), ZelStringLength(a));
    if (b != nullptr)
    {
        e->push_back('=');
        e->append(ZelStringCStr(b), ZelStringLength(b));
    }
    e->push_back('\0');
}

void Install(ZelXmlParser *p)
{
    ZelXmlParserSetStartElementCallback(p, [](ZelXmlParser *x, const ZelString *n) { Add(x, 'S', n); return (ZelBool)ZEL_TRUE; });
    ZelXmlParserSetStartTagEndCallback(p, [](ZelXmlParser *x, const ZelString *n) { Add(x, 'G', n); return (ZelBool)ZEL_TRUE; });
    ZelXmlParserSetEndElementCallback(p, [](ZelXmlParser *x, const ZelString *n) { Add(x, 'E', n); return (ZelBool)ZEL_TRUE; });
    ZelXmlParserSetAttributeCallback(p, [](ZelXmlParser *x, const ZelString *n, const ZelString *v) {
        Add(x, 'A', n, v);
        return (ZelBool)ZEL_TRUE;
    });
    ZelXmlParserSetCharacterDataCallback(p, [](ZelXmlParser *x, const ZelString *t) { Add(x, 'T', t); return (ZelBool)ZEL_TRUE; });
    ZelXmlParserSetCommentCallback(p, [](ZelXmlParser *x, const ZelString *t) { Add(x, 'C', t); return (ZelBool)ZEL_TRUE; });
    ZelXmlParserSetProcessingInstructionCallback(p, [](ZelXmlParser *x, const ZelString *t, const ZelString *d) {
        Add(x, 'P', t, d);
        return (ZelBool)ZEL_TRUE;
    });
    // Refuses the entity "no", accepts any other: both messages get made.
    ZelXmlParserSetEntityCallback(p, [](ZelXmlParser *, const ZelString *n, const char **) {
        return ZelStringEqualCStr(n, "no") ? (ZelBool)ZEL_FALSE : (ZelBool)ZEL_TRUE;
    });
}

struct OneByte
{
    ZelXmlReader reader;
    const uint8_t *at, *end;
    bool paused = false;
};

ZelInt32 ReadOne(ZelXmlReader *r, ZelUint8 *byte)
{
    OneByte *o = static_cast<OneByte *>(r->data);
    if (o->paused)
    {
        o->paused = false;
        return ZEL_XML_READ_AGAIN;
    }
    if (o->at == o->end)
        return ZEL_XML_READ_END;
    *byte = *o->at++;
    o->paused = true;
    return ZEL_XML_READ_BYTE;
}

Run Feed(const uint8_t *data, size_t size, int pattern, ZelAllocator *allocator)
{
    Run run;
    ZelXmlParser p;
    if (ZelXmlParserConstruct(&p, 4, &run.events, allocator) == nullptr)
        std::abort();
    Install(&p);
    if (pattern == 0)
    {
        ZelXmlBufferReader b;
        run.ok = ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&b, data, (ZelUint32)size, ZEL_TRUE));
    }
    else if (pattern > 0)
    {
        ZelXmlBufferReader b;
        ZelXmlBufferReaderConstruct(&b, nullptr, 0, ZEL_FALSE);
        size_t at = 0;
        for (;;)
        {
            size_t n = size - at < (size_t)pattern ? size - at : (size_t)pattern;
            bool last = at + n == size;
            ZelXmlBufferReaderSetBytes(&b, data + at, (ZelUint32)n, last ? ZEL_TRUE : ZEL_FALSE);
            run.ok = ZelXmlParserParse(&p, &b.reader);
            at += n;
            if (!run.ok || last)
                break;
        }
    }
    else
    {
        OneByte o;
        o.at = data;
        o.end = data + size;
        ZelXmlReaderConstruct(&o.reader, ReadOne, &o);
        do
            run.ok = ZelXmlParserParse(&p, &o.reader);
        while (run.ok && p.state != ZEL_XML_STATE_ENDED);
    }
    run.error.assign(ZelStringCStr(ZelXmlParserGetError(&p)), ZelStringLength(ZelXmlParserGetError(&p)));
    run.line = p.line;
    run.column = p.column;
    ZelXmlParserDestruct(&p);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int chunk = 1 + data[0] % 64;
    ++data;
    --size;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    Run whole = Feed(data, size, 0, &allocator);
    if (Feed(data, size, chunk, &allocator) != whole || Feed(data, size, -1, &allocator) != whole)
        std::abort();
    return 0;
}
