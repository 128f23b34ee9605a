// What the portal schema's fuzz targets share.
#pragma once

#include <string>

// Whether the text holds a character the XML reader refuses as raw input: a
// control character other than tab, line feed and carriage return, an
// encoded surrogate, U+FFFE or U+FFFF. The reader turns a character
// reference to one of these into its bytes as they come (a runtime rule of
// its own), so such a value is read once but its written text is refused.
inline bool HoldsRefusedCharacter(const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
        if (i + 1 < text.size() && c == 0xED && (unsigned char)text[i + 1] >= 0xA0)
            return true;
        if (i + 2 < text.size() && c == 0xEF && (unsigned char)text[i + 1] == 0xBF &&
            (unsigned char)text[i + 2] >= 0xBE)
            return true;
    }
    return false;
}
