#include "ZelClient.h"

#include "ZelAudio.h"
#include "ZelClientLog.h"
#include "ZelIceMultimediaSession.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRateShaperSettings.h"
#include "ZelRtp.h"
#include "ZelRtpMedia.h"
#include "ZelRtpPacketCache.h"
#include "ZelUtils.h"

// The log forgets its categories when its last user stops; the handles must
// then read as unregistered so that the next start registers them afresh
// instead of logging under indexes the log no longer knows.
static void ZelClientLogForget(void)
{
    g_zelClientLogCategory = ZEL_LOG_CATEGORY_INVALID;
    g_zelClientSenderLogCategory = ZEL_LOG_CATEGORY_INVALID;
    g_zelClientReceiverLogCategory = ZEL_LOG_CATEGORY_INVALID;
    g_zelClientBwLogCategory = ZEL_LOG_CATEGORY_INVALID;
    g_zelClientBitRateLogCategory = ZEL_LOG_CATEGORY_INVALID;
    g_zelClientBitRateDebugLogCategory = ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair s_clientInitTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelIceInitialize, ZelIceUninitialize},  // the transports with STUN and ICE
    {ZelRtpInitialize, ZelRtpUninitialize},
    {nullptr, nullptr},  // the description model starts with the RTP layer's modules
    {ZelRateShaperInitialize, ZelRateShaperUninitialize},
    {ZelRtpMediaInitialize, ZelRtpMediaUninitialize},
    {ZelPacketCacheInitialize, ZelPacketCacheUninitialize},
    {ZelAudioInitialize, ZelAudioUninitialize},
    {ZelClientLogInitialize, ZelClientLogForget},
};

static ZelInt32 s_clientRefCount = 0;

ZelBool ZelClientInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_clientInitTable, ZEL_ARRAY_SIZE(s_clientInitTable), &s_clientRefCount);
}

void ZelClientUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_clientInitTable, ZEL_ARRAY_SIZE(s_clientInitTable), &s_clientRefCount);
}
