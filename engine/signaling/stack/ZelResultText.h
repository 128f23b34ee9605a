// Texts of the protocols' result codes: each protocol keeps its own table of
// the codes it assigns; every code without an entry reads "Unknown error".
#ifndef ZEL_RESULT_TEXT_H
#define ZEL_RESULT_TEXT_H

#include "ZelTypes.h"

typedef struct ZelResultText
{
    ZelInt64 code;
    const char *text;
} ZelResultText;

// The text of code in table (count entries), or "Unknown error".
const char *ZelResultTextFind(const ZelResultText *table, ZelUint32 count, ZelInt64 code);

#endif  // ZEL_RESULT_TEXT_H
