// Parses arbitrary text as a socket address through the bounded parser and
// both wrappers; what parses must format and parse back to the same address.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelSocketAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    char *bounded = (char *)malloc(size ? size : 1);
    memcpy(bounded, data, size);
    char *terminated = (char *)malloc(size + 1);
    memcpy(terminated, data, size);
    terminated[size] = 0;

    ZelSocketAddress sa;
    const char *end = nullptr;
    if (ZelSocketAddressParse(bounded, (ZelUint32)size, &sa, &end))
    {
        if (end < bounded || end > bounded + size)
            abort();
        char printed[64];
        ZelUint32 length = ZelSocketAddressFormat(&sa, printed, sizeof(printed));
        if (length > ZEL_SOCKET_ADDRESS_MAX_TEXT || strlen(printed) != length)
            abort();
        ZelSocketAddress back;
        if (!ZelSocketAddressConstructFromCStr(printed, &back) || !ZelSocketAddressEqual(&sa, &back))
            abort();
        unsigned char system[28];
        ZelUint32 systemLength = 0;
        if (ZelSocketAddressToSystem(&sa, system, sizeof(system), &systemLength) &&
            (!ZelSocketAddressFromSystem(&back, system, systemLength) || !ZelSocketAddressEqual(&sa, &back)))
            abort();
    }
    ZelSocketAddressParseCStrLen(bounded, (ZelUint32)size, &sa);
    ZelSocketAddressConstructFromCStr(terminated, &sa);
    free(terminated);
    free(bounded);
    return 0;
}
