// The app participant: construction in steps undone in reverse, the call
// event handlers and the audio format choice.
#include "ZelAppParticipant.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "ZelAppFramework.h"
#include "ZelAppRenderer.h"
#include "ZelClientConference.h"
#include "ZelClientMediaSession.h"
#include "ZelComponent.h"
#include "ZelConnection.h"
#include "ZelIpAddress.h"
#include "ZelLog.h"
#include "ZelNetworkInterface.h"
#include "ZelSocketAddress.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelPcmuPlugIn.h"
#include "ZelScalarVectors.h"

#define PARTICIPANT_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

static const ZelUint32 kConnectivityAudio = 0;
static const ZelUint32 kConnectivityVideo = 1;
static const ZelUint32 kConnectivityApplication = 2;

// The test hooks: a step to fail with its code, and an allocator in place of
// the default one.
static std::atomic<ZelInt32> s_failStep{ZEL_APP_PARTICIPANT_STEP_NONE};
static std::atomic<ZelInt32> s_failCode{0};
static std::atomic<ZelAllocator *> s_testAllocator{nullptr};

static bool Fails(ZelAppParticipantStep step)
{
    return s_failStep.load() == step;
}

void ZelAppParticipantFailStepForTest(ZelAppParticipantStep step, ZelInt32 code)
{
    s_failCode.store(code);
    s_failStep.store(step);
}

void ZelAppParticipantSetAllocatorForTest(ZelAllocator *allocator)
{
    s_testAllocator.store(allocator);
}

static ZelAppParticipant *Of(ZelAppParticipant **handle)
{
    return handle != nullptr ? *handle : nullptr;
}

static ZelAppRenderer *RendererOf(ZelAppParticipant *p)
{
    return static_cast<ZelAppRenderer *>(p->localParticipant.renderer);
}

// The codec lists ------------------------------------------------------------

typedef struct CodecRow
{
    ZelUint32 payloadType;
    const char *name;
    ZelUint32 clockRate;
    ZelInt32 binding;  // the Speex format a RED format carries, -1 for none
} CodecRow;

// The video format is offered from this list whether or not an H.264 SVC
// plug-in is registered: the offer is the list, not the plug-in.
static const CodecRow kVideoCodecs[] = {{96, "H264-SVC", 90000, -1}};
static const CodecRow kAudioCodecs[] = {
    {96, "RED", 32000, 99},    {97, "RED", 16000, 100},  {98, "RED", 8000, 101}, {99, "SPEEX", 32000, -1},
    {100, "SPEEX", 16000, -1}, {101, "SPEEX", 8000, -1}, {0, "PCMU", 8000, -1},
};

static ZelBool FillCodecList(ZelVector_ZelMedia *list, const CodecRow *rows, ZelUint32 count, ZelAllocator *allocator)
{
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelMedia media;
        if (ZelMediaConstruct(&media, rows[i].payloadType, rows[i].name, allocator) == nullptr)
            return ZEL_FALSE;
        media.clockRate = rows[i].clockRate;
        media.channels = 1;
        ZelBool ok = ZEL_TRUE;
        if (rows[i].binding >= 0)
        {
            // The primary block and one redundant block, both Speex.
            ZelUint32 binding = (ZelUint32)rows[i].binding;
            ok = ZelVector_ZelUint32PushBack(&media.bindings, &binding) &&
                 ZelVector_ZelUint32PushBack(&media.bindings, &binding);
            media.bindingsPresent = 1;
        }
        ok = ok && ZelVector_ZelMediaPushBack(list, &media);
        ZelMediaDestruct(&media);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// One media connection: an RTP and an RTCP component over the media
// addresses, with SRTP crypto when secure; the local participant's result,
// or 5 when a component cannot be described.
static ZelInt32 AddMediaConnection(ZelAppParticipant *p, const ZelVector_ZelTransportAddress *addresses, ZelUint32 id,
                                   ZelUint32 sourceType, const ZelVector_ZelMedia *media, ZelBool secure)
{
    ZelVector_ZelTransportAddress none;
    ZelVectorConstructDefault(ZelTransportAddress)(&none, p->allocator);
    const ZelVector_ZelTransportAddress *list = addresses != nullptr ? addresses : &none;
    ZelComponent rtp, rtcp;
    ZelBool rtpOk = ZelComponentConstruct(&rtp, 0, list, p->allocator) != nullptr;
    ZelBool rtcpOk = ZelComponentConstruct(&rtcp, 1, list, p->allocator) != nullptr;
    ZelInt32 result = 5;
    ZelBool ok = rtpOk && rtcpOk;
    if (ok && secure)
        ok = ZelComponentSetEncryptionCStr(&rtp, "AES", "CM", 128) &&
             ZelComponentSetAuthenticationCStr(&rtp, "SHA-1", "HMAC", 160, 80) &&
             ZelComponentSetEncryptionCStr(&rtcp, "AES", "CM", 128) &&
             ZelComponentSetAuthenticationCStr(&rtcp, "SHA-1", "HMAC", 160, 80);
    if (ok)
    {
        ZelConnection connection;
        if (ZelConnectionConstruct(&connection, id, sourceType, ZEL_PROFILE_AVPF, p->allocator) != nullptr)
        {
            if (ZelConnectionAddComponent(&connection, &rtp) && ZelConnectionAddComponent(&connection, &rtcp) &&
                ZelConnectionSetReceiveMedia(&connection, media))
                result = ZelLocalParticipantAddMediaConnection(&p->localParticipant, &connection);
            ZelConnectionDestruct(&connection);
        }
    }
    if (rtcpOk)
        ZelComponentDestruct(&rtcp);
    if (rtpOk)
        ZelComponentDestruct(&rtp);
    ZelVectorDestruct(ZelTransportAddress)(&none);
    return result;
}

static void ApplyPrecedence(ZelAppParticipant *p, const ZelAppIpPrecedence *precedence)
{
    const struct
    {
        ZelUint32 kind;
        ZelInt32 value;
    } kinds[] = {
        {ZEL_SOURCE_TYPE_AUDIO, precedence->audio},
        {ZEL_SOURCE_TYPE_VIDEO, precedence->video},
        {ZEL_SOURCE_TYPE_APPLICATION, precedence->application},
        {ZEL_SOURCE_TYPE_MESSAGE, precedence->message},
        {ZEL_SOURCE_TYPE_TEXT, precedence->text},
    };
    for (const auto &k : kinds)
        if (k.value >= 0 && k.value <= 63)
            ZelClientMediaSessionSetPrecedence(&p->localParticipant.mediaSession, k.kind, k.value, k.value, k.value,
                                               k.value);
}

// The call event handlers (the local participant's slots) ---------------------

static void StartCall(ZelAppParticipant **handle, ZelAppParticipant *p, ZelInt32 value, ZelBool answered)
{
    if (p->localParticipant.conference != nullptr)
        ZelClientConferenceSetDynamicViewPolicy(p->localParticipant.conference, 0);
    ZelAppRendererOnCallStarted(RendererOf(p), value);
    if (answered)
        for (ZelInt32 &state : p->connectivity)
            state = 2;
    if (p->joinAck != nullptr)
        p->joinAck(handle, p->userData);
}

static void OnIncomingCall(ZelLocalParticipant *lp, const ZelLocalParticipantIncomingCall *call, ZelBool focus,
                           void *user)
{
    ZelAppParticipant **handle = static_cast<ZelAppParticipant **>(user);
    ZelAppParticipant *p = Of(handle);
    if (p == nullptr)
        return;
    ZelLocalParticipantAnswer(lp, call);
    StartCall(handle, p, focus, ZEL_TRUE);
}

static void OnCallConnected(ZelLocalParticipant *, ZelBool focus, void *user)
{
    ZelAppParticipant **handle = static_cast<ZelAppParticipant **>(user);
    ZelAppParticipant *p = Of(handle);
    if (p != nullptr)
        StartCall(handle, p, focus, ZEL_FALSE);
}

static void OnCallEnded(ZelLocalParticipant *, ZelInt32, ZelInt32 reason, void *user)
{
    ZelAppParticipant **handle = static_cast<ZelAppParticipant **>(user);
    ZelAppParticipant *p = Of(handle);
    if (p == nullptr)
        return;
    switch (reason)
    {
    case 0:
        if (p->leaveAck != nullptr)
            p->leaveAck(handle, p->userData);
        break;
    case 1:
    case 3:
    case 4:
    case 6:
    case 7:
        if (p->joinNAck != nullptr)
            p->joinNAck(handle, p->userData);
        break;
    case 2:
    case 5:
    case 9:
        ZelAppRendererReset(RendererOf(p));
        if (p->remoteDisconnect != nullptr)
            p->remoteDisconnect(handle, reason != 5, p->userData);
        break;
    default:
        break;
    }
}

static void OnConferenceJoined(ZelLocalParticipant *lp, void *)
{
    ZelAppRendererOnJoined_(static_cast<ZelAppRenderer *>(lp->renderer));
}

// The landed local participant reports event 14 without its integer; the
// callback gets 0 in its place.
static void OnEvent14(ZelLocalParticipant *, void *user)
{
    ZelAppParticipant **handle = static_cast<ZelAppParticipant **>(user);
    ZelAppParticipant *p = Of(handle);
    if (p != nullptr && p->event14 != nullptr)
        p->event14(handle, 0, p->userData);
}

static ZelUint32 OnChooseCodec(ZelLocalParticipant *, ZelLocalSource *source, const ZelVector_ZelMedia *formats,
                               void *user)
{
    ZelAppParticipant *p = Of(static_cast<ZelAppParticipant **>(user));
    ZelUint32 size = ZelVector_ZelMediaSize(formats);
    if (p == nullptr || source == nullptr || source->impl == nullptr ||
        source->impl->description.type != ZEL_SOURCE_TYPE_AUDIO)
        return size;
    ZelUint32 cap = p->reducedAudioRate == 1 ? 16000 : 32000;
    ZelUint32 best = 0, chosen = size;
    for (ZelUint32 i = 0; i < size; i++)
    {
        const ZelMedia *m = ZelVector_ZelMediaAt(formats, i);
        if (m->clockRate <= cap && m->clockRate > best && ZelStringEqualCStr(&m->name, "RED") && m->channels == 1)
        {
            chosen = i;
            best = m->clockRate;
        }
    }
    return chosen;
}

static void OnMediaConnectionFailed(ZelLocalParticipant *, ZelUint32 sourceType, void *user)
{
    ZelAppParticipant **handle = static_cast<ZelAppParticipant **>(user);
    ZelAppParticipant *p = Of(handle);
    if (p == nullptr)
        return;
    switch (sourceType)
    {
    case ZEL_SOURCE_TYPE_AUDIO:
        p->connectivity[kConnectivityAudio] = 1;
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_INFO, "RTP Session connectivity check failed for audio");
        break;
    case ZEL_SOURCE_TYPE_VIDEO:
        p->connectivity[kConnectivityVideo] = 1;
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_INFO, "RTP Session connectivity check failed for video");
        break;
    case ZEL_SOURCE_TYPE_APPLICATION:
        p->connectivity[kConnectivityApplication] = 1;
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_INFO, "RTP Session connectivity check failed for application");
        break;
    default:
        break;
    }
    if (p->connectivity[0] == 1 && p->connectivity[1] == 1 && p->connectivity[2] == 1)
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_INFO,
                        "RTP Session connectivity check failed for all media. Disconnecting the whole call session");
        ZelAppRendererReset(RendererOf(p));
        if (p->connectivityFailed != nullptr)
            p->connectivityFailed(handle, 3, p->userData);
    }
}

// The H.264 SVC encoder registers with the media session, its decoder with
// the local participant.
static void RegisterVideoPlugIns(ZelAppParticipant *p)
{
    ZelClientMediaSessionRegisterEncoderPlugIn(&p->localParticipant.mediaSession, "H264-SVC",
                                               ZelH264SvcEncoderPlugInGetOps(), 0);
    ZelLocalParticipantRegisterDecoderPlugIn(&p->localParticipant, "H264-SVC", ZelH264SvcDecoderPlugInGetOps(), 0);
}

static void RegisterAudioPlugIns(ZelAppParticipant *p)
{
    ZelClientMediaSessionRegisterEncoderPlugIn(&p->localParticipant.mediaSession, "PCMU", ZelPcmuEncoderPlugInGetOps(),
                                               0);
    ZelLocalParticipantRegisterDecoderPlugIn(&p->localParticipant, "PCMU", ZelPcmuDecoderPlugInGetOps(), 0);
}

// Construction ---------------------------------------------------------------

// Undoes construction from the local participant down (steps 7 to 2).
static void UnwindFromLocalParticipant(ZelAppParticipant **handle, ZelAppParticipant *p)
{
    ZelLocalParticipantDestruct(&p->localParticipant);
    ZelVector_ZelMediaDestruct(&p->audioMedia);
    ZelVector_ZelMediaDestruct(&p->videoMedia);
    ZelScxpSignalingStackDestruct(&p->signaling);
    ZelAllocatorDeallocate(p->allocator, p, sizeof(*p));
    *handle = nullptr;
}

ZelInt32 ZelAppParticipantConstructEx(ZelAppParticipant **handle, const char *name, const ZelUri *localUri,
                                      const ZelVector_ZelTransportAddress *signalingAddresses,
                                      const ZelVector_ZelTransportAddress *mediaAddresses, ZelBool useIce,
                                      const char *stunServer, ZelInt32 reducedAudioRate, ZelUint8 precedenceOn,
                                      const ZelAppIpPrecedence *precedence, ZelSecurityFactory *secureMedia,
                                      void *userData)
{
    ZelAllocator *allocator = s_testAllocator.load() != nullptr ? s_testAllocator.load() : ZelAllocatorGetDefault();
    ZelSocketTimerLoop *loop = ZelAppFrameworkGetSocketTimerLoop();
    *handle = nullptr;
    if (loop == nullptr)
        return ZEL_APP_PARTICIPANT_OUT_OF_MEMORY;
    ZelTimerManager *timers = ZelSocketTimerLoopGetTimerManager(loop);

    ZelAppParticipant *p = static_cast<ZelAppParticipant *>(ZelAllocatorAllocate(allocator, sizeof(*p)));
    if (p == nullptr)
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to allocate memory");
        return ZEL_APP_PARTICIPANT_OUT_OF_MEMORY;
    }
    memset(p, 0, sizeof(*p));
    p->allocator = allocator;
    *handle = p;

    if (ZelScxpSignalingStackConstruct(&p->signaling, timers, allocator) == nullptr)
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "SCXP Signaling stack construct failed");
        ZelAllocatorDeallocate(allocator, p, sizeof(*p));
        *handle = nullptr;
        return ZEL_APP_PARTICIPANT_SIGNALING_FAILED;
    }
    if (precedenceOn == 1 && precedence != nullptr)
        ZelScxpSignalingStackSetPrecedence(&p->signaling, precedence->signaling);
    ZelUint32 listeners = signalingAddresses != nullptr ? ZelVector_ZelTransportAddressSize(signalingAddresses) : 0;
    for (ZelUint32 i = 0; i < listeners; i++)
    {
        if (!ZelScxpSignalingStackAddListener(&p->signaling, localUri,
                                              ZelVector_ZelTransportAddressAt(signalingAddresses, i)))
        {
            PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "Signaling stack add listner failed");
            ZelScxpSignalingStackDestruct(&p->signaling);
            ZelAllocatorDeallocate(allocator, p, sizeof(*p));
            *handle = nullptr;
            return ZEL_APP_PARTICIPANT_SIGNALING_FAILED;
        }
    }

    ZelVector_ZelMediaConstructDefault(&p->videoMedia, allocator);
    ZelVector_ZelMediaConstructDefault(&p->audioMedia, allocator);
    ZelBool listsOk = !Fails(ZEL_APP_PARTICIPANT_STEP_CODEC_LISTS) &&
                      FillCodecList(&p->videoMedia, kVideoCodecs, ZEL_ARRAY_SIZE(kVideoCodecs), allocator) &&
                      FillCodecList(&p->audioMedia, kAudioCodecs, ZEL_ARRAY_SIZE(kAudioCodecs), allocator);

    ZelString stun;
    ZelBool stunOk = ZelStringConstructCStr(&stun, stunServer != nullptr ? stunServer : "", allocator) != nullptr;
    ZelInt32 status = 2;
    const bool lpFails = Fails(ZEL_APP_PARTICIPANT_STEP_LOCAL_PARTICIPANT);
    if (lpFails)
        status = s_failCode.load();
    ZelBool lpOk =
        listsOk && stunOk && !lpFails &&
        ZelLocalParticipantConstruct(&p->localParticipant, name,
                                     ZelScxpSignalingStackGetSessionInterface(&p->signaling), nullptr, useIce,
                                     stunServer != nullptr ? &stun : nullptr, timers, secureMedia, handle, allocator,
                                     &status) != nullptr;
    if (stunOk)
        ZelStringDestruct(&stun);
    if (!lpOk)
    {
        if (!listsOk || !stunOk)
            PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to allocate memory");
        else
            PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "Local participant construct failed with %d", (int)status);
        ZelVector_ZelMediaDestruct(&p->audioMedia);
        ZelVector_ZelMediaDestruct(&p->videoMedia);
        ZelScxpSignalingStackDestruct(&p->signaling);
        ZelAllocatorDeallocate(allocator, p, sizeof(*p));
        *handle = nullptr;
        if (!listsOk || !stunOk)
            return ZEL_APP_PARTICIPANT_OUT_OF_MEMORY;
        return status == 1 ? ZEL_APP_PARTICIPANT_MEDIA_SESSION_FAILED : ZEL_APP_PARTICIPANT_LOCAL_PARTICIPANT_FAILED;
    }

    ZelLocalParticipantAddIdentity(&p->localParticipant, "Sarvo_AppFramework", "2.0");
    if (precedenceOn == 1 && precedence != nullptr)
    {
        ApplyPrecedence(p, precedence);
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_INFO,
                        "Using media DSCP precedence audio = %d, video = %d, app = %d message = %d, text = %d",
                        (int)precedence->audio, (int)precedence->video, (int)precedence->application,
                        (int)precedence->message, (int)precedence->text);
    }
    p->userData = userData;
    p->reducedAudioRate = reducedAudioRate;

    const struct
    {
        ZelUint32 id;
        ZelUint32 sourceType;
        const ZelVector_ZelMedia *media;
        const char *line;
        ZelAppParticipantStep step;
    } connections[] = {
        {1, ZEL_SOURCE_TYPE_VIDEO, &p->videoMedia, "Media connection for video failed with error code: %d",
         ZEL_APP_PARTICIPANT_STEP_VIDEO_CONNECTION},
        {2, ZEL_SOURCE_TYPE_AUDIO, &p->audioMedia, "Media connection for audio failed with error code: %d",
         ZEL_APP_PARTICIPANT_STEP_AUDIO_CONNECTION},
        {3, ZEL_SOURCE_TYPE_APPLICATION, &p->videoMedia, "Media connection for application failed with error code: %d",
         ZEL_APP_PARTICIPANT_STEP_APPLICATION_CONNECTION},
    };
    const ZelVector_ZelTransportAddress *media =
        mediaAddresses != nullptr && ZelVector_ZelTransportAddressSize(mediaAddresses) != 0 ? mediaAddresses : nullptr;
    for (const auto &c : connections)
    {
        ZelInt32 code = Fails(c.step) ? s_failCode.load()
                                      : AddMediaConnection(p, media, c.id, c.sourceType, c.media, secureMedia != nullptr);
        if (code == 0)
            continue;
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, c.line, (int)code);
        ZelInt32 result = ZEL_APP_PARTICIPANT_CONNECTION_FAILED;
        if (c.sourceType == ZEL_SOURCE_TYPE_APPLICATION && code == 3)
            result = ZEL_APP_PARTICIPANT_NO_INTERFACES;
        else if (c.sourceType == ZEL_SOURCE_TYPE_APPLICATION && code == 4)
            result = ZEL_APP_PARTICIPANT_APPLICATION_REFUSED;
        UnwindFromLocalParticipant(handle, p);
        return result;
    }

    ZelLocalParticipantCallbacks *slots = &p->localParticipant.callbacks;
    slots->incomingCall = OnIncomingCall;
    slots->callConnected = OnCallConnected;
    slots->callEnded = OnCallEnded;
    slots->conferenceJoined = OnConferenceJoined;
    slots->unused14 = OnEvent14;
    slots->chooseCodec = OnChooseCodec;
    slots->mediaConnectionFailed = OnMediaConnectionFailed;

    RegisterVideoPlugIns(p);
    RegisterAudioPlugIns(p);

    if (Fails(ZEL_APP_PARTICIPANT_STEP_STATISTICS) ||
        ZelClientStatisticsDialogConstruct(&p->statistics, &p->localParticipant, allocator) == nullptr)
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelClientStatisticsDialogConstruct failed");
        UnwindFromLocalParticipant(handle, p);
        return ZEL_APP_PARTICIPANT_OUT_OF_MEMORY;
    }
    if (Fails(ZEL_APP_PARTICIPANT_STEP_START) || !ZelScxpSignalingStackStart(&p->signaling))
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelScxpSignalingStackStart failed");
        ZelClientStatisticsDialogDestruct(&p->statistics);
        UnwindFromLocalParticipant(handle, p);
        return ZEL_APP_PARTICIPANT_START_FAILED;
    }
    p->aes = Fails(ZEL_APP_PARTICIPANT_STEP_AES_ALLOCATION)
                 ? nullptr
                 : static_cast<ZelAudioAES *>(ZelAllocatorAllocate(allocator, sizeof(ZelAudioAES)));
    if (p->aes == nullptr)
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "Memory allocate for audio AES failed");
        ZelScxpSignalingStackStop(&p->signaling);
        ZelClientStatisticsDialogDestruct(&p->statistics);
        UnwindFromLocalParticipant(handle, p);
        return ZEL_APP_PARTICIPANT_OUT_OF_MEMORY;
    }
    if (Fails(ZEL_APP_PARTICIPANT_STEP_AES) || ZelAudioAESConstruct(p->aes, 1280, 32000, 1600, allocator) == nullptr)
    {
        PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAudioAESConstruct failed");
        ZelAllocatorDeallocate(allocator, p->aes, sizeof(ZelAudioAES));
        p->aes = nullptr;
        ZelScxpSignalingStackStop(&p->signaling);
        ZelClientStatisticsDialogDestruct(&p->statistics);
        UnwindFromLocalParticipant(handle, p);
        return ZEL_APP_PARTICIPANT_OUT_OF_MEMORY;
    }
    ZelAudioAesSetAesOff(p->aes);
    return ZEL_APP_PARTICIPANT_OK;
}

static ZelBool PushAddress(ZelVector_ZelTransportAddress *list, ZelTransport *transport, const char *text)
{
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromString(&address, transport, text, (ZelUint32)strlen(text)) == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZelVector_ZelTransportAddressPushBack(list, &address);
    ZelTransportAddressDestruct(&address);
    return ok;
}

ZelAppParticipant **ZelAppParticipantConstructWithMediaPortRange(ZelAppParticipant **handle, const char *name,
                                                                 const char *host, ZelUint16 port,
                                                                 const char *mediaAddress, ZelUint16 minPort,
                                                                 ZelUint16 maxPort, const char *stunServer,
                                                                 void *userData)
{
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelTransport *udp = ZelAppGetUdpTransport();
    ZelTransport *tcp = ZelAppGetTcpTransport();
    *handle = nullptr;
    if (udp == nullptr || tcp == nullptr)
        return nullptr;
    const ZelBool rangeSet = minPort != 0 || maxPort != 65535;
    ZelVector_ZelTransportAddress media, signaling;
    ZelVector_ZelTransportAddressConstructDefault(&media, allocator);
    ZelVector_ZelTransportAddressConstructDefault(&signaling, allocator);
    ZelBool ok = ZEL_TRUE;
    if (mediaAddress != nullptr && mediaAddress[0] != '\0')
    {
        ZelIpAddress ip;
        if (ZelIpAddressConstructFromString(&ip, mediaAddress) == nullptr)
        {
            PARTICIPANT_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid media interface address: %s", mediaAddress);
            ok = ZEL_FALSE;
        }
        else
        {
            ZelSocketAddress socketAddress;
            ZelSocketAddressConstruct(&socketAddress, &ip, 0);
            ZelTransportAddress address;
            ok = ZelTransportAddressConstructFromSocketAddress(&address, udp, &socketAddress) != nullptr;
            if (ok)
            {
                ok = ZelVector_ZelTransportAddressPushBack(&media, &address);
                ZelTransportAddressDestruct(&address);
            }
        }
    }
    else if (rangeSet)
    {
        ZelVector_ZelNetworkInterface interfaces;
        ZelVector_ZelNetworkInterfaceConstructDefault(&interfaces, allocator);
        ok = ZelNetworkInterfaceGetInterfaces(&interfaces, allocator) &&
             ZelTransportAddressBuildVectorFromNetworkInterfaces(&media, &interfaces, udp);
        ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    }
    if (ok && rangeSet)
        for (ZelUint32 i = 0; i < ZelVector_ZelTransportAddressSize(&media); i++)
        {
            ZelTransportAddress *address = ZelVector_ZelTransportAddressAt(&media, i);
            ZelTransportAddressSetMinPort(address, minPort);
            ZelTransportAddressSetMaxPort(address, maxPort);
        }

    ZelUri localUri;
    ZelBool uriOk = ok && ZelUriConstructScxp(&localUri, nullptr, host, port, "TCP", allocator) != nullptr;
    if (uriOk)
    {
        char any4[32], any6[32];
        snprintf(any4, sizeof(any4), "0.0.0.0:%u", (unsigned)port);
        snprintf(any6, sizeof(any6), "[::]:%u", (unsigned)port);
        ok = PushAddress(&signaling, tcp, any4) && PushAddress(&signaling, tcp, any6);
        if (ok && ZelAppParticipantConstructEx(handle, name, &localUri, &signaling, &media, ZEL_TRUE, stunServer, 0, 0,
                                               nullptr, nullptr, userData) != ZEL_APP_PARTICIPANT_OK)
            ok = ZEL_FALSE;
        ZelUriDestruct(&localUri);
    }
    ZelVector_ZelTransportAddressDestruct(&signaling);
    ZelVector_ZelTransportAddressDestruct(&media);
    return uriOk && ok ? handle : nullptr;
}

ZelAppParticipant **ZelAppParticipantConstruct(ZelAppParticipant **handle, const char *name, const char *host,
                                               ZelUint16 port, const char *mediaAddress, const char *stunServer,
                                               void *userData)
{
    return ZelAppParticipantConstructWithMediaPortRange(handle, name, host, port, mediaAddress, 0, 65535, stunServer,
                                                        userData);
}

void ZelAppParticipantDestruct(ZelAppParticipant **handle)
{
    ZelAppParticipant *p = Of(handle);
    if (p == nullptr)
        return;
    if (p->aes != nullptr)
    {
        ZelAudioAESDestruct(p->aes);
        ZelAllocatorDeallocate(p->allocator, p->aes, sizeof(ZelAudioAES));
        p->aes = nullptr;
    }
    ZelScxpSignalingStackStop(&p->signaling);
    ZelClientStatisticsDialogDestruct(&p->statistics);
    UnwindFromLocalParticipant(handle, p);
}

// Call control and accessors --------------------------------------------------

ZelBool ZelAppParticipantJoin(ZelAppParticipant **handle, const ZelUri *targetUri)
{
    ZelAppParticipant *p = Of(handle);
    return p != nullptr && ZelLocalParticipantCall(&p->localParticipant, targetUri) == 0;
}

void ZelAppParticipantLeave(ZelAppParticipant **handle)
{
    ZelAppParticipant *p = Of(handle);
    if (p == nullptr)
        return;
    if (RendererOf(p) != nullptr)
        ZelAppRendererReset(RendererOf(p));
    ZelLocalParticipantDisconnect(&p->localParticipant);
}

#define APP_PARTICIPANT_SETTER(Name, field, Type)                                                                      \
    void ZelAppParticipantSet##Name##Callback(ZelAppParticipant **handle, Type callback)                               \
    {                                                                                                                  \
        if (Of(handle) != nullptr)                                                                                     \
            Of(handle)->field = callback;                                                                              \
    }
APP_PARTICIPANT_SETTER(JoinAck, joinAck, ZelAppParticipantCallback)
APP_PARTICIPANT_SETTER(JoinNAck, joinNAck, ZelAppParticipantCallback)
APP_PARTICIPANT_SETTER(RemoteDisconnect, remoteDisconnect, ZelAppParticipantFlagCallback)
APP_PARTICIPANT_SETTER(LeaveAck, leaveAck, ZelAppParticipantCallback)
APP_PARTICIPANT_SETTER(Event14, event14, ZelAppParticipantFlagCallback)
APP_PARTICIPANT_SETTER(ConnectivityFailed, connectivityFailed, ZelAppParticipantFlagCallback)
#undef APP_PARTICIPANT_SETTER

ZelLocalParticipant *ZelAppParticipantGetLocalParticipant(ZelAppParticipant **handle)
{
    return Of(handle) != nullptr ? &Of(handle)->localParticipant : nullptr;
}

void *ZelAppParticipantGetUserData(ZelAppParticipant **handle)
{
    return Of(handle) != nullptr ? Of(handle)->userData : nullptr;
}

ZelAudioAES *ZelAppParticipantGetAes(ZelAppParticipant **handle)
{
    return Of(handle) != nullptr ? Of(handle)->aes : nullptr;
}

ZelBool ZelAppParticipantRegisterEncoderPlugIn(ZelAppParticipant **handle, const char *name,
                                               const ZelEncoderPlugInOps *ops, ZelUint32 data)
{
    ZelAppParticipant *p = Of(handle);
    return p != nullptr &&
           ZelClientMediaSessionRegisterEncoderPlugIn(&p->localParticipant.mediaSession, name, ops, data) != nullptr;
}

ZelBool ZelAppParticipantRegisterDecoderPlugIn(ZelAppParticipant **handle, const char *name,
                                               const ZelDecoderPlugInOps *ops, ZelUint32 data)
{
    ZelAppParticipant *p = Of(handle);
    return p != nullptr && ZelLocalParticipantRegisterDecoderPlugIn(&p->localParticipant, name, ops, data);
}

ZelBool ZelAppParticipantAddIdentity(ZelAppParticipant **handle, const char *name, const char *version)
{
    ZelAppParticipant *p = Of(handle);
    if (p == nullptr || name == nullptr || name[0] == '\0' || version == nullptr || version[0] == '\0')
        return ZEL_FALSE;
    return ZelLocalParticipantAddIdentity(&p->localParticipant, name, version);
}

void ZelAppParticipantSetIpPrecedence(ZelAppParticipant **handle, const ZelAppIpPrecedence *precedence)
{
    ZelAppParticipant *p = Of(handle);
    if (p != nullptr && precedence != nullptr)
        ApplyPrecedence(p, precedence);
}

void ZelAppParticipantShowStatistics(ZelAppParticipant **handle)
{
    ZelAppParticipant *p = Of(handle);
    if (p != nullptr)
        ZelClientStatisticsDialogShow(&p->statistics);
}

void ZelAppParticipantSetAesOn(ZelAppParticipant **handle)
{
    ZelAudioAesSetAesOn(ZelAppParticipantGetAes(handle));
}

void ZelAppParticipantSetAesOff(ZelAppParticipant **handle)
{
    ZelAudioAesSetAesOff(ZelAppParticipantGetAes(handle));
}

ZelBool ZelAppParticipantIsAesOn(ZelAppParticipant **handle)
{
    return ZelAudioAesIsAesOn(ZelAppParticipantGetAes(handle)) != 0;
}

void ZelAppParticipantResetAes(ZelAppParticipant **handle, ZelInt32 value)
{
    ZelAudioAESReset(ZelAppParticipantGetAes(handle), value);
}

ZelInt32 ZelAppParticipantGetAesEchoLevel(ZelAppParticipant **handle)
{
    return ZelAudioAesGetEchoLevel(ZelAppParticipantGetAes(handle));
}
