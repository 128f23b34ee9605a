// The utilities module and the engine's version tag.
#include "ZelUtils.h"

#include "ZelEasing.h"
#include "ZelInitTable.h"
#include "ZelSimpleLexer.h"
#include "ZelStr.h"

namespace {

// The build's tag as the source control system stamped it; only its numbers
// after the second "_" matter (the first number field names the SDK line).
const char kVersionTag[] = "$Name: RUROV_IZU_2_1_5_340_35 $";

ZelVersion gVersion = 0;

const ZelInitTablePair kUtilsTable[] = {
    {ZelVersionInitialize, ZelVersionUninitialize},
    {ZelEasingInitialize, ZelEasingUninitialize},
};

ZelInt32 gUtilsCount = 0;

// The leading decimal digits of text, 0 when there are none.
ZelUint32 ReadNumber(const char *text)
{
    ZelUint32 value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + (ZelUint32)(*text - '0');
    return value;
}

}  // namespace

ZelVersion ZelVersionConstructFromTag(ZelVersion *version, char *tag)
{
    *version = 0;
    ZelSimpleLexer lexer;
    ZelSimpleLexerConstruct(&lexer, tag);
    if (ZelSimpleLexerNextToken(&lexer, "_", ZEL_FALSE, ZEL_FALSE) != NULL)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
        {
            const char *token = ZelSimpleLexerNextToken(&lexer, "_$ ", ZEL_FALSE, ZEL_FALSE);
            if (token == NULL)
                break;
            *version |= (ReadNumber(token) & 0xFFu) << shift;
        }
    }
    ZelSimpleLexerDestruct(&lexer);
    return *version;
}

void ZelVersionDestruct(ZelVersion *version)
{
    (void)version;
}

ZelUint32 ZelVersionGetMajor(const ZelVersion *version)
{
    return (*version >> 24) & 0xFFu;
}

ZelUint32 ZelVersionGetMinor(const ZelVersion *version)
{
    return (*version >> 16) & 0xFFu;
}

ZelUint32 ZelVersionGetPatch(const ZelVersion *version)
{
    return (*version >> 8) & 0xFFu;
}

ZelUint32 ZelVersionGetBuild(const ZelVersion *version)
{
    return *version & 0xFFu;
}

ZelString *ZelVersionToString(const ZelVersion *version, ZelString *text)
{
    return ZelStringAssignFormatted(text, "%u.%u.%u.%u", ZelVersionGetMajor(version), ZelVersionGetMinor(version),
                                    ZelVersionGetPatch(version), ZelVersionGetBuild(version));
}

ZelVersion ZelGetVersion(void)
{
    return gVersion;
}

ZelBool ZelVersionInitialize(void)
{
    char tag[64];
    ZelStrLCpy(tag, kVersionTag, sizeof(tag));
    ZelVersionConstructFromTag(&gVersion, tag);
    return ZEL_TRUE;
}

void ZelVersionUninitialize(void)
{
}

ZelBool ZelUtilsInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kUtilsTable, ZEL_ARRAY_SIZE(kUtilsTable), &gUtilsCount);
}

void ZelUtilsUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kUtilsTable, ZEL_ARRAY_SIZE(kUtilsTable), &gUtilsCount);
}
