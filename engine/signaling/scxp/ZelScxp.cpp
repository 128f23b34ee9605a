#include "ZelScxp.h"

#include "ZelResultText.h"
#include "ZelInitTable.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelXsdParser.h"

namespace {

const ZelInt32 kScxpVersion = 1;

const ZelInitTablePair kInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXsdInitialize, ZelXsdUninitialize},
};

// Serialised by the callers of the module pair, as every module counter is.
ZelInt32 gInitCount = 0;

struct ResultText
{
    ZelUint32 code;
    const char *text;
};

// Only these codes have a text of their own; 406 was never assigned.
const ZelResultText kResultTexts[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {420, "Capabilities not supported"},
    {421, "Update already in progress"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {520, "Busy"},
    {521, "Glare"},
};

}  // namespace

ZelBool ZelScxpInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelScxpUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

ZelInt32 ZelScxpCommandsCurrentVersion(void)
{
    return kScxpVersion;
}

ZelInt32 ZelScxpRepliesCurrentVersion(void)
{
    return kScxpVersion;
}

ZelBool ZelScxpCommandsIsVersionSupported(const ZelScxpCommands *commands)
{
    return commands != NULL && commands->attributes.version == kScxpVersion ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelScxpRepliesIsVersionSupported(const ZelScxpReplies *replies)
{
    return replies != NULL && replies->attributes.version == kScxpVersion ? ZEL_TRUE : ZEL_FALSE;
}

const char *ZelScxpResultCodeToCStr(ZelUint32 code)
{
    return ZelResultTextFind(kResultTexts, ZEL_ARRAY_SIZE(kResultTexts), code);
}
