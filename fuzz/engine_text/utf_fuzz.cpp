// UTF-8 and UTF-16 conversion at the system boundary. UTF-8 that is accepted
// must come back byte for byte; any UTF-16 must encode to UTF-8 that is
// accepted again (lone surrogates become U+FFFD).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelUtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    std::vector<ZelUtf16Unit> units(text.size() + 1);
    ZelUint32 count = 0;
    if (ZelUtf8ToUtf16(text.c_str(), units.data(), &count))
    {
        if (count > text.size() || units[count] != 0)
            abort();
        std::vector<char> back(count * 3 + 1);
        ZelUint32 n = ZelUtf16ToUtf8(units.data(), back.data());
        if (std::string(back.data(), n) != text)
            abort();
    }
    const char *cursor = text.c_str();
    ZelUtf16Unit unit;
    while (*cursor != '\0' && ZelUtf8DecodeChar(&cursor, &unit))
    {
    }

    // The same bytes read as UTF-16 units.
    std::vector<ZelUtf16Unit> raw(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2)
        raw[i / 2] = (ZelUtf16Unit)(data[i] | data[i + 1] << 8);
    raw.back() = 0;
    std::vector<char> utf8(raw.size() * 3 + 1);
    ZelUint32 n = ZelUtf16ToUtf8(raw.data(), utf8.data());
    if (n >= utf8.size() || utf8[n] != '\0')
        abort();
    std::vector<ZelUtf16Unit> again(n + 1);
    if (!ZelUtf8ToUtf16(utf8.data(), again.data(), nullptr))
        abort();
    char ascii[16];
    ZelUtf16ToAscii(ascii, raw.data(), sizeof(ascii));
    return 0;
}
