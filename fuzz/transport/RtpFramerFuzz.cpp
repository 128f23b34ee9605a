// Feeds arbitrary bytes to the RTP stream framer in both modes in chunks
// whose sizes the input chooses; the complete packets must be a prefix of
// the partial pieces, and a framed send of the input must read back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelStreamFramer.h"

namespace {

struct Collected
{
    std::string complete;
    std::string partial;
};

void OnComplete(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32, void *user)
{
    if (!complete || length == 0)
        abort();
    static_cast<Collected *>(user)->complete.append((const char *)data, length);
}

void OnPartial(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool, ZelUint32, void *user)
{
    static_cast<Collected *>(user)->partial.append((const char *)data, length);
}

ZelBool Gather(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument)
{
    std::string *out = static_cast<std::string *>(argument);
    for (ZelUint32 i = 0; i < count; i++)
        out->append((const char *)buffers[i].data, buffers[i].length);
    return ZEL_TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    ZelRtpStreamFramer whole, pieces;
    ZelRtpStreamFramerConstruct(&whole, ZEL_TRUE, &allocator);
    ZelRtpStreamFramerConstruct(&pieces, ZEL_FALSE, &allocator);
    Collected out;
    unsigned seed = data[0];
    for (size_t at = 1; at < size;)
    {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 97;
        if (chunk > size - at)
            chunk = size - at;
        ZelStreamFramerProcessData(&whole.framer, data + at, (ZelUint32)chunk, OnComplete, &out);
        ZelStreamFramerProcessData(&pieces.framer, data + at, (ZelUint32)chunk, OnPartial, &out);
        at += chunk;
    }
    if (out.partial.compare(0, out.complete.size(), out.complete) != 0)
        abort();
    // The input, framed in two pieces, reads back as one packet.
    std::string framed;
    ZelGatherBuffer first = {data, (ZelUint32)(size / 2)}, second = {data + size / 2, (ZelUint32)(size - size / 2)};
    bool sent = ZelStreamFramerSendMsg(&whole.framer, &first, 1, ZEL_FALSE, Gather, &framed) &&
                ZelStreamFramerSendMsg(&whole.framer, &second, 1, ZEL_TRUE, Gather, &framed);
    if (sent != (size <= ZEL_RTP_STREAM_FRAMER_MAX_PACKET))
        abort();
    if (sent && (framed.size() != size + 2 || memcmp(framed.data() + 2, data, size) != 0))
        abort();
    ZelRtpStreamFramerDestruct(&whole);
    ZelRtpStreamFramerDestruct(&pieces);
    return 0;
}
