#include "ZelSrtpPlugIn.h"

#include <arpa/inet.h>
#include <limits.h>
#include <string.h>
#include <strings.h>

#include <nss.h>
#include <prerror.h>
#include <openssl/crypto.h>

#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelOs.h"
#include "ZelRtp.h"
#include "ZelSrtpCrypto.h"
#include "ZelUtils.h"

namespace {

ZelInt32 s_category = ZEL_LOG_CATEGORY_INVALID;
ZelInt32 s_moduleRefCount = 0;

#define SRTP_LOG(level, ...) ZEL_LOG_PRINTF((level), s_category, __VA_ARGS__)

// Room libsrtp needs behind a packet: the longest tag, and for SRTCP the
// 4-byte index beside it.
const ZelUint32 kRtpTrailer = 12;
const ZelUint32 kRtcpTrailer = 16;
const unsigned long kDefaultReplayWindow = 1024;
// libsrtp's key derivation reads at least an AES-128 key and salt, whatever
// the cipher (the null cipher included).
const ZelUint64 kMinimumKeyAndSalt = 30;

// Process-wide statistics, all under s_statsLock.
enum
{
    kEncodedRtpPackets,
    kEncodedRtpBytes,
    kEncodedRtcpPackets,
    kEncodedRtcpBytes,
    kDecodedRtpPackets,
    kDecodedRtpBytes,
    kDecodedRtcpPackets,
    kDecodedRtcpBytes,
    kStatCount
};
ZelMutex s_statsLock;
ZelUint32 s_stats[kStatCount];
ZelUint32 s_statsSnapshot[kStatCount];
ZelTime s_lastLogTime;
bool s_lastLogTimeSet;

void LogSrtpStatsLocked(void)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (!s_lastLogTimeSet)
    {
        s_lastLogTime = now;
        s_lastLogTimeSet = true;
        return;
    }
    if (now < s_lastLogTime || now - s_lastLogTime < 1000000000)
        return;
    ZelTime interval = now - s_lastLogTime;
    ZelUint32 d[kStatCount];
    for (int i = 0; i < kStatCount; i++)
        d[i] = s_stats[i] - s_statsSnapshot[i];
    SRTP_LOG(ZEL_LOG_LEVEL_INFO,
             "SRTP: %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP packets / "
             "%lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) encoded total; %lu RTP packets / %lu RTCP packets "
             "(%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu "
             "RTCP bytes) encoded in previous %lld.%09ld sec.",
             (unsigned long)s_stats[kDecodedRtpPackets], (unsigned long)s_stats[kDecodedRtcpPackets],
             (unsigned long)s_stats[kDecodedRtpBytes], (unsigned long)s_stats[kDecodedRtcpBytes],
             (unsigned long)s_stats[kEncodedRtpPackets], (unsigned long)s_stats[kEncodedRtcpPackets],
             (unsigned long)s_stats[kEncodedRtpBytes], (unsigned long)s_stats[kEncodedRtcpBytes],
             (unsigned long)d[kDecodedRtpPackets], (unsigned long)d[kDecodedRtcpPackets],
             (unsigned long)d[kDecodedRtpBytes], (unsigned long)d[kDecodedRtcpBytes],
             (unsigned long)d[kEncodedRtpPackets], (unsigned long)d[kEncodedRtcpPackets],
             (unsigned long)d[kEncodedRtpBytes], (unsigned long)d[kEncodedRtcpBytes],
             (long long)(interval / 1000000000), (long)(interval % 1000000000));
    memcpy(s_statsSnapshot, s_stats, sizeof s_stats);
    s_lastLogTime = now;
}

void CountPacket(int packetsIndex, ZelUint32 bytes)
{
    ZelMutexLock(&s_statsLock);
    s_stats[packetsIndex] += 1;
    s_stats[packetsIndex + 1] += bytes;
    LogSrtpStatsLocked();
    ZelMutexUnlock(&s_statsLock);
}

ZelBool StatsInitialize(void)
{
    if (ZelMutexConstruct(&s_statsLock) == nullptr)
        return ZEL_FALSE;
    memset(s_stats, 0, sizeof s_stats);
    memset(s_statsSnapshot, 0, sizeof s_statsSnapshot);
    s_lastLogTime = 0;
    s_lastLogTimeSet = false;
    return ZEL_TRUE;
}

void StatsUninitialize(void) { ZelMutexDestruct(&s_statsLock); }

ZelBool RegisterCategory(void)
{
    if (s_category == ZEL_LOG_CATEGORY_INVALID)
        s_category = ZelLogRegisterCategory("SrtpPlugIn", "Plug-in for Secure RTP");
    return ZEL_TRUE;
}

// libsrtp's ciphers run on NSS, and each cipher it allocates opens an NSS
// context of its own and closes it when freed: with no other context open,
// NSS loads its software token (with its power-up self-tests) on the open
// and unloads it on the close. srtp_init's self-tests alone did that 13
// times. A context held while the plug-in is initialised keeps NSS up, so
// the token loads once.
NSSInitContext *s_nssHold = nullptr;

void ReleaseNss(void)
{
    if (s_nssHold != nullptr && NSS_ShutdownContext(s_nssHold) != SECSuccess)
        SRTP_LOG(ZEL_LOG_LEVEL_WARNING, "NSS context of the plug-in not shut down: %d", (int)PR_GetError());
    s_nssHold = nullptr;
}

ZelBool LibSrtpInit(void)
{
    // The flags libsrtp's own contexts open NSS with: no databases.
    s_nssHold = NSS_InitContext("", "", "", "", nullptr,
                                NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_FORCEOPEN |
                                    NSS_INIT_OPTIMIZESPACE);
    if (s_nssHold == nullptr)
        SRTP_LOG(ZEL_LOG_LEVEL_WARNING, "NSS context of the plug-in not opened: %d", (int)PR_GetError());
    srtp_err_status_t status = srtp_init();
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error initializing libsrtp: %s (err #%d)", SrtpGetErrorText(status), status);
        ReleaseNss();
        return ZEL_FALSE;
    }
    // libsrtp gives AES-256 counter mode an identifier of its own; the
    // engine's cipher serves both, so every suite and both key derivations
    // run on it.
    status = srtp_replace_cipher_type(&sarvo_aes_icm, SRTP_AES_ICM_128);
    if (status == srtp_err_status_ok)
        status = srtp_replace_cipher_type(&sarvo_aes_icm_256, SRTP_AES_ICM_256);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error replacing crypto_kernel AES_ICM with sarvo_aes_icm: %s (err #%d)",
                 SrtpGetErrorText(status), status);
        srtp_shutdown();
        ReleaseNss();
        return ZEL_FALSE;
    }
    status = srtp_replace_auth_type(&sarvo_hmac_sha1, SRTP_HMAC_SHA1);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error replacing crypto_kernel HMAC_SHA1 with sarvo_hmac_sha1: %s (err #%d)",
                 SrtpGetErrorText(status), status);
        srtp_shutdown();
        ReleaseNss();
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void LibSrtpUninit(void)
{
    srtp_err_status_t status = srtp_shutdown();
    if (status != srtp_err_status_ok)
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error shutting down libsrtp: %s (err #%d)", SrtpGetErrorText(status), status);
    ReleaseNss();
}

ZelBool SrtpPlugInSetOps(void) { return ZEL_TRUE; }

const ZelInitTablePair s_initTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize}, {ZelOsInitialize, ZelOsUninitialize},
    {ZelLogInitialize, ZelLogUninitialize},     {ZelRtpInitialize, ZelRtpUninitialize},
    {RegisterCategory, nullptr},                {StatsInitialize, StatsUninitialize},
    {SrtpPlugInSetOps, nullptr},                          {LibSrtpInit, LibSrtpUninit},
};

const ZelSecuritySessionPlugIn s_sessionOps = {
    SrtpSessionSetLocalCryptoData, SrtpSessionSetRemoteCryptoData, SrtpSessionAddSource,
    SrtpSessionRemoveLocalSource,  SrtpSessionRemoveRemoteSource,  SrtpSessionEncryptRtp,
    SrtpSessionEncryptRtcp,        SrtpSessionDecryptRtp,          SrtpSessionDecryptRtcp,
};

SrtpSession *SrtpSessionConstruct(SrtpSession *session, SrtpFactory *factory, ZelAllocator *allocator)
{
    memset(session, 0, sizeof *session);
    session->base.plugIn = &s_sessionOps;
    srtp_err_status_t status = srtp_create(&session->transmit, nullptr);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error creating srtp tx session: %s (err #%d)", SrtpGetErrorText(status),
                 status);
        return nullptr;
    }
    status = srtp_create(&session->receive, nullptr);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error creating srtp rx session: %s (err #%d)", SrtpGetErrorText(status),
                 status);
        srtp_dealloc(session->transmit);
        return nullptr;
    }
    session->factory = factory;
    session->allocator = allocator;
    return session;
}

void FreeKey(ZelAllocator *allocator, ZelUint8 **key, ZelUint32 *length)
{
    if (*key == nullptr)
        return;
    OPENSSL_cleanse(*key, *length);
    ZelAllocatorDeallocate(allocator, *key, *length);
    *key = nullptr;
    *length = 0;
}

void FactoryDestructOp(ZelSecurityFactory *) {}

ZelSecuritySession *SrtpFactoryCreateSession(ZelSecurityFactory *base)
{
    SrtpFactory *factory = (SrtpFactory *)base;
    SrtpSession *session = (SrtpSession *)ZelAllocatorAllocate(factory->allocator, sizeof(SrtpSession));
    if (session == nullptr)
        return nullptr;
    if (SrtpSessionConstruct(session, factory, factory->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(factory->allocator, session, sizeof(SrtpSession));
        return nullptr;
    }
    return &session->base;
}

void SrtpFactoryDestroySession(ZelSecurityFactory *, ZelSecuritySession *base)
{
    if (base == nullptr)
        return;
    SrtpSession *session = (SrtpSession *)base;
    srtp_dealloc(session->receive);
    srtp_dealloc(session->transmit);
    FreeKey(session->allocator, &session->localKey, &session->localKeyLength);
    FreeKey(session->allocator, &session->remoteKey, &session->remoteKeyLength);
    ZelAllocator *allocator = session->allocator;
    OPENSSL_cleanse(session, sizeof *session);
    ZelAllocatorDeallocate(allocator, session, sizeof(SrtpSession));
}

const ZelSecurityFactoryPlugIn s_factoryOps = {FactoryDestructOp, SrtpFactoryCreateSession, SrtpFactoryDestroySession};

const char *OrEmpty(const char *s) { return s != nullptr ? s : ""; }

bool IsAesCm(const ZelEncryption *e)
{
    const char *mode = ZelEncryptionGetModeCStr(e);
    return strcasecmp(OrEmpty(ZelEncryptionGetMethodCStr(e)), "AES") == 0 && ZelEncryptionGetMode(e) != nullptr &&
           strcasecmp(OrEmpty(mode), "CM") == 0;
}

bool IsHmacSha1(const ZelAuthentication *a)
{
    return strcasecmp(OrEmpty(ZelAuthenticationGetMethodCStr(a)), "SHA-1") == 0 &&
           strcasecmp(OrEmpty(ZelAuthenticationGetModeCStr(a)), "HMAC") == 0 &&
           ZelAuthenticationGetKeyLength(a) == 160;
}

bool CryptoPolicyEqual(const srtp_crypto_policy_t &a, const srtp_crypto_policy_t &b)
{
    return a.cipher_type == b.cipher_type && a.cipher_key_len == b.cipher_key_len && a.auth_type == b.auth_type &&
           a.auth_key_len == b.auth_key_len && a.auth_tag_len == b.auth_tag_len && a.sec_serv == b.sec_serv;
}

ZelBool SetCryptoData(SrtpSession *session, bool local, const ZelSrtp *srtp, const ZelEncryption *rtpEncryption,
                      const ZelAuthentication *rtpAuthentication, const ZelEncryption *rtcpEncryption,
                      const ZelAuthentication *rtcpAuthentication)
{
    const char *side = local ? "local" : "remote";
    srtp_policy_t *policy = local ? &session->localPolicy : &session->remotePolicy;
    ZelUint8 **key = local ? &session->localKey : &session->remoteKey;
    ZelUint32 *keyLength = local ? &session->localKeyLength : &session->remoteKeyLength;

    srtp_crypto_policy_t rtp, rtcp;
    memset(&rtp, 0, sizeof rtp);
    memset(&rtcp, 0, sizeof rtcp);
    bool policiesOk = SetCryptoPolicyFromCryptoData(&rtp, rtpAuthentication, rtpEncryption) &&
                      SetCryptoPolicyFromCryptoData(&rtcp, rtcpAuthentication, rtcpEncryption);
    const ZelMasterKey *master =
        srtp != nullptr && ZelVectorSize(ZelMasterKey)(&srtp->keys) > 0 ? &srtp->keys.begin[0] : nullptr;

    if (*key != nullptr)
    {
        // Keys cannot change during a session: only an identical repeat is
        // accepted.
        bool same = policiesOk && master != nullptr && CryptoPolicyEqual(rtp, policy->rtp) &&
                    CryptoPolicyEqual(rtcp, policy->rtcp);
        if (same)
        {
            ZelUint32 k = ZelStringLength(&master->key), s = ZelStringLength(&master->salt);
            same = (ZelUint64)k + s == *keyLength && CRYPTO_memcmp(*key, ZelStringCStr(&master->key), k) == 0 &&
                   CRYPTO_memcmp(*key + k, ZelStringCStr(&master->salt), s) == 0;
        }
        if (same)
            return ZEL_TRUE;
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "SRTP %s crypto data changed mid-session; not supported", side);
        return ZEL_FALSE;
    }
    if (!policiesOk)
        return ZEL_FALSE;
    if (master == nullptr)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting srtp %s crypto data: no master key", side);
        return ZEL_FALSE;
    }
    ZelUint32 k = ZelStringLength(&master->key), s = ZelStringLength(&master->salt);
    // libsrtp reads the key and salt its cipher asks for from this block;
    // a shorter block would be read past its end.
    ZelUint64 need = kMinimumKeyAndSalt;
    if ((ZelUint64)rtp.cipher_key_len > need)
        need = (ZelUint64)rtp.cipher_key_len;
    if ((ZelUint64)rtcp.cipher_key_len > need)
        need = (ZelUint64)rtcp.cipher_key_len;
    if ((ZelUint64)k + s < need || (ZelUint64)k + s > 1024)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting srtp %s crypto data: master key and salt of %u bytes", side,
                 (unsigned)(k + s));
        return ZEL_FALSE;
    }
    ZelUint8 *copy = (ZelUint8 *)ZelAllocatorAllocate(session->allocator, k + s);
    if (copy == nullptr)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error allocating key and salt for srtp %s crypto data", side);
        return ZEL_FALSE;
    }
    memcpy(copy, ZelStringCStr(&master->key), k);
    memcpy(copy + k, ZelStringCStr(&master->salt), s);

    memset(policy, 0, sizeof *policy);
    policy->ssrc.type = local ? ssrc_any_outbound : ssrc_any_inbound;
    policy->rtp = rtp;
    policy->rtcp = rtcp;
    policy->key = copy;
    policy->deprecated_ekt = nullptr;
    policy->window_size = master->replayWindowSize != 0 ? master->replayWindowSize : kDefaultReplayWindow;
    // Outgoing repeats are the sender's retransmissions, which resend the
    // cached payload byte for byte, so reusing the keystream reveals nothing.
    policy->allow_repeat_tx = local ? 1 : 0;
    policy->next = nullptr;

    srtp_err_status_t status = srtp_add_stream(local ? session->transmit : session->receive, policy);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, "Error setting srtp %s crypto data: %s (err #%d)", side,
                 SrtpGetErrorText(status), status);
        OPENSSL_cleanse(copy, k + s);
        ZelAllocatorDeallocate(session->allocator, copy, k + s);
        memset(policy, 0, sizeof *policy);
        return ZEL_FALSE;
    }
    *key = copy;
    *keyLength = k + s;
    return ZEL_TRUE;
}

void RemoveSource(srtp_t srtpSession, ZelUint32 ssrc)
{
    srtp_err_status_t status = srtp_remove_stream(srtpSession, htonl(ssrc));
    if (status == srtp_err_status_ok)
        return;
    SRTP_LOG(status == srtp_err_status_no_ctx ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_ERROR,
             "Error removing local source %lu: %s (err #%d)", (unsigned long)ssrc, SrtpGetErrorText(status), status);
}

// Copies the plain packet into a new output block with room for the
// trailer and protects it in place.
ZelBool Protect(SrtpSession *session, bool rtcp, const ZelGatherBuffer *pieces, ZelUint32 count,
                ZelDataBuffer *output, ZelAllocator *allocator)
{
    ZelUint64 total = 0;
    for (ZelUint32 i = 0; i < count; i++)
        total += pieces[i].length;
    ZelUint32 trailer = rtcp ? kRtcpTrailer : kRtpTrailer;
    if (total + trailer > (ZelUint64)INT_MAX)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, rtcp ? "Error encrypting srtcp packet: %s (err #%d)"
                                           : "Error encrypting srtp packet: %s (err #%d)",
                 SrtpGetErrorText(srtp_err_status_bad_param), srtp_err_status_bad_param);
        return ZEL_FALSE;
    }
    if (ZelDataBufferConstruct(output, (ZelUint32)total + trailer, allocator) == nullptr)
        return ZEL_FALSE;
    ZelUint8 *data = ZelDataBufferGetData(output);
    ZelUint32 at = 0;
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (pieces[i].length != 0)
            memcpy(data + at, pieces[i].data, pieces[i].length);
        at += pieces[i].length;
    }
    int length = (int)total;
    srtp_err_status_t status = rtcp ? srtp_protect_rtcp(session->transmit, data, &length)
                                    : srtp_protect(session->transmit, data, &length);
    if (status != srtp_err_status_ok)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, rtcp ? "Error encrypting srtcp packet: %s (err #%d)"
                                           : "Error encrypting srtp packet: %s (err #%d)",
                 SrtpGetErrorText(status), status);
        ZelDataBufferDestruct(output);
        return ZEL_FALSE;
    }
    ZelDataBufferSetLength(output, (ZelUint32)length);
    CountPacket(rtcp ? kEncodedRtcpPackets : kEncodedRtpPackets, (ZelUint32)total);
    return ZEL_TRUE;
}

ZelBool Unprotect(SrtpSession *session, bool rtcp, const ZelDataBuffer *input, ZelDataBuffer *output,
                  ZelAllocator *allocator)
{
    ZelUint32 inputLength = ZelDataBufferGetLength(input);
    if (inputLength > (ZelUint32)INT_MAX)
        return ZEL_FALSE;
    ZelUint32 minimum = rtcp ? (ZelUint32)session->remotePolicy.rtcp.auth_tag_len + 8
                             : (ZelUint32)session->remotePolicy.rtp.auth_tag_len + 12;
    if (inputLength < minimum)
    {
        SRTP_LOG(ZEL_LOG_LEVEL_ERROR, rtcp ? "Error decrypting srtcp packet: too short (%lu bytes, min is %u)"
                                           : "Error decrypting srtp packet: too short (%lu bytes, min is %u)",
                 (unsigned long)inputLength, minimum);
        return ZEL_FALSE;
    }
    if (ZelDataBufferConstructWithBytes(output, ZelDataBufferGetDataConst(input), inputLength, allocator) == nullptr)
        return ZEL_FALSE;
    int length = (int)inputLength;
    ZelUint8 *data = ZelDataBufferGetData(output);
    srtp_err_status_t status = rtcp ? srtp_unprotect_rtcp(session->receive, data, &length)
                                    : srtp_unprotect(session->receive, data, &length);
    if (status != srtp_err_status_ok)
    {
        if (!rtcp && status == srtp_err_status_replay_fail)
            SRTP_LOG(ZEL_LOG_LEVEL_DEBUG, "Normal error decrypting srtp packet: %s (err #%d)",
                     SrtpGetErrorText(status), status);
        else
            SRTP_LOG(ZEL_LOG_LEVEL_ERROR, rtcp ? "Error decrypting srtcp packet: %s (err #%d)"
                                               : "Error decrypting srtp packet: %s (err #%d)",
                     SrtpGetErrorText(status), status);
        ZelDataBufferDestruct(output);
        return ZEL_FALSE;
    }
    ZelDataBufferSetLength(output, (ZelUint32)length);
    CountPacket(rtcp ? kDecodedRtcpPackets : kDecodedRtpPackets, inputLength);
    return ZEL_TRUE;
}

}  // namespace

ZelBool SrtpPlugInInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_initTable, ZEL_ARRAY_SIZE(s_initTable), &s_moduleRefCount);
}

void SrtpPlugInUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_initTable, ZEL_ARRAY_SIZE(s_initTable), &s_moduleRefCount);
}

ZelInt32 SrtpPlugInGetLogCategory(void) { return s_category; }

SrtpFactory *SrtpFactoryConstruct(SrtpFactory *factory, ZelAllocator *allocator)
{
    factory->base.plugIn = &s_factoryOps;
    factory->allocator = allocator;
    return factory;
}

ZelSecurityFactory *SrtpFactoryGetBase(SrtpFactory *factory) { return &factory->base; }

void SrtpFactoryDestruct(SrtpFactory *factory) { factory->base.plugIn->Destruct(&factory->base); }

const char *SrtpGetErrorText(int code)
{
    static const char *const kTexts[] = {
        "nothing to report",
        "unspecified failure",
        "unsupported parameter",
        "couldn't allocate memory",
        "couldn't deallocate properly",
        "couldn't initialize",
        "can't process as much data as requested",
        "authentication failure",
        "cipher failure",
        "replay check failed (bad index)",
        "replay check failed (index too old)",
        "algorithm failed test routine",
        "unsupported operation",
        "no appropriate context found",
        "unable to perform desired validation",
        "can't use key any more",
        "error in use of socket",
        "error in use POSIX signals",
        "nonce check failed",
        "couldn't read data",
        "couldn't write data",
        "error parsing data",
        "error encoding data",
        "error while using semaphores",
        "error while using pfkey",
    };
    if (code < 0 || code >= (int)ZEL_ARRAY_SIZE(kTexts))
        return "unknown libsrtp error";
    return kTexts[code];
}

ZelBool SetCryptoPolicyFromCryptoData(srtp_crypto_policy_t *policy, const ZelAuthentication *authentication,
                                      const ZelEncryption *encryption)
{
    if (encryption != nullptr && authentication != nullptr)
    {
        ZelUint32 bits = ZelEncryptionGetKeyLength(encryption);
        ZelUint32 tag = ZelAuthenticationGetTagLength(authentication);
        if (IsAesCm(encryption) && IsHmacSha1(authentication) && (bits == 128 || bits == 256) &&
            (tag == 80 || tag == 32))
        {
            if (bits == 128 && tag == 80)
                srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(policy);
            else if (bits == 128)
                srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(policy);
            else if (tag == 80)
                srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(policy);
            else
                srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(policy);
            return ZEL_TRUE;
        }
        SRTP_LOG(ZEL_LOG_LEVEL_WARNING, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=%s/%s/%u/%u",
                 OrEmpty(ZelEncryptionGetMethodCStr(encryption)), OrEmpty(ZelEncryptionGetModeCStr(encryption)),
                 bits, OrEmpty(ZelAuthenticationGetMethodCStr(authentication)),
                 OrEmpty(ZelAuthenticationGetModeCStr(authentication)), ZelAuthenticationGetKeyLength(authentication),
                 tag);
        return ZEL_FALSE;
    }
    if (encryption != nullptr)
    {
        if (IsAesCm(encryption) && ZelEncryptionGetKeyLength(encryption) == 128)
        {
            srtp_crypto_policy_set_aes_cm_128_null_auth(policy);
            return ZEL_TRUE;
        }
        SRTP_LOG(ZEL_LOG_LEVEL_WARNING, "No crypto policy found for crypto data: crypt=%s/%s/%u, auth=NULL",
                 OrEmpty(ZelEncryptionGetMethodCStr(encryption)), OrEmpty(ZelEncryptionGetModeCStr(encryption)),
                 ZelEncryptionGetKeyLength(encryption));
        return ZEL_FALSE;
    }
    if (authentication != nullptr)
    {
        if (IsHmacSha1(authentication) && ZelAuthenticationGetTagLength(authentication) == 80)
        {
            srtp_crypto_policy_set_null_cipher_hmac_sha1_80(policy);
            return ZEL_TRUE;
        }
        SRTP_LOG(ZEL_LOG_LEVEL_WARNING, "No crypto policy found for crypto data: crypt=NULL, auth=%s/%s/%u/%u",
                 OrEmpty(ZelAuthenticationGetMethodCStr(authentication)),
                 OrEmpty(ZelAuthenticationGetModeCStr(authentication)), ZelAuthenticationGetKeyLength(authentication),
                 ZelAuthenticationGetTagLength(authentication));
        return ZEL_FALSE;
    }
    SRTP_LOG(ZEL_LOG_LEVEL_WARNING, "No crypto policy found for crypto data: crypt=NULL, auth=NULL");
    return ZEL_FALSE;
}

ZelBool SrtpSessionSetLocalCryptoData(ZelSecuritySession *session, const ZelSrtp *srtp,
                                      const ZelEncryption *rtpEncryption, const ZelAuthentication *rtpAuthentication,
                                      const ZelEncryption *rtcpEncryption, const ZelAuthentication *rtcpAuthentication)
{
    return SetCryptoData((SrtpSession *)session, true, srtp, rtpEncryption, rtpAuthentication, rtcpEncryption,
                         rtcpAuthentication);
}

ZelBool SrtpSessionSetRemoteCryptoData(ZelSecuritySession *session, const ZelSrtp *srtp,
                                       const ZelEncryption *rtpEncryption, const ZelAuthentication *rtpAuthentication,
                                       const ZelEncryption *rtcpEncryption,
                                       const ZelAuthentication *rtcpAuthentication)
{
    return SetCryptoData((SrtpSession *)session, false, srtp, rtpEncryption, rtpAuthentication, rtcpEncryption,
                         rtcpAuthentication);
}

ZelBool SrtpSessionAddSource(ZelSecuritySession *, ZelUint32) { return ZEL_TRUE; }

void SrtpSessionRemoveLocalSource(ZelSecuritySession *session, ZelUint32 ssrc)
{
    RemoveSource(((SrtpSession *)session)->transmit, ssrc);
}

void SrtpSessionRemoveRemoteSource(ZelSecuritySession *session, ZelUint32 ssrc)
{
    RemoveSource(((SrtpSession *)session)->receive, ssrc);
}

ZelBool SrtpSessionEncryptRtp(ZelSecuritySession *session, const ZelGatherBuffer *buffers, ZelUint32 count,
                              ZelDataBuffer *output, ZelAllocator *allocator)
{
    return Protect((SrtpSession *)session, false, buffers, count, output, allocator);
}

ZelBool SrtpSessionEncryptRtcp(ZelSecuritySession *session, const void *data, ZelUint32 length, ZelDataBuffer *output,
                               ZelAllocator *allocator)
{
    ZelGatherBuffer piece = {data, length};
    return Protect((SrtpSession *)session, true, &piece, 1, output, allocator);
}

ZelBool SrtpSessionDecryptRtp(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                              ZelAllocator *allocator)
{
    return Unprotect((SrtpSession *)session, false, input, output, allocator);
}

ZelBool SrtpSessionDecryptRtcp(ZelSecuritySession *session, const ZelDataBuffer *input, ZelDataBuffer *output,
                               ZelAllocator *allocator)
{
    return Unprotect((SrtpSession *)session, true, input, output, allocator);
}

void LogSrtpStats(void)
{
    ZelMutexLock(&s_statsLock);
    LogSrtpStatsLocked();
    ZelMutexUnlock(&s_statsLock);
}
