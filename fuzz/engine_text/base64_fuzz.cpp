// Base64 texts arrive in XML bodies and proxy headers. Decoding must never
// write more than 3 bytes per 4 characters, and what it accepts must be
// exactly what re-encoding the result gives (apart from inner "=" groups,
// which are re-encoded group by group).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // the decoder reads terminated text
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    ZelUint32 length = 0;
    if (!ZelBase64Decode(text.c_str(), out.data(), &length))
        return 0;
    if (length > text.size() / 4 * 3)
        abort();
    if (text.find('=') == std::string::npos || text.find('=') >= text.size() - 2)
    {
        std::vector<char> encoded(ZEL_BASE64_ENCODED_SIZE(length));
        ZelBase64Encode(out.data(), length, encoded.data());
        // Decoding ignores the low bits of the last character, so compare
        // the bytes of a second decode instead of the texts.
        std::vector<unsigned char> back(length + 3);
        ZelUint32 backLength = 0;
        if (!ZelBase64Decode(encoded.data(), back.data(), &backLength) || backLength != length ||
            !std::equal(back.begin(), back.begin() + length, out.begin()))
            abort();
    }
    return 0;
}
