// The client media session's per-source operations beyond starting and
// stopping: raw frames to the encoder, codec choice, encoder limits and
// read-outs, and the session's bandwidth values and rate figures.
#include "ZelAudioLevel.h"
#include "ZelAudioSamples.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelCodecPlugIn.h"
#include "ZelMediaConnection.h"
#include "ZelMediaFrame.h"
#include "ZelTime.h"
#include "ZelVideoFrame.h"

namespace {

bool SessionUsable(const ZelClientMediaSession *session)
{
    return session != nullptr && session->state != nullptr;
}

// Calls use(sender, encoder, ops) with the primary sender's encoder, each
// held by a reference; false when there is no sender or no encoder.
template <typename Use>
bool WithPrimaryEncoder(ZelClientMediaSession *session, ZelUint32 sourceId, Use use)
{
    ZelClientSender *sender = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (sender == nullptr)
        return false;
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
    if (encoder != nullptr)
    {
        use(sender, encoder, ZelCodecInstanceEncoderOps(encoder));
        ZelClientSenderReleaseEncoder(sender, encoder);
    }
    ZelClientSenderRemoveReference(sender);
    return encoder != nullptr;
}

// A "*PCM" audio frame without a level gets its dBFS energy; the sender
// keeps the voice flag and the local ranker the level.
void MeasureLocalAudio(ZelClientSender *sender, ZelMediaFrame *frame)
{
    if (!frame->levelValid && !ZelClientMeasureFrameLevel(frame))
        return;
    ZelMutexLock(&sender->lock);
    sender->voiceFlag = frame->speech;
    ZelMutexUnlock(&sender->lock);
    const ZelInt32 level = frame->level < -128 ? -128 : frame->level > 0 ? 0 : frame->level;
    ZelBool changed = ZEL_FALSE;
    ZelEnergyRankerCandidateUpdate(&sender->energyCandidate, (ZelInt8)level, &changed);
}

ZelUint32 LoadRelaxed(const ZelUint32 *value) { return __atomic_load_n(value, __ATOMIC_RELAXED); }
void StoreRelaxed(ZelUint32 *value, ZelUint32 v) { __atomic_store_n(value, v, __ATOMIC_RELAXED); }

}  // namespace

// Raw frames ------------------------------------------------------------------------------

ZelBool ZelClientMeasureFrameLevel(ZelMediaFrame *frame)
{
    if (frame->sample.format.value != ZEL_MEDIA_FORMAT_PCM || frame->sample.payload == nullptr)
        return ZEL_FALSE;
    ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples(frame);
    const ZelInt16 *data = ZelAudioSamplesGetData(samples);
    if (data == nullptr)
        return ZEL_FALSE;
    frame->level = ZelAudioCalculateEnergy(data, ZelAudioSamplesGetNumSamples(samples),
                                           ZelAudioSamplesGetChannels(samples), ZEL_TRUE);
    frame->levelValid = 1;
    return ZEL_TRUE;
}

ZelUint32 ZelClientMediaSessionSendFrame(ZelClientMediaSession *session, ZelUint32 sourceId, ZelMediaSample *frame)
{
    if (frame == nullptr)
        return ZEL_CLIENT_SEND_FRAME_REFUSED;
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, sourceId);
    if (sender == nullptr)
        return ZEL_CLIENT_SEND_FRAME_UNKNOWN_SOURCE;
    ZelUint32 result = ZEL_CLIENT_SEND_FRAME_OK;
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sender->source.type);
    ZelCodecInstanceHead *encoder = nullptr;
    if (mc == nullptr)
        result = ZEL_CLIENT_SEND_FRAME_NO_CONNECTION;
    else if (!ZelMediaConnectionGetDestinationsReady(mc))
        result = ZEL_CLIENT_SEND_FRAME_NOT_READY;
    else
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelMutexLock(&sender->lock);
        ZelRateTrackerUpdate(&sender->inputRate, 1, now);
        if (!sender->enabled)
            result = ZEL_CLIENT_SEND_FRAME_NOT_ENABLED;
        else if (sender->paused)
            result = ZEL_CLIENT_SEND_FRAME_PAUSED;
        else if (sender->encoder == nullptr)
            result = ZEL_CLIENT_SEND_FRAME_NO_ENCODER;
        else
        {
            encoder = sender->encoder;
            ZelCodecInstanceAddReference(encoder);
            if (frame->mediaType == ZEL_MEDIA_TYPE_VIDEO)
            {
                const ZelVideoFrame *video = reinterpret_cast<const ZelVideoFrame *>(frame);
                sender->statistics.inputWidth = (ZelUint32)video->width;
                // A bottom-up buffer is as tall as its magnitude.
                sender->statistics.inputHeight = (ZelUint32)(video->height < 0 ? -(ZelInt64)video->height
                                                                               : (ZelInt64)video->height);
            }
        }
        ZelMutexUnlock(&sender->lock);
    }
    if (encoder != nullptr)
    {
        if (frame->mediaType == ZEL_MEDIA_TYPE_AUDIO)
            MeasureLocalAudio(sender, reinterpret_cast<ZelMediaFrame *>(frame));
        const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
        if (ops->sendFrame == nullptr || !ops->sendFrame(encoder, frame))
            result = ZEL_CLIENT_SEND_FRAME_REFUSED;
        ZelClientSenderReleaseEncoder(sender, encoder);
    }
    ZelClientSenderRemoveReference(sender);
    return result;
}

// Codec, encoder and names ---------------------------------------------------------------

ZelBool ZelClientMediaSessionSelectCodec(ZelClientMediaSession *session, ZelUint32 sourceId, const ZelMedia *media)
{
    ZelClientSender *sender = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelBool selected = ZelClientSenderSelectCodec(sender, media);
    ZelClientSenderRemoveReference(sender);
    return selected;
}

ZelBool ZelClientMediaSessionStopSender(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    ZelClientSender *sender = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelClientSenderRemoveEncoder(sender);
    ZelClientSenderRemoveReference(sender);
    return ZEL_TRUE;
}

ZelBool ZelClientMediaSessionIsSending(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    ZelClientSender *sender = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelBool sending = ZelClientSenderIsSending(sender);
    ZelClientSenderRemoveReference(sender);
    return sending;
}

ZelBool ZelClientMediaSessionSetEncoderAdaptation(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                  ZelClientFrameSize minimumSize, ZelClientFrameSize size,
                                                  ZelUint32 minimumFrameRate, ZelUint32 frameRate,
                                                  ZelUint32 minimumPixelRate, ZelUint32 pixelRate,
                                                  ZelUint32 minimumBandwidth, ZelUint32 bandwidth)
{
    bool applied = false;
    WithPrimaryEncoder(session, sourceId,
                [&](ZelClientSender *sender, ZelCodecInstanceHead *encoder, const ZelEncoderPlugInOps *ops) {
                    if (sender->source.type != ZEL_CLIENT_MEDIA_TYPE_VIDEO || ops->setServerParams == nullptr)
                        return;
                    ops->setServerParams(encoder, minimumSize, size, minimumFrameRate, frameRate, minimumPixelRate,
                                         pixelRate, minimumBandwidth, bandwidth);
                    applied = true;
                });
    return applied ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelClientMediaSessionSetCname(ZelClientMediaSession *session, ZelUint32 sourceId, const char *text)
{
    if (text == nullptr)
        return ZEL_FALSE;
    ZelClientSender *sender = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sender->source.type);
    ZelBool set = ZEL_FALSE;
    if (mc != nullptr)
        set = ZelRtcpSessionSetLocalMemberSdesItem(ZelRtpSessionGetRtcpSession(&mc->rtpSession), sourceId, 1, text);
    ZelClientSenderRemoveReference(sender);
    return set;
}

ZelUint32 ZelClientMediaSessionGetEncoderValue(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    ZelUint32 value = 0;
    WithPrimaryEncoder(session, sourceId, [&](ZelClientSender *, ZelCodecInstanceHead *encoder,
                                       const ZelEncoderPlugInOps *ops) {
        if (ops->getFrameRate != nullptr)
            value = ops->getFrameRate(encoder);
    });
    return value;
}

// Bandwidth values and rates ---------------------------------------------------------------

ZelUint32 ZelClientMediaSessionGetMaxSendBandwidth(ZelClientMediaSession *session)
{
    return SessionUsable(session) ? LoadRelaxed(&session->state->maxSendBandwidth) : 0;
}

ZelUint32 ZelClientMediaSessionGetMaxReceiveBandwidth(ZelClientMediaSession *session)
{
    return SessionUsable(session) ? LoadRelaxed(&session->state->maxReceiveBandwidth) : 0;
}

void ZelClientMediaSessionSetMaxReceiveBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond)
{
    if (SessionUsable(session))
        StoreRelaxed(&session->state->maxReceiveBandwidth, bitsPerSecond);
}

ZelUint32 ZelClientMediaSessionGetPeerBandwidth(ZelClientMediaSession *session)
{
    return SessionUsable(session) ? LoadRelaxed(&session->state->peerBandwidth) : 0;
}

void ZelClientMediaSessionSetPeerBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond)
{
    if (SessionUsable(session))
        StoreRelaxed(&session->state->peerBandwidth, bitsPerSecond);
}

ZelUint32 ZelClientMediaSessionGetReceiveBitRate(ZelClientMediaSession *session, ZelUint32 mediaType)
{
    if (!SessionUsable(session))
        return 0;
    ZelClientMediaSessionState *state = session->state;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelUint64 sum = 0;
    for (ZelUint32 type = 0; type < ZEL_CLIENT_MEDIA_TYPE_COUNT; type++)
    {
        if (mediaType != ZEL_CLIENT_MEDIA_TYPE_TOTAL && type != mediaType)
            continue;
        if (ZelClientMediaSessionGetMediaConnection(session, type) != nullptr)
            sum += ZelRateShaperSetGetRate(&state->shaperSet, type, 0, now);
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)sum;
}

ZelBool ZelClientMediaSessionGetShaperStatistics(ZelClientMediaSession *session, ZelUint32 mediaType, ZelUint32 queue,
                                                 ZelUint32 kind, ZelUint32 statistic,
                                                 ZelClientShaperStatistics *out)
{
    if (out == nullptr)
        return ZEL_FALSE;
    *out = ZelClientShaperStatistics{};
    if (!SessionUsable(session) || mediaType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return SessionUsable(session) && mediaType == ZEL_CLIENT_MEDIA_TYPE_TOTAL;
    ZelClientMediaSessionState *state = session->state;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    out->shaperBitRate = ZelRateShaperSetGetBitRate(&state->shaperSet, mediaType);
    out->targetEncodeBitRate = LoadRelaxed(&state->targetEncodeBitRate[mediaType]);
    out->encodedBitRate = ZelRateShaperSetGetRate(&state->shaperSet, mediaType, 8, now);
    out->repairBitRate = ZelRateShaperSetGetRate(&state->shaperSet, mediaType, 1, now);
    out->sentBitRate = ZelRateShaperSetGetRate(&state->shaperSet, mediaType, 2, now);
    ZelRateShaperSetGetStats(&state->shaperSet, mediaType, queue, kind, statistic, &out->delay, &out->packets,
                             &out->dropped, &out->dropLevel);
    return ZEL_TRUE;
}

ZelUint32 ZelClientMediaSessionGetVideoFrameRate(ZelClientMediaSession *session)
{
    return ZelClientMediaSessionGetSendFrameRate(session, ZEL_CLIENT_MEDIA_TYPE_VIDEO);
}
