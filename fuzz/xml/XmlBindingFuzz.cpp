// The schema binding on arbitrary bytes, over the tests' schema (or its
// recursive one, by the first byte's low bit). Each input is parsed from a
// buffer and as a stream in chunks with a packet callback; a bound message
// is written back, the writer's output must be well-formed, and it is bound
// again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZelString.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"
#include "ZelXsdTestSchema.h"

namespace {

bool Init()
{
    return ZelXmlParserInitialize() != ZEL_FALSE;
}

ZelBool OnPacket(ZelXsdParser *, void *, void *user)
{
    ++*static_cast<int *>(user);
    return ZEL_TRUE;
}

bool WellFormed(const ZelString *text, ZelAllocator *allocator)
{
    ZelXmlParser p;
    if (ZelXmlParserConstruct(&p, 4, nullptr, allocator) == nullptr)
        std::abort();
    ZelXmlBufferReader r;
    bool ok = ZelXmlParserParse(&p, ZelXmlBufferReaderConstruct(&r, ZelStringCStr(text), ZelStringLength(text), ZEL_TRUE));
    ZelXmlParserDestruct(&p);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Init();
    if (!ready)
        std::abort();
    if (size == 0)
        return 0;
    bool nodes = (data[0] & 1) != 0;
    size_t chunk = 1 + (data[0] >> 1) % 32;
    const char *text = (const char *)data + 1;
    ZelUint32 length = (ZelUint32)(size - 1);
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    const ZelXsdParticle *const *root = nodes ? XsdTestNodeRoot : XsdTestSchemaRoot;

    void *value = ZelXsdParseBuffer(text, length, root, allocator);
    if (value != nullptr)
    {
        if (nodes)
        {
            XsdTestNodeDepthAndDestroy(value, allocator);
        }
        else
        {
            XsdMsg *msg = static_cast<XsdMsg *>(value);
            ZelString out;
            ZelStringConstructDefault(&out, allocator);
            if (XsdTestWriteMsg(msg, "p", "urn:fuzz", (data[0] & 2) != 0, &out))
            {
                if (!WellFormed(&out, allocator))
                {
                    std::fprintf(stderr, "written document not well-formed:\n%s\n", ZelStringCStr(&out));
                    std::abort();
                }
                void *again = ZelXsdParseBuffer(ZelStringCStr(&out), ZelStringLength(&out), root, allocator);
                if (again != nullptr)
                    XsdTestDestroyMsg(again, allocator);
            }
            ZelStringDestruct(&out);
            XsdTestDestroyMsg(msg, allocator);
        }
    }

    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, root, allocator) == nullptr)
        std::abort();
    int packets = 0;
    ZelXsdParserSetPacketCallback(&parser, OnPacket, &packets);
    ZelXmlBufferReader reader;
    ZelXmlBufferReaderConstruct(&reader, nullptr, 0, ZEL_FALSE);
    for (size_t at = 0; at < length; at += chunk)
    {
        size_t n = length - at < chunk ? length - at : chunk;
        ZelXmlBufferReaderSetBytes(&reader, text + at, (ZelUint32)n, ZEL_FALSE);
        // A failed document ends; the stream goes on with the next bytes.
        ZelXsdParserParse(&parser, &reader.reader);
    }
    ZelXsdParserDestruct(&parser);
    return 0;
}
