// A portal address and a 302's Location are outside text. Whatever they
// hold, the port rule either finds a port greater than 0 and rewrites the
// address or leaves it untouched, and a Location is kept whole or refused
// (emptied), never cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZelWinHttpStack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZelString out;
    if (ZelStringConstructCStr(&out, "untouched", ZelAllocatorGetMalloc()) == NULL)
        return 0;
    // The address is a terminated text: it ends at the first NUL.
    const ZelInt32 port = ZelHttpUrlExtractPort(text.c_str(), &out);
    if (port == -1 ? strcmp(ZelStringCStr(&out), "untouched") != 0 : port <= 0)
        abort();
    if (port > 0 && ZelStringLength(&out) > strlen(text.c_str()) + 8)
        abort();
    if (ZelWinHttpKeepLocation(text.data(), text.size(), &out))
    {
        if (ZelStringLength(&out) != size || memcmp(ZelStringCStr(&out), text.data(), size) != 0)
            abort();
    }
    else if (ZelStringLength(&out) != 0 || size <= ZEL_WIN_HTTP_MAX_LOCATION)
        abort();
    ZelStringDestruct(&out);
    return 0;
}
