// Feeds arbitrary bytes to the packet stream framer in both modes, cut into
// chunks whose sizes the input chooses: the first byte seeds the chunk
// sizes, the rest is the stream. Every delivery must lie inside what was fed
// and the two modes must agree on the packets' bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelStreamFramer.h"

namespace {

struct Collected
{
    std::string complete;  // complete-only packets, concatenated
    std::string partial;   // partial pieces, concatenated
    bool failed = false;
};

void OnComplete(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32, void *user)
{
    if (!complete)
        abort();
    static_cast<Collected *>(user)->complete.append((const char *)data, length);
}

void OnPartial(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool, ZelUint32, void *user)
{
    static_cast<Collected *>(user)->partial.append((const char *)data, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    ZelPacketStreamFramer whole, pieces;
    ZelPacketStreamFramerConstructWithLimit(&whole, ZEL_TRUE, 1 << 20, &allocator);
    ZelPacketStreamFramerConstruct(&pieces, ZEL_FALSE, &allocator);
    Collected out;
    unsigned seed = data[0];
    bool wholeOk = true, piecesOk = true;
    for (size_t at = 1; at < size;)
    {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 97;
        if (chunk > size - at)
            chunk = size - at;
        if (wholeOk)
            wholeOk = ZelStreamFramerProcessData(&whole.framer, data + at, (ZelUint32)chunk, OnComplete, &out);
        if (piecesOk)
            piecesOk = ZelStreamFramerProcessData(&pieces.framer, data + at, (ZelUint32)chunk, OnPartial, &out);
        at += chunk;
    }
    // Whatever complete-only delivered, partial mode delivered too, in order.
    if (wholeOk && piecesOk && out.partial.compare(0, out.complete.size(), out.complete) != 0)
        abort();
    ZelPacketStreamFramerDestruct(&whole);
    ZelPacketStreamFramerDestruct(&pieces);
    return 0;
}
