// Splits arbitrary text into a host name and a port.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    ZelString name;
    ZelUint16 port = 0;
    if (ZelHostGetNameAndPort(text, &port, &name, &allocator))
    {
        if (ZelStringLength(&name) > strlen(text))
            abort();
        ZelStringDestruct(&name);
    }
    free(text);
    return 0;
}
