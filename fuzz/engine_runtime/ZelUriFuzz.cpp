// Parses arbitrary text as a URI and runs every read-only operation over the
// result. The text is copied into a block of exactly its size plus the
// terminator, so a read past it is caught by the sanitizer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ZelAllocator allocator;
    ZelMallocAllocatorConstruct(&allocator);
    char *text = (char *)malloc(size + 1);
    if (text == nullptr)
        return 0;
    memcpy(text, data, size);
    text[size] = '\0';

    ZelUri uri;
    if (ZelUriConstructCStr(&uri, text, &allocator) != nullptr)
    {
        char small[16];
        char large[600];
        ZelUint32 full = ZelUriToCStr(&uri, large, sizeof(large));
        if (full < sizeof(large) && strlen(large) != full)
            abort();
        ZelUriToCStr(&uri, small, sizeof(small));
        ZelUriFormatAddress(&uri, small, sizeof(small));
        ZelUriGetHostAndPort(&uri);
        ZelUri copy;
        if (ZelUriConstructCopy(&copy, &uri) != nullptr)
        {
            if (!ZelUriEqual(&copy, &uri) || ZelUriLessThan(&copy, &uri) || ZelUriHash(&copy) != ZelUriHash(&uri))
                abort();
            ZelUriDestruct(&copy);
        }
        ZelString s;
        ZelStringConstructDefault(&s, &allocator);
        ZelUriToString(&uri, &s);
        ZelStringDestruct(&s);
        ZelUriDestruct(&uri);
    }
    free(text);
    return 0;
}
