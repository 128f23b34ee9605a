// Parses arbitrary text as an IP address; whatever parses must print and
// parse back to the same address. The text sits in a block of exactly its
// size, so a read past the given length is caught by the sanitizer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelIpAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    char *text = (char *)malloc(size ? size : 1);
    memcpy(text, data, size);
    ZelIpAddress ip;
    const char *end = nullptr;
    if (ZelIpAddressParse(&ip, text, (ZelUint32)size, &end) != nullptr)
    {
        if (end < text || end > text + size)
            abort();
        char printed[64];
        ZelUint32 length = ZelIpAddressFormat(&ip, printed, sizeof(printed));
        if (length > ZEL_IP_ADDRESS_MAX_TEXT || strlen(printed) != length)
            abort();
        ZelIpAddress back;
        if (ZelIpAddressConstructFromCStr(&back, printed) == nullptr || !ZelIpAddressEqual(&ip, &back))
            abort();
        char small[5];
        if (ZelIpAddressFormat(&ip, small, sizeof(small)) != length || strlen(small) != (length < 4 ? length : 4))
            abort();
    }
    ZelIpAddressConstructFromCStrLen(&ip, text, (ZelUint32)size);
    free(text);
    return 0;
}
