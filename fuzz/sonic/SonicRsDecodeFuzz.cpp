// The token code's decoder over any 31 bytes and any data length: the
// result is -1 or a count of corrected symbols no larger than the parity
// allows a locator, a symbol above 31 always fails, and a success leaves
// only 5-bit symbols that differ from the input in no more places than
// that (an error value found to be 0 changes nothing).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "PwRsCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 + 31)
        return 0;
    const int dataLength = int(int16_t(uint16_t(data[0] | data[1] << 8)));
    uint8_t block[31];
    memcpy(block, data + 2, 31);
    // The decoder reuses the tables across length changes: build for one
    // length, then switch, as the tone decoder does.
    PwRsCodec codec(31);
    codec.SetDataLength(dataLength);

    bool wide = false;
    for (uint8_t s : block)
        wide = wide || s > 31;
    uint8_t before[31];
    memcpy(before, block, 31);
    const int result = codec.Decode(block);
    if (result < -1 || result > codec.ParityLength())
        abort();
    if (wide && result != -1)
        abort();
    if (result < 0)
    {
        if (memcmp(before, block, 31) != 0)
            abort();
        return 0;
    }
    int changed = 0;
    for (int i = 0; i < 31; ++i)
    {
        if (block[i] > 31)
            abort();
        changed += block[i] != before[i];
    }
    if (changed > result)
        abort();
    return 0;
}
