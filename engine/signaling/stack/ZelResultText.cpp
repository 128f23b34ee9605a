#include "ZelResultText.h"

const char *ZelResultTextFind(const ZelResultText *table, ZelUint32 count, ZelInt64 code)
{
    for (ZelUint32 i = 0; i < count; ++i)
    {
        if (table[i].code == code)
            return table[i].text;
    }
    return "Unknown error";
}
