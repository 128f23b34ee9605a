/*
 * Starts and stops the Speex and RED plug-in modules and holds the out-of-line helpers that audio
 * codec plug-ins build on. Each module has an init table and a reference count of its own, and the
 * table's last row registers that module's three log categories. The fill functions point
 * operation slots at small functions without state, so one set of answers serves all instances.
 * The remaining functions work on records the caller owns: a buffer to send, a delivery record, or
 * the two fields of a restart check.
 */
#include "ZelAudioPlugInCommon.h"

#include <string.h>

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelTime.h"
#include "ZelUtils.h"
#include "ZelMediaFormat.h"
#include "ZelMediaFrame.h"
#include "ZelMediaPayload.h"

// The invalid value also marks a category as not registered yet; RegisterCategories tests for it
// before asking for a handle.
ZelInt32 g_zelSpeexPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelSpeexEncoderPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelSpeexDecoderPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRedPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRedEncoderPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 g_zelRedDecoderPlugInLogCategory = ZEL_LOG_CATEGORY_INVALID;

namespace {

// One category to register. The handle is held by address so that a single loop can fill the
// separate globals.
struct CategoryEntry
{
    ZelInt32 *handle;
    const char *name;
    const char *description;
};

// Goes on after a failure, so one bad entry does not keep the later ones from being registered. A
// repeated call asks only for what is still missing: with the first and third handles set, it
// registers just the second. The result covers handles from earlier calls too.
ZelBool RegisterCategories(const CategoryEntry *entries, ZelUint32 count)
{
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (*entries[i].handle == ZEL_LOG_CATEGORY_INVALID)
            *entries[i].handle = ZelLogRegisterCategory(entries[i].name, entries[i].description);
        if (*entries[i].handle == ZEL_LOG_CATEGORY_INVALID)
            ok = ZEL_FALSE;
    }
    return ok;
}

ZelBool RegisterSpeexCategories(void)
{
    static const CategoryEntry kCategories[] = {
        {&g_zelSpeexPlugInLogCategory, "ZelSpeexPlugIn", "Plug-in for Speex audio"},
        {&g_zelSpeexEncoderPlugInLogCategory, "ZelSpeexEncoderPlugIn", "Plug-in for Speex audio encoder"},
        {&g_zelSpeexDecoderPlugInLogCategory, "ZelSpeexDecoderPlugIn", "Plug-in for Speex audio decoder"},
    };
    // The count is written by hand and must follow the rows above: a row beyond it would not be
    // registered.
    return RegisterCategories(kCategories, 3);
}

ZelBool RegisterRedCategories(void)
{
    static const CategoryEntry kCategories[] = {
        {&g_zelRedPlugInLogCategory, "ZelRedPlugIn", "Redundant (RED) plug-in"},
        {&g_zelRedEncoderPlugInLogCategory, "ZelRedEncoderPlugIn", "Redundant (RED) Encoder plug-in"},
        {&g_zelRedDecoderPlugInLogCategory, "ZelRedDecoderPlugIn", "Redundant (RED) Decoder plug-in"},
    };
    return RegisterCategories(kCategories, 3);
}

// The category row has no undo function, so the handles stay set when the module stops, and a
// later start finds them valid and does not register them again.
const ZelInitTablePair kSpeexTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterSpeexCategories, nullptr},
};
const ZelInitTablePair kRedTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {RegisterRedCategories, nullptr},
};
// One count for each table, so starting or stopping Speex leaves RED's count alone. A module's
// initialize and uninitialize must name the same table and count.
ZelInt32 g_speexModuleCount = 0;
ZelInt32 g_redModuleCount = 0;

}  // namespace

ZelBool ZelSpeexPlugInInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kSpeexTable, ZEL_ARRAY_SIZE(kSpeexTable), &g_speexModuleCount);
}

void ZelSpeexPlugInUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kSpeexTable, ZEL_ARRAY_SIZE(kSpeexTable), &g_speexModuleCount);
}

ZelBool ZelRedPlugInInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kRedTable, ZEL_ARRAY_SIZE(kRedTable), &g_redModuleCount);
}

void ZelRedPlugInUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kRedTable, ZEL_ARRAY_SIZE(kRedTable), &g_redModuleCount);
}

// Fixed encoder answers -------------------------------------------------------------

namespace {

ZelBool AppendPcm(ZelCodecInstanceHead *, ZelVector_ZelMediaFormat *formats)
{
    ZelMediaFormat pcm = {ZEL_MEDIA_FORMAT_PCM};
    return ZelVector_ZelMediaFormatPushBack(formats, &pcm);
}
// Adds the same entry as AppendPcm but answers true whatever the push returned.
ZelBool AppendPcmTrue(ZelCodecInstanceHead *encoder, ZelVector_ZelMediaFormat *formats)
{
    AppendPcm(encoder, formats);
    return ZEL_TRUE;
}
// From here on the functions keep no state and never look at the instance. One function may fill
// several slots, so changing its answer changes them all: Zero gives the frame rate, both single
// bit rates, the cache size and the quality level.
void NoSize(ZelCodecInstanceHead *, ZelUint32, ZelUint32) {}
void NoValue(ZelCodecInstanceHead *, ZelUint32) {}
ZelBool NoBitRate(ZelCodecInstanceHead *, ZelUint32) { return ZEL_FALSE; }
ZelUint32 Zero(ZelCodecInstanceHead *) { return 0; }
void ZeroRange(ZelCodecInstanceHead *, ZelUint32 *minimum, ZelUint32 *maximum)
{
    *minimum = 0;
    *maximum = 0;
}
ZelBool NoNack(ZelCodecInstanceHead *) { return ZEL_FALSE; }
void Nothing(ZelCodecInstanceHead *) {}
void NoReport(ZelCodecInstanceHead *, ZelUint32, const ZelRtcpReportBlock *) {}
ZelUint32 One(ZelCodecInstanceHead *) { return 1; }
ZelBool NotScalable(const ZelMedia *) { return ZEL_FALSE; }
void NoServerParams(ZelCodecInstanceHead *, ZelCodecSize, ZelCodecSize, ZelUint32, ZelUint32, ZelUint32, ZelUint32,
                    ZelUint32, ZelUint32)
{
}
ZelUint32 DecoderType(void) { return 1; }
void DecoderNotify(void) {}

}  // namespace

// Leaves create, destroy and sendFrame untouched, so the caller has to set them. It overwrites the
// other slots without looking at them, which is why a plug-in's own functions must be assigned
// after this call.
void ZelAudioEncoderOpsFillFixed(ZelEncoderPlugInOps *ops)
{
    ops->getInputFormats = AppendPcm;
    ops->getConvertibleInputFormats = AppendPcmTrue;
    ops->setShowResolution = NoSize;
    ops->setShowFrameRate = NoValue;
    ops->setTargetBitRate = NoBitRate;
    ops->getFrameRate = Zero;
    ops->getNominalBitRate = Zero;
    ops->getMaxBitRate = Zero;
    ops->getBitRateRange = ZeroRange;
    ops->getRetransmitCacheSize = Zero;
    ops->isIntraNotPending = NoNack;
    ops->processFir = Nothing;
    ops->processReceiverReport = NoReport;
    ops->reset = Nothing;
    ops->stop = nullptr;
    ops->setPaused = NoValue;
    ops->getMaxSpatialLayers = One;
    ops->reserved20 = Nothing;
    ops->suspend = Nothing;
    ops->resume = Nothing;
    ops->isScalable = NotScalable;
    ops->setServerParams = NoServerParams;
    ops->getQualityLevel = Zero;
}

// Leaves create, destroy and decode for the caller to set, as ZelAudioPlugInTables does.
void ZelAudioDecoderOpsFillFixed(ZelDecoderPlugInOps *ops)
{
    ops->control = nullptr;
    ops->getType = DecoderType;
    ops->notify = DecoderNotify;
    ops->getNackWindowCount = nullptr;
}

// Builds a payload for this one call. A new payload has no node to reuse, so an encoder that sends
// steadily does better to keep one and call ZelAudioEncoderSendPayloadIn itself.
ZelBool ZelAudioEncoderSendPayload(ZelCodecInstanceHead *encoder, const ZelDataBuffer *buffer,
                                   ZelUint32 timestampIncrement, ZelBool marker, ZelTime captureTime,
                                   void *plugInData, ZelAllocator *allocator)
{
    ZelMediaPayload payload;
    if (ZelMediaPayloadConstruct(&payload, allocator) == nullptr)
        return ZEL_FALSE;
    ZelBool inserted =
        ZelAudioEncoderSendPayloadIn(encoder, &payload, buffer, timestampIncrement, marker, captureTime, plugInData);
    // The send helper has already let go of the buffer's block, so this ends only the payload
    // itself.
    ZelMediaPayloadDestruct(&payload);
    return inserted;
}

ZelBool ZelAudioDeliveryConstruct(ZelAudioDelivery *delivery, const ZelString *name, ZelAllocator *allocator)
{
    // These values only give the block a valid start: ZelAudioDeliveryDeliver sets the sample
    // size, rate and channels again for each packet.
    ZelAudioSamplesConstruct(&delivery->samples, 16, 8000, 1, allocator);
    if (ZelMediaFrameConstructOverAudioSamples(&delivery->frame, &delivery->samples, 0, 0, allocator) == nullptr)
        return ZEL_FALSE;
    if (ZelStringAssign(&delivery->frame.name, name) == nullptr)
    {
        // The frame already exists here and must be undone, as a caller that gets false does not
        // call ZelAudioDeliveryDestruct.
        ZelMediaFrameDestructOverAudioSamples(&delivery->frame);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// No packet bytes need releasing: ZelAudioDeliveryDeliver clears its borrowed view before it
// returns.
void ZelAudioDeliveryDestruct(ZelAudioDelivery *delivery)
{
    ZelMediaFrameDestructOverAudioSamples(&delivery->frame);
}

// Needs two calls with consecutive numbers. A stray 200 is refused and 201 is awaited; if 201 is
// the next stray, the restart is confirmed, but if 500 comes instead, it is refused and 501 is
// awaited.
ZelBool ZelAudioSequenceRestartCheck(ZelAudioSequenceRestart *restart, ZelUint16 sequence)
{
    if (restart->pending && sequence == restart->nextSequence)
    {
        restart->pending = 0;
        return ZEL_TRUE;
    }
    restart->pending = 1;
    // The cast wraps the number as RTP does: after 65535 the confirming packet is 0.
    restart->nextSequence = (ZelUint16)(sequence + 1);
    return ZEL_FALSE;
}
