// Scans arbitrary bytes as a received SEI RBSP and parses every message of a
// supported type into the SEI records, as the decoder and the RTP layer's
// packet tracker do, then builds the SVC layer table from what parsed.
#include <stdint.h>
#include <stdlib.h>

#include "ZelAllocator.h"
#include "ZelH264LayerTable.h"
#include "ZelH264Nal.h"
#include "ZelH264Sei.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 110000)
        return 0;
    ZelUint32 count = 0, types[ZEL_H264_MAX_SEI_MESSAGES];
    if (ZelH264SeiScan(data, (ZelUint32)size, &count, types) != 0 && count == 0)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelH264ScalabilityInfo info;
    if (!ZelH264ScalabilityInfoConstruct(&info, 1, allocator))
        return 0;
    ZelBool haveInfo = ZEL_FALSE, haveNotPresent = ZEL_FALSE;
    ZelH264LayersNotPresent notPresent = {};
    for (ZelUint32 i = 0; i < count; i++)
    {
        switch (types[i])
        {
        case 24:
            haveInfo = ZelH264SeiParseMessage(data, (ZelUint32)size, i, 24, &info) == 0;
            break;
        case 28:
            haveNotPresent = ZelH264SeiParseMessage(data, (ZelUint32)size, i, 28, &notPresent) == 0;
            break;
        case 30:
        {
            ZelH264ScalableNesting nesting;
            ZelH264SeiParseMessage(data, (ZelUint32)size, i, 30, &nesting);
            break;
        }
        case 34:
        {
            ZelH264Tl0Index tl0;
            ZelH264SeiParseMessage(data, (ZelUint32)size, i, 34, &tl0);
            break;
        }
        case 5:
        {
            // The user data is parsed by the payload's own size.
            ZelH264UserData user;
            ZelH264UserDataConstruct(&user, allocator);
            ZelH264BitReader reader;
            ZelH264BitReaderConstruct(&reader, (ZelUint8 *)data, (ZelUint32)size);
            ZelUint32 type, payloadSize;
            for (ZelUint32 j = 0; j <= i; j++)
            {
                ZelH264SeiReadPayloadType(&reader, &type);
                ZelH264SeiReadPayloadSize(&reader, &payloadSize);
                if (j < i)
                    ZelH264BitReaderSkipBytes(&reader, payloadSize);
            }
            ZelH264UserDataParse(&user, &reader, payloadSize);
            ZelH264UserDataDestruct(&user);
            break;
        }
        default:
            break;
        }
    }
    ZelH264LayerTable table;
    ZelH264LayerTableInit(&table);
    if (haveInfo)
        ZelH264LayerTableBuild(&table, &info, haveNotPresent ? &notPresent : nullptr);
    ZelH264ScalabilityInfoClear(&info);
    return 0;
}
