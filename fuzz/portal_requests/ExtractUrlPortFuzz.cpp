// A portal address is outside text. Whatever it holds, the port rule either
// finds a port from 1 to 65535 and rewrites the address so that it names no
// port any more, or answers -1 and leaves the output untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZelHttpPropertyMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // The address is a terminated text: it ends at the first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *url = text.c_str();
    ZelString out;
    if (ZelStringConstructCStr(&out, "untouched", ZelAllocatorGetMalloc()) == NULL)
        return 0;
    const ZelInt32 port = ZelWinHttpExtractUrlPort(url, &out);
    if (port == -1)
    {
        if (strcmp(ZelStringCStr(&out), "untouched") != 0)
            abort();
    }
    else
    {
        if (port < 1 || port > 65535)
            abort();
        // The port text went and at most "https://" came.
        if (ZelStringLength(&out) > strlen(url) + 8)
            abort();
        // The output starts with what came before the authority's colon
        // (after any "s" put into the scheme).
        if (port != 443 && strncmp(ZelStringCStr(&out), url, strcspn(url, ":")) != 0)
            abort();
    }
    ZelStringDestruct(&out);
    return 0;
}
