// Feeds arbitrary bytes to the STUN stream framer in chunks whose sizes the
// input chooses: every message delivered must be a whole STUN-shaped message
// (top bits clear, 20 bytes plus its length field), the deliveries must be a
// prefix of the input, and a refused stream must stay refused.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelStunStreamFramer.h"

namespace {

void OnMessage(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32, void *user)
{
    if (!complete || length < 20 || (data[0] & 0xC0) != 0 || length != 20u + ((ZelUint32)data[2] << 8 | data[3]))
        abort();
    static_cast<std::string *>(user)->append((const char *)data, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 262144)
        return 0;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    ZelStunStreamFramer framer;
    if (ZelStunStreamFramerConstruct(&framer, &allocator) == NULL)
        abort();
    std::string delivered;
    unsigned seed = data[0];
    bool refused = false;
    for (size_t at = 1; at < size;)
    {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 131;
        if (chunk > size - at)
            chunk = size - at;
        bool ok = ZelStreamFramerProcessData(&framer.base, data + at, (ZelUint32)chunk, OnMessage, &delivered) != 0;
        if (refused && ok)
            abort();
        refused = !ok;
        at += chunk;
    }
    if (delivered.size() > size - 1 || memcmp(delivered.data(), data + 1, delivered.size()) != 0)
        abort();
    ZelStreamFramerReset(&framer.base);
    ZelStunStreamFramerDestruct(&framer);
    ZelMallocAllocatorDestruct(&allocator);
    return 0;
}
