// Walks arbitrary bytes as an Annex B stream and as one bare NAL unit:
// header parsing, RBSP extraction, classification and the SVC extension;
// then writes the bytes as a payload with emulation prevention and checks
// that extraction gives them back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitWriter.h"
#include "ZelH264Nal.h"

static void Walk(const uint8_t *data, size_t size, ZelBool annexB)
{
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> rbsp(size + 1);
    ZelH264BitReader in;
    ZelH264BitReaderConstruct(&in, input.data(), (ZelUint32)size);
    for (int units = 0; units < 1000; units++)
    {
        ZelH264BitReader out;
        ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
        ZelUint8 nri = 0, type = 0;
        ZelBool more = ZEL_FALSE;
        ZelUint32 start = in.byteIndex;
        if (ZelH264NalParse(&in, &out, &nri, &type, &more, annexB) != 0)
            break;
        if (out.length > size)
            abort();
        if (type == 14 || type == 20)
        {
            ZelH264BitReader ext = out;
            ZelH264BitReaderSetPosition(&ext, 0);
            ZelH264SvcNalHeader header;
            ZelH264NalParseSvcExtension(&ext, &header);
        }
        ZelBool idr, sps, subset, pps;
        ZelUint32 id;
        if (start < size)
            ZelH264NalClassify(data + start, (ZelUint32)(size - start), annexB, &idr, &sps, &subset, &pps, &id);
        if (!more || in.byteIndex <= start)
            break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200000)
        return 0;
    Walk(data, size, ZEL_TRUE);
    Walk(data, size, ZEL_FALSE);

    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelDataBuffer input, output;
    if (ZelDataBufferConstructWithBytes(&input, data, (ZelUint32)size, allocator) &&
        ZelDataBufferConstruct(&output, (ZelUint32)size + 1, allocator))
    {
        ZelUint8 nri, type;
        ZelBool more;
        ZelH264NalParseToDataBuffer(&input, &output, &nri, &type, &more, ZEL_FALSE);
        ZelDataBufferDestruct(&output);
    }
    ZelDataBufferDestruct(&input);

    // Any payload survives writing and extraction (a stop byte keeps its
    // trailing zeros apart from the stripped ones).
    if (size > 20000)
        return 0;
    std::vector<uint8_t> written(size * 3 / 2 + 16);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, written.data(), (ZelUint32)written.size());
    ZelH264BitWriterNalHeader(&w, 1, 1);
    for (size_t i = 0; i < size; i++)
    {
        ZelH264BitWriterPutBits(&w, data[i], 8);
        if (data[i] & 1)
            ZelH264BitWriterPreventEmulation(&w);
    }
    ZelH264BitWriterPutBits(&w, 0x80, 8);
    ZelH264BitWriterPreventEmulation(&w);
    if (ZelH264BitWriterOverflowed(&w))
        abort();
    std::vector<uint8_t> back(size + 2);
    ZelH264BitReader in, out;
    ZelH264BitReaderConstruct(&in, written.data(), ZelH264BitWriterBytes(&w));
    ZelH264BitReaderConstruct(&out, back.data(), (ZelUint32)back.size());
    ZelUint8 nri, type;
    ZelBool more;
    if (ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE) != 0 || out.length != size + 1 ||
        memcmp(back.data(), data, size) != 0)
        abort();
    return 0;
}
