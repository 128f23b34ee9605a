// The media connection: construction, start and stop, the SRTP master key,
// payload-type numbering, remote descriptions and local addresses.
#include "ZelMediaConnection.h"

#include <stdio.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelRandom.h"
#include "ZelRtpMedia.h"
#include "ZelStr.h"

#define ZEL_MC_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelMediaConnectionLogCategory, __VA_ARGS__)

namespace {

const ZelUint32 kSaltLength = 14;
// An authentication-only component still needs a whole master key: the
// SRTP policy without encryption reads 16 key bytes and the 14-byte salt.
const ZelUint32 kAuthenticationOnlyKeyLength = 16;
const ZelUint32 kFirstDynamicType = 96;
const ZelUint32 kDynamicTypeCount = 32;
const ZelUint32 kUnassigned = 255;

bool HasMethod(const ZelString *method) { return method != NULL && ZelStringLength(method) > 0; }

// The SRTP master key of the description: 14 bytes of salt and the key of
// its first protected component's cipher, from the engine's random source.
void GenerateMasterKey(ZelMediaConnection *mc)
{
    const ZelComponent *chosen = NULL;
    for (ZelUint32 i = 0; i < ZelVectorSize(ZelComponent)(&mc->description.components) && chosen == NULL; i++)
    {
        const ZelComponent *k = &mc->description.components.begin[i];
        const ZelAuthentication *a = ZelComponentGetAuthentication(k);
        const ZelEncryption *e = ZelComponentGetEncryption(k);
        if ((a != NULL && HasMethod(ZelAuthenticationGetMethod(a))) ||
            (e != NULL && HasMethod(ZelEncryptionGetMethod(e)) && ZelEncryptionGetKeyLength(e) != 0))
            chosen = k;
    }
    if (chosen == NULL)
        return;
    const ZelEncryption *e = ZelComponentGetEncryption(chosen);
    ZelUint32 keyLength = e != NULL ? ZelEncryptionGetKeyLength(e) / 8 : 0;
    if (keyLength == 0)
        keyLength = kAuthenticationOnlyKeyLength;
    ZelUint8 salt[kSaltLength];
    ZelUint8 *key = (ZelUint8 *)ZelAllocatorAllocate(mc->allocator, keyLength);
    if (key == NULL || !ZelRandomGetBytes(salt, kSaltLength) || !ZelRandomGetBytes(key, keyLength))
    {
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "mc=%p: Unable to generate SRTP master key", (void *)mc);
        if (key != NULL)
            ZelAllocatorDeallocate(mc->allocator, key, keyLength);
        return;
    }
    ZelSrtp srtp;
    ZelMasterKey master;
    ZelSrtpConstruct(&srtp, mc->allocator);
    if (ZelMasterKeyConstruct(&master, salt, kSaltLength, key, keyLength, mc->allocator) != NULL)
    {
        if (ZelSrtpAddMasterKey(&srtp, &master))
            ZelConnectionSetSrtp(&mc->description, &srtp);  // replaces any earlier key
        ZelMasterKeyDestruct(&master);
    }
    ZelSrtpDestruct(&srtp);
    memset(salt, 0, sizeof(salt));
    memset(key, 0, keyLength);
    ZelAllocatorDeallocate(mc->allocator, key, keyLength);
}

void AddReceiverMember(ZelMediaConnection *mc, ZelUint32 ssrc)
{
    ZelRtcpSession *rtcp = ZelRtpSessionGetRtcpSession(&mc->rtpSession);
    ZelRtcpSessionAddLocalMember(rtcp, ssrc);
    ZelRtcpSessionSetLocalMemberSdesItem(rtcp, ssrc, 1, ZelStringCStr(&mc->cname));
    ZelRtcpSessionSetLocalMemberSdesItem(rtcp, ssrc, 2, ZelStringCStr(&mc->name));
}

// Which of the three extensions a URI names: 0 TFRC, 1 session sequence,
// 2 energy, -1 none.
int ExtensionKind(const ZelString *uri)
{
    const char *text = ZelStringCStr(uri);
    if (ZelStrCaseCmp(text, ZelRtpExtensionHeaderTfrcUri()) == 0)
        return 0;
    if (ZelStrCaseCmp(text, ZelRtpExtensionHeaderSessionSeqUri()) == 0)
        return 1;
    if (ZelStrCaseCmp(text, ZelRtpExtensionHeaderEnergyUri()) == 0)
        return 2;
    return -1;
}

const ZelMedia *FindSameFormat(const ZelVector_ZelMedia *list, const ZelMedia *m, bool wireNumbersOnly)
{
    for (const ZelMedia *r = list->begin; r != list->end; r++)
        if ((!wireNumbersOnly || r->payloadType < 128) && ZelMediaIsSameFormat(r, m))
            return r;
    return NULL;
}

const ZelMedia *FindPayloadType(const ZelVector_ZelMedia *list, ZelUint32 payloadType)
{
    for (const ZelMedia *r = list->begin; r != list->end; r++)
        if (r->payloadType == payloadType)
            return r;
    return NULL;
}

void MarkUsed(ZelUint32 *used, ZelUint32 payloadType)
{
    if (payloadType >= kFirstDynamicType && payloadType < kFirstDynamicType + kDynamicTypeCount)
        *used |= 1u << (payloadType - kFirstDynamicType);
}

// The number that an earlier list's payload type now has: the earlier
// entry's format in the working list; -1 when either is missing.
ZelInt64 Renumbered(const ZelVector_ZelMedia *earlier, const ZelVector_ZelMedia *working, ZelUint32 payloadType)
{
    const ZelMedia *before = FindPayloadType(earlier, payloadType);
    if (before == NULL)
        return -1;
    const ZelMedia *now = FindSameFormat(working, before, false);
    return now != NULL ? (ZelInt64)now->payloadType : -1;
}

// Payload-type numbering of the local receive media (lock held). A remote
// number of 128 or more never matches, and an entry that finds no free
// dynamic type is dropped: no number outside 0..127 is ever stored.
ZelBool ZelMediaConnectionAssignPayloadTypes(ZelMediaConnection *mc)
{
    const ZelVector_ZelMedia *local = ZelConnectionGetReceiveMedia(&mc->description);
    if (local == NULL)
        return ZEL_TRUE;
    ZelVector_ZelMedia working;
    if (ZelVectorConstructCopy(ZelMedia)(&working, local) == NULL)
        return ZEL_FALSE;
    ZelUint32 used = 0;
    bool changed = false, unassigned = false;
    const ZelVector_ZelMedia *remote =
        mc->remoteDescription != NULL ? ZelConnectionGetReceiveMedia(mc->remoteDescription) : NULL;
    if (remote != NULL)
    {
        if (ZelVectorSize(ZelMedia)(&working) == 0)
        {
            ZelVectorDestruct(ZelMedia)(&working);
            return ZEL_TRUE;
        }
        changed = true;
        for (ZelMedia *w = working.begin; w != working.end; w++)
        {
            const ZelMedia *r = FindSameFormat(remote, w, true);
            w->payloadType = r != NULL ? r->payloadType : kUnassigned;
            if (r != NULL)
                MarkUsed(&used, r->payloadType);
            else
                unassigned = true;
        }
    }
    else
    {
        // Numbers the list already holds stay taken, so that a new entry
        // never shares one.
        for (ZelMedia *w = working.begin; w != working.end; w++)
        {
            if (w->payloadType == kUnassigned)
                unassigned = true;
            else
                MarkUsed(&used, w->payloadType);
        }
    }
    if (unassigned)
    {
        for (ZelMedia *w = working.begin; w != working.end;)
        {
            if (w->payloadType != kUnassigned)
            {
                w++;
                continue;
            }
            ZelInt32 number = ZelRtpGetStaticPayloadType(ZelStringCStr(&w->name), w->clockRate, 1);
            if (number < 0)
            {
                for (ZelUint32 i = 0; i < kDynamicTypeCount && number < 0; i++)
                    if ((used & (1u << i)) == 0)
                        number = (ZelInt32)(kFirstDynamicType + i);
            }
            if (number < 0)
            {
                ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR,
                           "mc=%p: No dynamic payload type left for %s/%u; left out of the receive media", (void *)mc,
                           ZelStringCStr(&w->name), (unsigned)w->clockRate);
                w = ZelVectorErase(ZelMedia)(&working, w);
                changed = true;
                continue;
            }
            w->payloadType = (ZelUint32)number;
            MarkUsed(&used, w->payloadType);
            changed = true;
            w++;
        }
    }
    if (!changed)
    {
        ZelVectorDestruct(ZelMedia)(&working);
        return ZEL_TRUE;
    }
    // References between entries follow the renumbering: bindings that lost
    // their entry go, an apt that finds no earlier entry keeps its number.
    for (ZelMedia *w = working.begin; w != working.end; w++)
    {
        if (w->bindingsPresent)
        {
            ZelVector_ZelUint32 mapped;
            ZelVectorConstructDefault(ZelUint32)(&mapped, mc->allocator);
            for (const ZelUint32 *b = w->bindings.begin; b != w->bindings.end; b++)
            {
                ZelInt64 number = Renumbered(local, &working, *b);
                if (number >= 0)
                {
                    ZelUint32 value = (ZelUint32)number;
                    ZelVectorPushBack(ZelUint32)(&mapped, &value);
                }
            }
            ZelVectorAssign(ZelUint32)(&w->bindings, &mapped);
            ZelVectorDestruct(ZelUint32)(&mapped);
        }
        if (w->aptPresent)
        {
            ZelInt64 number = Renumbered(local, &working, w->apt);
            if (number >= 0)
                w->apt = (ZelUint32)number;
        }
    }
    ZelBool ok = ZelConnectionSetReceiveMedia(&mc->description, &working);
    ZelVectorDestruct(ZelMedia)(&working);
    return ok;
}

void Undo(ZelMediaConnection *mc, bool description, bool lock)
{
    if (lock)
        ZelMutexDestruct(&mc->lock);
    if (description)
        ZelConnectionDestruct(&mc->description);
    ZelStringDestruct(&mc->remoteAddressText);
    ZelStringDestruct(&mc->name);
    ZelStringDestruct(&mc->cname);
}

}  // namespace

ZelMediaConnection *ZelMediaConnectionConstruct(ZelMediaConnection *connection, const ZelRtpSessionParams *params,
                                                const ZelConnection *description, const char *cname,
                                                const char *name, ZelUint32 ssrc, ZelIceMultimediaSession *ice,
                                                ZelRateTracker *rateTracker, void *owner, ZelAllocator *allocator)
{
    ZelMediaConnection *mc = connection;
    memset((void *)mc, 0, sizeof(*mc));
    const ZelComponent *rtp = ZelConnectionFindComponent(description, 0);
    const ZelComponent *rtcp = ZelConnectionFindComponent(description, 1);
    if (rtp == NULL || rtcp == NULL)
        return NULL;
    mc->allocator = allocator;
    ZelStringConstructCStr(&mc->cname, cname != NULL ? cname : "", allocator);
    ZelStringConstructCStr(&mc->name, name != NULL ? name : "", allocator);
    ZelStringConstructCStr(&mc->remoteAddressText, "", allocator);
    if (ZelConnectionConstructCopy(&mc->description, description) == NULL)
    {
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "ZelConnectionConstructCopy failed");
        Undo(mc, false, false);
        return NULL;
    }
    if (ZelMutexConstruct(&mc->lock) == NULL)
    {
        Undo(mc, true, false);
        return NULL;
    }
    mc->owner = owner;
    GenerateMasterKey(mc);
    mc->tfrcId = mc->sessionSeqId = mc->energyId = ZEL_MEDIA_CONNECTION_NO_EXTENSION_ID;
    ZelMutexLock(&mc->lock);
    ZelUint32 mode = ZelConnectionGetProfile(&mc->description) == ZEL_PROFILE_AVPF ? 2 : 1;
    ZelMutexUnlock(&mc->lock);
    rtp = ZelConnectionFindComponent(&mc->description, 0);
    rtcp = ZelConnectionFindComponent(&mc->description, 1);
    if (ZelRtpSessionConstructFull(&mc->rtpSession, mode, 1, params->rtpReceived, params->rtcpReceived, params->error,
                                   params->gatheringComplete, params->connectivityComplete, params->timerManager,
                                   params->regularInterval, params->defaultClockRate, params->securityFactory, 25000,
                                   &rtp->addresses, &rtcp->addresses, ice, &mc->description, rateTracker, mc,
                                   params->allocator) == NULL)
    {
        Undo(mc, true, true);
        return NULL;
    }
    ZelMediaConnectionUpdateLocalAddresses(mc);
    AddReceiverMember(mc, ssrc);
    bool ok = true;
    for (const ZelRtpExtensionHeader *h = mc->description.extensionHeaders.begin;
         mc->description.extensionHeadersPresent && h != mc->description.extensionHeaders.end && ok; h++)
    {
        static const ZelRtpExtensionHeaderHandler kHandlers[3] = {ZelRtpExtensionHeaderParseTfrc,
                                                                  ZelRtpExtensionHeaderParseSessionSeq,
                                                                  ZelRtpExtensionHeaderParseEnergy};
        int kind = ExtensionKind(&h->uri);
        if (kind >= 0)
            ok = ZelRtpExtensionHeaderParserSetHandler(mc->extensionHandlers, h->id, kHandlers[kind], NULL);
    }
    if (!ok)
    {
        ZelRtpSessionDestruct(&mc->rtpSession);
        Undo(mc, true, true);
        return NULL;
    }
    mc->enabled = ZEL_FALSE;
    mc->extensionIdMask = 0;
    mc->minimumReceiveBuffer = ZEL_MEDIA_CONNECTION_MINIMUM_RECEIVE_BUFFER;
    return mc;
}

void ZelMediaConnectionDestruct(ZelMediaConnection *connection)
{
    ZelMediaConnection *mc = connection;
    ZelRtpSessionStop(&mc->rtpSession, NULL);
    ZelRtcpSessionByeAll(ZelRtpSessionGetRtcpSession(&mc->rtpSession), "Session closed");
    // The RTP session goes first: until it is destructed its transport can
    // still report (an ICE lookup that ends late updates the local
    // addresses), and such a report takes the lock and reads the description.
    ZelRtpSessionDestruct(&mc->rtpSession);
    ZelConnectionDestruct(&mc->description);
    if (mc->remoteDescription != NULL)
    {
        ZelConnectionDestruct(mc->remoteDescription);
        ZelAllocatorDeallocate(mc->allocator, mc->remoteDescription, sizeof(ZelConnection));
        mc->remoteDescription = NULL;
    }
    ZelMutexDestruct(&mc->lock);
    ZelStringDestruct(&mc->remoteAddressText);
    ZelStringDestruct(&mc->name);
    ZelStringDestruct(&mc->cname);
}

// The remote address's text is cached for log lines; the session and
// control threads log it while the signalling thread renews it, so the cache
// is read and written under the connection's lock (the RTP session is asked
// outside it).
static void ClearRemoteAddressText(ZelMediaConnection *mc)
{
    ZelMutexLock(&mc->lock);
    ZelStringClear(&mc->remoteAddressText);
    ZelMutexUnlock(&mc->lock);
}

static void CopyRemoteAddressText(ZelMediaConnection *mc, char *out, size_t size)
{
    ZelMutexLock(&mc->lock);
    const bool cached = ZelStringLength(&mc->remoteAddressText) != 0;
    if (cached)
        snprintf(out, size, "%s", ZelStringCStr(&mc->remoteAddressText));
    ZelMutexUnlock(&mc->lock);
    if (cached)
        return;
    ZelTransportAddress remote;
    if (!ZelRtpSessionGetRemoteRtpAddress(&mc->rtpSession, &remote))
    {
        snprintf(out, size, "unknown");
        return;
    }
    ZelTransportAddressGetAddressAsStr(&remote, out, (ZelUint32)size);
    ZelTransportAddressDestruct(&remote);
    ZelMutexLock(&mc->lock);
    ZelStringAssignCStr(&mc->remoteAddressText, out);
    ZelMutexUnlock(&mc->lock);
}

ZelBool ZelMediaConnectionStart(ZelMediaConnection *connection)
{
    ZelMediaConnection *mc = connection;
    AddReceiverMember(mc, 1);
    ClearRemoteAddressText(mc);
    ZelMutexLock(&mc->lock);
    GenerateMasterKey(mc);
    ZelMutexUnlock(&mc->lock);
    // The session copies the description under its own lock; the
    // connection's lock is not held across it.
    return ZelRtpSessionStart(&mc->rtpSession, &mc->description);
}

void ZelMediaConnectionStop(ZelMediaConnection *connection)
{
    ZelMediaConnection *mc = connection;
    char text[129];
    CopyRemoteAddressText(mc, text, sizeof(text));
    __atomic_store_n(&mc->enabled, ZEL_FALSE, __ATOMIC_RELAXED);
    ZelRtpSessionStop(&mc->rtpSession, NULL);
    ZelMutexLock(&mc->lock);
    const char *type = ZelSourceTypeToCStr(mc->description.sourceType);
    ZelMutexUnlock(&mc->lock);
    ZEL_MC_LOG(ZEL_LOG_LEVEL_DEBUG, "%s connection to %s has been stopped", type, text);
    ClearRemoteAddressText(mc);
}

static void ChangeEnabled(ZelMediaConnection *mc, ZelBool enabled)
{
    if (__atomic_exchange_n(&mc->enabled, enabled, __ATOMIC_RELAXED) == enabled)
        return;
    ZelMutexLock(&mc->lock);
    const char *type = ZelSourceTypeToCStr(mc->description.sourceType);
    ZelMutexUnlock(&mc->lock);
    char text[129];
    CopyRemoteAddressText(mc, text, sizeof(text));
    ZEL_MC_LOG(ZEL_LOG_LEVEL_DEBUG, enabled ? "%s connection to %s has been enabled"
                                            : "%s connection to %s has been disabled",
               type, text);
}

void ZelMediaConnectionEnable(ZelMediaConnection *connection) { ChangeEnabled(connection, ZEL_TRUE); }
void ZelMediaConnectionDisable(ZelMediaConnection *connection) { ChangeEnabled(connection, ZEL_FALSE); }

// The clock rate of each payload type a list names, 0 for the others.
static void ListClockRates(const ZelConnection *description, ZelUint32 rates[128])
{
    memset(rates, 0, 128 * sizeof rates[0]);
    if (description == NULL || !description->receiveMediaPresent)
        return;
    for (const ZelMedia *m = description->receiveMedia.begin; m != description->receiveMedia.end; m++)
        if (m->payloadType < 128)
            rates[m->payloadType] = m->clockRate;
}

// The RTCP members count in the units of the formats in use, not in the
// session's default rate (a narrowband voice stream is not at the default).
// Called without the connection's lock: the RTCP session takes its own.
static void PushClockRates(ZelMediaConnection *mc, ZelUint32 direction, const ZelUint32 rates[128])
{
    for (ZelUint32 pt = 0; pt < 128; pt++)
        ZelRtcpSessionSetPayloadClockRate(ZelRtpSessionGetRtcpSession(&mc->rtpSession), direction, pt, rates[pt]);
}

ZelBool ZelMediaConnectionSetReceiveMedia(ZelMediaConnection *connection, const ZelVector_ZelMedia *media)
{
    ZelMediaConnection *mc = connection;
    ZelUint32 rates[128];
    ZelMutexLock(&mc->lock);
    ZelBool ok = ZelConnectionSetReceiveMedia(&mc->description, media) && ZelMediaConnectionAssignPayloadTypes(mc);
    ListClockRates(&mc->description, rates);
    ZelMutexUnlock(&mc->lock);
    PushClockRates(mc, ZEL_RTCP_RECEIVED, rates);
    return ok;
}

ZelBool ZelMediaConnectionSetRemoteConnection(ZelMediaConnection *connection, const ZelConnection *remote,
                                              ZelBool renumber)
{
    ZelMediaConnection *mc = connection;
    ClearRemoteAddressText(mc);
    if (mc->rtpSession.useIce)
    {
        const ZelString *user = ZelConnectionGetUsername(remote);
        const ZelString *password = ZelConnectionGetPassword(remote);
        if (!ZelRtpSessionSetRemoteIceState(&mc->rtpSession, user != NULL ? ZelStringCStr(user) : NULL,
                                            password != NULL ? ZelStringCStr(password) : NULL, remote->lite))
            return ZEL_FALSE;
    }
    const ZelComponent *rtp = ZelConnectionFindComponent(remote, 0);
    const ZelComponent *rtcp = ZelConnectionFindComponent(remote, 1);
    if (rtp == NULL || rtcp == NULL)
        return ZEL_FALSE;
    ZelBool ready = __atomic_exchange_n(&mc->destinationsReady, ZEL_FALSE, __ATOMIC_RELAXED);
    if (ZelConnectionGetProfile(remote) == ZEL_PROFILE_AVPF && remote->extensionHeadersPresent)
    {
        for (const ZelRtpExtensionHeader *h = remote->extensionHeaders.begin; h != remote->extensionHeaders.end; h++)
        {
            int kind = ExtensionKind(&h->uri);
            if (kind < 0 || h->id < 1 || h->id > ZEL_RTP_EXTENSION_MAX_ID)
                continue;
            ZelUint8 *slot = kind == 0 ? &mc->tfrcId : kind == 1 ? &mc->sessionSeqId : &mc->energyId;
            __atomic_store_n(slot, (ZelUint8)h->id, __ATOMIC_RELAXED);
            mc->extensionIdMask = (ZelUint16)(mc->extensionIdMask | (1u << (h->id - 1)));
        }
    }
    ZelBool changed = ZEL_FALSE;
    if (!ZelRtpSessionSetDestinations(&mc->rtpSession, &rtp->addresses, &rtcp->addresses, remote, &changed))
    {
        __atomic_store_n(&mc->destinationsReady, ready, __ATOMIC_RELAXED);
        return ZEL_FALSE;
    }
    if (changed)
    {
        __atomic_store_n(&mc->destinationsReady, ZEL_TRUE, __ATOMIC_RELAXED);
        ZelInt32 size = 0;
        if (ZelRtpSessionGetReceiveBufferSize(&mc->rtpSession, &size) && size < (ZelInt32)mc->minimumReceiveBuffer)
            ZelRtpSessionSetReceiveBufferSize(&mc->rtpSession, (ZelInt32)mc->minimumReceiveBuffer);
    }
    ZelMutexLock(&mc->lock);
    ZelBool ok = ZEL_TRUE;
    if (mc->remoteDescription == NULL)
    {
        ZelConnection *copy = (ZelConnection *)ZelAllocatorAllocate(mc->allocator, sizeof(ZelConnection));
        if (copy == NULL || ZelConnectionConstructCopy(copy, remote) == NULL)
        {
            if (copy != NULL)
                ZelAllocatorDeallocate(mc->allocator, copy, sizeof(ZelConnection));
            ok = ZEL_FALSE;
        }
        else
            mc->remoteDescription = copy;
    }
    else if (ZelConnectionAssign(mc->remoteDescription, remote) == NULL)
        ok = ZEL_FALSE;
    if (ok && renumber)
        ZelMediaConnectionAssignPayloadTypes(mc);
    // What the peer receives is what this side sends.
    ZelUint32 sent[128], received[128];
    ListClockRates(mc->remoteDescription, sent);
    ListClockRates(&mc->description, received);
    ZelMutexUnlock(&mc->lock);
    PushClockRates(mc, ZEL_RTCP_SENT, sent);
    PushClockRates(mc, ZEL_RTCP_RECEIVED, received);
    return ok;
}

ZelBool ZelMediaConnectionUpdateLocalAddresses(ZelMediaConnection *connection)
{
    ZelMediaConnection *mc = connection;
    ZelMutexLock(&mc->lock);
    ZelVector_ZelComponent components;
    if (ZelVectorConstructCopy(ZelComponent)(&components, &mc->description.components) == NULL)
    {
        ZelMutexUnlock(&mc->lock);
        return ZEL_FALSE;
    }
    bool ok = true;
    bool ice = mc->rtpSession.useIce != 0;
    for (ZelComponent *k = components.begin; ok && k != components.end; k++)
    {
        if (ZelVectorSize(ZelTransportAddress)(&k->addresses) == 0)
            continue;
        if (k->type > 1)
        {
            ok = false;
            break;
        }
        ZelVector_ZelTransportAddress list;
        ZelVectorConstructDefault(ZelTransportAddress)(&list, mc->allocator);
        if (ice)
            ok = ZelIceMediaStreamGetLocalCandidateAddresses(&mc->rtpSession.iceStream, k->type + 1, &list,
                                                             ZEL_FALSE);
        else
        {
            ZelTransportAddress local;
            ok = ZelRtpSessionGetLocalAddress(&mc->rtpSession, k->type, &local);
            if (ok)
            {
                ok = ZelTransportAddressGetState(&local) == ZEL_TRANSPORT_ADDRESS_STATE_VALID &&
                     ZelVectorPushBack(ZelTransportAddress)(&list, &local);
                ZelTransportAddressDestruct(&local);
            }
        }
        ok = ok && ZelComponentSetAddressList(k, &list);
        ZelVectorDestruct(ZelTransportAddress)(&list);
    }
    if (ok)
        ok = ZelConnectionSetComponentList(&mc->description, &components);
    if (ok && ice)
    {
        const char *user, *password;
        ZelBool lite;
        if (ZelIceMediaStreamGetLocalIceState(&mc->rtpSession.iceStream, &user, &password, &lite))
        {
            ZelStringAssignCStr(&mc->description.username, user);
            ZelStringAssignCStr(&mc->description.password, password);
            mc->description.usernamePresent = mc->description.passwordPresent = 1;
            mc->description.lite = lite ? 1 : 0;
        }
    }
    ZelVectorDestruct(ZelComponent)(&components);
    ZelMutexUnlock(&mc->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelMediaConnectionRemoveLocalSource(ZelMediaConnection *connection, ZelUint32 ssrc, const char *reason)
{
    ZelRtcpSession *rtcp = ZelRtpSessionGetRtcpSession(&connection->rtpSession);
    ZelUint32 receiver = 0;
    if (ZelRtcpSessionGetLocalReceiverSsrc(rtcp, &receiver) && receiver == ssrc &&
        ZelRtcpSessionGetLocalMemberCount(rtcp) < 2)
        return ZEL_TRUE;
    return ZelRtcpSessionRemoveLocalMember(rtcp, ssrc, reason);
}

ZelBool ZelMediaConnectionSendFir(ZelMediaConnection *connection, ZelUint32 ssrc)
{
    ZelRtcpSession *rtcp = ZelRtpSessionGetRtcpSession(&connection->rtpSession);
    if (ZelRtcpSessionIsSendingFir(rtcp, ssrc))
    {
        ZEL_MC_LOG(ZEL_LOG_LEVEL_DEBUG, "mc=%p: Already sending FIR for source %lu", (void *)connection,
                   (unsigned long)ssrc);
        return ZEL_TRUE;
    }
    ZEL_MC_LOG(ZEL_LOG_LEVEL_INFO, "mc=%p: Sending FIR for source %lu", (void *)connection, (unsigned long)ssrc);
    ZelBool ok = ZelRtcpSessionSendFir(rtcp, ssrc);
    if (!ok)
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "mc=%p: Sending FIR for source %lu failed", (void *)connection,
                   (unsigned long)ssrc);
    return ok;
}

ZelBool ZelMediaConnectionClearFir(ZelMediaConnection *connection, ZelUint32 ssrc)
{
    ZelBool ok = ZelRtcpSessionClearFir(ZelRtpSessionGetRtcpSession(&connection->rtpSession), ssrc);
    if (!ok)
        ZEL_MC_LOG(ZEL_LOG_LEVEL_ERROR, "mc=%p: Clearing FIR for source %lu failed", (void *)connection,
                   (unsigned long)ssrc);
    return ok;
}

#define ZEL_MC_RTCP(c) ZelRtpSessionGetRtcpSession(&(c)->rtpSession)

ZelBool ZelMediaConnectionIsSendingFir(ZelMediaConnection *c, ZelUint32 ssrc)
{
    return ZelRtcpSessionIsSendingFir(ZEL_MC_RTCP(c), ssrc);
}
ZelBool ZelMediaConnectionSetNackWindow(ZelMediaConnection *c, ZelUint32 ssrc, ZelUint32 size)
{
    return ZelRtcpSessionSetNackWindow(ZEL_MC_RTCP(c), ssrc, size);
}
ZelBool ZelMediaConnectionSendNack(ZelMediaConnection *c, ZelUint32 ssrc, ZelUint16 sequence)
{
    return ZelRtcpSessionSendNack(ZEL_MC_RTCP(c), ssrc, sequence);
}
ZelBool ZelMediaConnectionIsNackPending(ZelMediaConnection *c, ZelUint32 ssrc, ZelUint16 sequence)
{
    return ZelRtcpSessionIsNackPending(ZEL_MC_RTCP(c), ssrc, sequence);
}
ZelBool ZelMediaConnectionClearNack(ZelMediaConnection *c, ZelUint32 ssrc, ZelUint16 sequence)
{
    return ZelRtcpSessionClearNack(ZEL_MC_RTCP(c), ssrc, sequence);
}
ZelBool ZelMediaConnectionClearNacks(ZelMediaConnection *c, ZelUint32 ssrc, ZelUint16 first, ZelUint16 last)
{
    return ZelRtcpSessionClearNacks(ZEL_MC_RTCP(c), ssrc, first, last);
}
ZelBool ZelMediaConnectionClearNacksBefore(ZelMediaConnection *c, ZelUint32 ssrc, ZelUint16 sequence)
{
    return ZelRtcpSessionClearNacksBefore(ZEL_MC_RTCP(c), ssrc, sequence);
}
ZelUint32 ZelMediaConnectionGetNackedPacketCount(ZelMediaConnection *c, ZelUint32 ssrc)
{
    return ZelRtcpSessionGetNackedPacketCount(ZEL_MC_RTCP(c), ssrc);
}
ZelUint32 ZelMediaConnectionGetRemoteSourceLossFraction(ZelMediaConnection *c, ZelUint32 ssrc)
{
    return ZelRtcpSessionGetRemoteSourceLossFraction(ZEL_MC_RTCP(c), ssrc);
}

ZelUint32 ZelMediaConnectionGetProfile(ZelMediaConnection *connection)
{
    ZelMutexLock(&connection->lock);
    ZelUint32 profile = ZelConnectionGetProfile(&connection->description) == ZEL_PROFILE_AVPF ? 2 : 1;
    ZelMutexUnlock(&connection->lock);
    return profile;
}

const char *ZelMediaConnectionGetRemoteAddressText(ZelMediaConnection *connection)
{
    ZelMediaConnection *mc = connection;
    char text[129];
    CopyRemoteAddressText(mc, text, sizeof(text));
    if (strcmp(text, "unknown") == 0)
        return "unknown";
    return ZelStringCStr(&mc->remoteAddressText);
}
