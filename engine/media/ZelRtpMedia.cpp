#include "ZelRtpMedia.h"

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRtp.h"
#include "ZelUlpFecRtp.h"
#include "ZelUtils.h"

ZelInt32 g_zelMediaPayloadLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelMediaConnectionLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelDelayDiffTrackerLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelAbaLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelAbaAlgorithmLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelTfrcLossLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRedRtpLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelEnergyRankerLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelFecLogCategory = ZEL_LOG_CATEGORY_INVALID;

ZelBool ZelRtpMediaLogInitialize(void)
{
    static const struct
    {
        ZelInt32 *category;
        const char *name;
        const char *description;
    } kCategories[] = {
        {&g_zelMediaPayloadLogCategory, "ZelMediaPayload", "RTP Payload Formatting"},
        {&g_zelMediaConnectionLogCategory, "ZelMediaConnection", "Media Connection Management"},
        {&g_zelDelayDiffTrackerLogCategory, "ZelDelayDiffTracker", "Delay Difference Calculation"},
        {&g_zelAbaLogCategory, "ZelAba", "Automatic Bandwidth Adjustment Framework"},
        {&g_zelAbaAlgorithmLogCategory, "ZelAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm"},
        {&g_zelTfrcLossLogCategory, "ZelTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation"},
        {&g_zelRedRtpLogCategory, "ZelRedRtp", "RED Rtp logging"},
        {&g_zelEnergyRankerLogCategory, "ZelEnergyRanker", "Energy Ranker logging"},
        {&g_zelFecLogCategory, "ZelFec", "Forward Error Correction"},
    };
    for (const auto &c : kCategories)
    {
        *c.category = ZelLogRegisterCategory(c.name, c.description);
        if (*c.category == ZEL_LOG_CATEGORY_INVALID)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static ZelBool ZelRtpMediaXorInitialize(void)
{
    ZelMemXorInitialize(ZEL_MEM_XOR_ALL_FEATURES);
    return ZEL_TRUE;
}

// The transport layer keeps its place in the table; its pair stays empty
// until the transports provide one, and an empty pair succeeds.
static const ZelInitTablePair s_rtpMediaTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {nullptr, nullptr},  // transport layer
    {ZelRtpInitialize, ZelRtpUninitialize},
    {ZelRtpMediaLogInitialize, nullptr},
    {ZelRtpMediaXorInitialize, nullptr},
};

static ZelInt32 s_rtpMediaRefCount = 0;

ZelBool ZelRtpMediaInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_rtpMediaTable, ZEL_ARRAY_SIZE(s_rtpMediaTable), &s_rtpMediaRefCount);
}

void ZelRtpMediaUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_rtpMediaTable, ZEL_ARRAY_SIZE(s_rtpMediaTable), &s_rtpMediaRefCount);
}
