// Prints "<key hex> <iv hex>" of the protected values for the current user,
// for `openssl enc -d -des-ede3-cbc -K <key> -iv <iv>`.
#include <cstdio>

#include "AppConfiguration.h"

int main()
{
    ZelUint8 key[24];
    ZelUint8 iv[8];
    if (!AppConfigurationGetCipherInputsForTest(key, iv)) return 1;
    for (ZelUint8 b : key) printf("%02x", b);
    printf(" ");
    for (ZelUint8 b : iv) printf("%02x", b);
    printf("\n");
    return 0;
}
