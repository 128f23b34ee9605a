#include "ZelClientLog.h"

#include "ZelLog.h"

ZelInt32 g_zelClientLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelClientSenderLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelClientReceiverLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelClientBwLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelClientBitRateLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelClientBitRateDebugLogCategory = ZEL_LOG_CATEGORY_INVALID;

ZelBool ZelClientLogInitialize(void)
{
    static const struct
    {
        ZelInt32 *handle;
        const char *name;
        const char *description;
    } kCategories[] = {
        {&g_zelClientLogCategory, "ZelClient", "General client library logging"},
        {&g_zelClientSenderLogCategory, "ZelClientSender", "Codec-independent aspects of media transmission"},
        {&g_zelClientReceiverLogCategory, "ZelClientReceiver", "Codec-independent aspects of media reception"},
        {&g_zelClientBwLogCategory, "ZelClientBw", "Bandwidth allocation for different connections"},
        {&g_zelClientBitRateLogCategory, "ZelClientBitRate", "Bit rate setting for individual sources"},
        {&g_zelClientBitRateDebugLogCategory, "ZelClientBitRateDebug",
         "Debug info about bit rate setting for individual sources"},
    };
    ZelBool ok = ZEL_TRUE;
    for (const auto &category : kCategories)
    {
        if (*category.handle == ZEL_LOG_CATEGORY_INVALID)
            *category.handle = ZelLogRegisterCategory(category.name, category.description);
        if (*category.handle == ZEL_LOG_CATEGORY_INVALID)
            ok = ZEL_FALSE;
    }
    return ok;
}
