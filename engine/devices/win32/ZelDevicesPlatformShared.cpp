// What the back ends over the platform's media services share.
#include "ZelDevicesPlatformShared.h"

#include <string.h>

#include "win/Text.h"

ZelEngineTimeSource *ZelDevicesEngineTimeSource(void)
{
    static ZelEngineTimeSource source;
    return &source;
}

void ZelDevicesUtf16ToUtf8(const std::u16string &text, char *out, ZelUint32 size)
{
    if (size == 0)
        return;
    std::string utf8 = win::Utf16ToUtf8(text);
    size_t n = utf8.size() < size - 1 ? utf8.size() : size - 1;
    while (n > 0 && n < utf8.size() && ((unsigned char)utf8[n] & 0xC0) == 0x80)
        --n;
    memcpy(out, utf8.data(), n);
    out[n] = '\0';
}
