#include "ZelCmcp.h"

#include "ZelResultText.h"

namespace {

const ZelInt32 kCmcpVersion = 5;

// 406 is not assigned: it falls to "Unknown error" like every other gap.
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
    {460, "Unknown conference"},
    {461, "Already in conference"},
    {462, "Unknown participant"},
    {463, "Unknown source"},
    {464, "Wrong source type"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {560, "Conference full"},
};

}  // namespace

ZelInt32 ZelCmcpGetVersion(void)
{
    return kCmcpVersion;
}

ZelBool ZelCmcpCommandsIsVersionSupported(const ZelCmcpCommands *commands)
{
    return commands != NULL && commands->attributes.version == kCmcpVersion ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCmcpRepliesIsVersionSupported(const ZelCmcpReplies *replies)
{
    return replies != NULL && replies->attributes.version == kCmcpVersion ? ZEL_TRUE : ZEL_FALSE;
}

const char *ZelCmcpResultCodeToString(ZelInt32 code)
{
    return ZelResultTextFind(kResultTexts, ZEL_ARRAY_SIZE(kResultTexts), code);
}
