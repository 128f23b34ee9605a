// The STUN message codec (RFC 5389).
#include "ZelStunMessage.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <atomic>

#include "ZelLog.h"
#include "ZelRandom.h"

#define ZEL_STUN_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelStunGetLogCategory(), __VA_ARGS__)

namespace {

const ZelUint32 kIntegrityLength = 20;  // SHA-1
const ZelUint32 kMaxMessage = 20 + 0xFFFF;

std::atomic<EVP_MAC *> s_hmac{nullptr};

ZelUint16 Read16(const ZelUint8 *p) { return (ZelUint16)(p[0] << 8 | p[1]); }
ZelUint32 Read32(const ZelUint8 *p)
{
    return (ZelUint32)p[0] << 24 | (ZelUint32)p[1] << 16 | (ZelUint32)p[2] << 8 | p[3];
}
void Write16(ZelUint8 *p, ZelUint32 v)
{
    p[0] = (ZelUint8)(v >> 8);
    p[1] = (ZelUint8)v;
}
void Write32(ZelUint8 *p, ZelUint32 v)
{
    p[0] = (ZelUint8)(v >> 24);
    p[1] = (ZelUint8)(v >> 16);
    p[2] = (ZelUint8)(v >> 8);
    p[3] = (ZelUint8)v;
}
ZelUint32 Padded(ZelUint32 n) { return (n + 3u) & ~3u; }

bool Reserve(ZelStunMessage *m, ZelUint32 capacity)
{
    if (capacity <= m->capacity)
        return true;
    ZelUint32 grown = m->capacity * 2 > capacity ? m->capacity * 2 : capacity;
    ZelUint8 *data = (ZelUint8 *)ZelAllocatorAllocate(m->allocator, grown);
    if (data == NULL)
        return false;
    if (m->length > 0)
        memcpy(data, m->data, m->length);
    if (m->data != NULL)
        ZelAllocatorDeallocate(m->allocator, m->data, m->capacity);
    m->data = data;
    m->capacity = grown;
    return true;
}

void SetLengthField(ZelStunMessage *m) { Write16(m->data + 2, m->length - ZEL_STUN_HEADER_LENGTH); }

// HMAC-SHA1 over the message's first prefixLength bytes, with the header's
// length field replaced by lengthField (RFC 5389 section 15.4: it covers the
// MESSAGE-INTEGRITY attribute itself but nothing after it).
bool ComputeIntegrity(const ZelUint8 *data, ZelUint32 prefixLength, ZelUint32 lengthField, const void *key,
                      ZelUint32 keyLength, ZelUint8 out[kIntegrityLength])
{
    EVP_MAC *mac = s_hmac.load();
    if (mac == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "STUN crypto module not started");
        return false;
    }
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    if (ctx == NULL)
        return false;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    static const ZelUint8 empty = 0;
    ZelUint8 header[4];
    memcpy(header, data, 2);
    Write16(header + 2, lengthField);
    size_t outLength = 0;
    bool ok = EVP_MAC_init(ctx, keyLength ? (const unsigned char *)key : &empty, keyLength, params) == 1 &&
              EVP_MAC_update(ctx, header, 4) == 1 && EVP_MAC_update(ctx, data + 4, prefixLength - 4) == 1 &&
              EVP_MAC_final(ctx, out, &outLength, kIntegrityLength) == 1 && outLength == kIntegrityLength;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

ZelUint32 ComputeFingerprint(const ZelUint8 *data, ZelUint32 prefixLength, ZelUint32 lengthField)
{
    ZelUint8 header[4];
    memcpy(header, data, 2);
    Write16(header + 2, lengthField);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, header, 4);
    crc = crc32(crc, data + 4, prefixLength - 4);
    return (ZelUint32)crc ^ ZEL_STUN_FINGERPRINT_XOR;
}

// Checks one attribute's value against the shape RFC 5389 (and RFC 8445 for
// the ICE attributes) gives it; the reason of the fault, or null.
const char *CheckAttributeValue(ZelUint16 type, const ZelUint8 *value, ZelUint32 length)
{
    switch (type)
    {
    case ZEL_STUN_ATTR_MAPPED_ADDRESS:
    case ZEL_STUN_ATTR_XOR_MAPPED_ADDRESS:
        if (length < 4)
            return "Bad address attribute length";
        if (value[1] == 1 && length == 8)
            return NULL;
        if (value[1] == 2 && length == 20)
            return NULL;
        return "Bad address family or length";
    case ZEL_STUN_ATTR_USERNAME:
        return length > 513 ? "USERNAME too long" : NULL;
    case ZEL_STUN_ATTR_MESSAGE_INTEGRITY:
        return length == kIntegrityLength ? NULL : "Bad MESSAGE-INTEGRITY length";
    case ZEL_STUN_ATTR_ERROR_CODE:
        if (length < 4)
            return "Bad ERROR-CODE length";
        if ((value[2] & 7) < 3 || (value[2] & 7) > 6 || value[3] > 99)
            return "Bad ERROR-CODE value";
        return NULL;
    case ZEL_STUN_ATTR_UNKNOWN_ATTRIBUTES:
        return (length & 1) ? "Bad UNKNOWN-ATTRIBUTES length" : NULL;
    case ZEL_STUN_ATTR_PRIORITY:
    case ZEL_STUN_ATTR_FINGERPRINT:
        return length == 4 ? NULL : "Bad attribute length";
    case ZEL_STUN_ATTR_USE_CANDIDATE:
        return length == 0 ? NULL : "Bad USE-CANDIDATE length";
    case ZEL_STUN_ATTR_ICE_CONTROLLED:
    case ZEL_STUN_ATTR_ICE_CONTROLLING:
        return length == 8 ? NULL : "Bad ICE role attribute length";
    default:
        return NULL;
    }
}

// Walks the attributes of a message whose header passed; the reason of the
// first fault, or null.
const char *ValidateAttributes(const ZelUint8 *data, ZelUint32 length)
{
    if ((length - ZEL_STUN_HEADER_LENGTH) & 3)
        return "Message length not a multiple of 4";
    ZelUint32 at = ZEL_STUN_HEADER_LENGTH;
    bool integritySeen = false;
    while (at < length)
    {
        if (length - at < 4)
            return "Packet too short";
        ZelUint16 type = Read16(data + at);
        ZelUint32 valueLength = Read16(data + at + 2);
        if (Padded(valueLength) > length - at - 4)
            return "Packet too short";
        const ZelUint8 *value = data + at + 4;
        const char *fault = CheckAttributeValue(type, value, valueLength);
        if (fault != NULL)
            return fault;
        ZelUint32 next = at + 4 + Padded(valueLength);
        if (type == ZEL_STUN_ATTR_FINGERPRINT)
        {
            if (next != length)
                return "FINGERPRINT not the last attribute";
            if (Read32(value) != ComputeFingerprint(data, at, next - ZEL_STUN_HEADER_LENGTH))
                return "FINGERPRINT check failed";
        }
        else if (type == ZEL_STUN_ATTR_MESSAGE_INTEGRITY)
        {
            if (integritySeen)
                return "Duplicate MESSAGE-INTEGRITY";
            integritySeen = true;
        }
        at = next;
    }
    return NULL;
}

bool Find(const ZelStunMessage *m, ZelUint16 type, ZelUint32 *offset, ZelUint32 *valueLength)
{
    ZelUint32 at = ZEL_STUN_HEADER_LENGTH;
    while (at + 4 <= m->length)
    {
        ZelUint32 length = Read16(m->data + at + 2);
        if (Read16(m->data + at) == type)
        {
            *offset = at;
            *valueLength = length;
            return true;
        }
        at += 4 + Padded(length);
    }
    return false;
}

bool ReadAddress(const ZelUint8 *value, ZelUint32 length, const ZelUint8 *xorBytes, ZelSocketAddress *address)
{
    ZelUint32 family = value[1];
    ZelUint32 count = family == 1 ? 4 : family == 2 ? 16 : 0;
    if (count == 0 || length != 4 + count)
        return false;
    memset(address, 0, sizeof(*address));
    address->family = family == 1 ? 2 : 23;
    address->port = Read16(value + 2);
    if (xorBytes != NULL)
        address->port ^= Read16(xorBytes);
    for (ZelUint32 i = 0; i < count; i++)
        address->bytes[i] = (ZelUint8)(value[4 + i] ^ (xorBytes != NULL ? xorBytes[i] : 0));
    return true;
}

ZelStunMessage *BuildErrorResponse(ZelStunMessage *m, const ZelUint8 *request, ZelUint32 code, const char *reason,
                                   ZelAllocator *allocator)
{
    ZelUint16 method = (ZelUint16)(Read16(request) & ~ZEL_STUN_CLASS_MASK & 0x3FFF);
    if (ZelStunMessageConstruct(m, method, ZEL_STUN_CLASS_ERROR_RESPONSE, request + 4, allocator) == NULL)
        return NULL;
    if (!ZelStunMessageAddErrorCode(m, code, reason))
    {
        ZelStunMessageDestruct(m);
        return NULL;
    }
    return m;
}

}  // namespace

ZelInt32 ZelStunGetLogCategory(void)
{
    // Registered again when the log has restarted since the slot was filled.
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "ZelStun", "Session Traversal Utilities for NAT (STUN)");
}

ZelBool ZelStunCryptoInitialize(void)
{
    if (s_hmac.load() != NULL)
        return ZEL_TRUE;
    EVP_MAC *mac = EVP_MAC_fetch(NULL, "HMAC", NULL);
    if (mac == NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to load HMAC-SHA1");
        return ZEL_FALSE;
    }
    EVP_MAC *expected = NULL;
    if (!s_hmac.compare_exchange_strong(expected, mac))
        EVP_MAC_free(mac);
    return ZEL_TRUE;
}

void ZelStunCryptoUninitialize(void)
{
    EVP_MAC_free(s_hmac.exchange(nullptr));
}

ZelStunMessage *ZelStunMessageConstruct(ZelStunMessage *message, ZelUint16 method, ZelUint16 messageClass,
                                        const ZelUint8 *transactionId, ZelAllocator *allocator)
{
    message->data = NULL;
    message->length = 0;
    message->capacity = 0;
    message->allocator = allocator;
    if (!Reserve(message, 128))
        return NULL;
    // The method's 12 bits are split around the two class bits (RFC 5389 section 6).
    ZelUint32 type = (method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                     (messageClass & ZEL_STUN_CLASS_MASK);
    Write16(message->data, type);
    if (transactionId != NULL)
        memcpy(message->data + 4, transactionId, ZEL_STUN_TRANSACTION_ID_LENGTH);
    else
    {
        Write32(message->data + 4, ZEL_STUN_MAGIC_COOKIE);
        if (!ZelRandomGetBytes(message->data + 8, 12))
        {
            ZelAllocatorDeallocate(allocator, message->data, message->capacity);
            return NULL;
        }
    }
    message->length = ZEL_STUN_HEADER_LENGTH;
    SetLengthField(message);
    return message;
}

ZelStunMessage *ZelStunMessageConstructFromBytes(ZelStunMessage *message, const ZelUint8 *bytes, ZelUint32 length,
                                                 ZelBool requireMagicCookie, ZelBool *errorResponseBuilt,
                                                 ZelAllocator *allocator)
{
    *errorResponseBuilt = ZEL_FALSE;
    if (bytes == NULL || length < ZEL_STUN_HEADER_LENGTH || bytes[0] >= 64)
        return NULL;
    ZelUint32 total = ZEL_STUN_HEADER_LENGTH + Read16(bytes + 2);
    if (total > length)
        return NULL;
    if (requireMagicCookie && Read32(bytes + 4) != ZEL_STUN_MAGIC_COOKIE)
        return NULL;
    if (total < length)
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring %lu bytes of trailing junk at end of STUN message.",
                     (unsigned long)(length - total));
    bool isRequest = (Read16(bytes) & ZEL_STUN_CLASS_MASK) == ZEL_STUN_CLASS_REQUEST;
    const char *fault = ValidateAttributes(bytes, total);
    if (fault != NULL)
    {
        ZEL_STUN_LOG(ZEL_LOG_LEVEL_DEBUG, "Malformed STUN message: %s", fault);
        if (!isRequest)
            return NULL;
        if (BuildErrorResponse(message, bytes, ZEL_STUN_ERROR_BAD_REQUEST, fault, allocator) == NULL &&
            BuildErrorResponse(message, bytes, ZEL_STUN_ERROR_SERVER_ERROR, NULL, allocator) == NULL)
            return NULL;
        *errorResponseBuilt = ZEL_TRUE;
        return message;
    }
    message->data = NULL;
    message->length = 0;
    message->capacity = 0;
    message->allocator = allocator;
    if (!Reserve(message, total))
    {
        // Out of memory while copying a well-formed request: the sender still
        // gets an answer, the internal-failure one.
        if (isRequest && BuildErrorResponse(message, bytes, ZEL_STUN_ERROR_SERVER_ERROR, NULL, allocator) != NULL)
        {
            *errorResponseBuilt = ZEL_TRUE;
            return message;
        }
        return NULL;
    }
    memcpy(message->data, bytes, total);
    message->length = total;
    return message;
}

ZelStunMessage *ZelStunMessageConstructFromBuffer(ZelStunMessage *message, const ZelDataBuffer *packet,
                                                  ZelBool requireMagicCookie, ZelBool *errorResponseBuilt,
                                                  ZelAllocator *allocator)
{
    return ZelStunMessageConstructFromBytes(message, ZelDataBufferGetDataConst(packet), ZelDataBufferGetLength(packet),
                                            requireMagicCookie, errorResponseBuilt, allocator);
}

void ZelStunMessageDestruct(ZelStunMessage *message)
{
    if (message->data != NULL)
        ZelAllocatorDeallocate(message->allocator, message->data, message->capacity);
    message->data = NULL;
    message->length = message->capacity = 0;
}

ZelUint16 ZelStunMessageGetType(const ZelStunMessage *message) { return Read16(message->data); }

ZelUint16 ZelStunMessageGetClass(const ZelStunMessage *message)
{
    return (ZelUint16)(Read16(message->data) & ZEL_STUN_CLASS_MASK);
}

ZelUint16 ZelStunMessageGetMethod(const ZelStunMessage *message)
{
    ZelUint32 type = Read16(message->data);
    return (ZelUint16)((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
}

const char *ZelStunMessageClassGetName(ZelUint16 messageClass)
{
    switch (messageClass)
    {
    case ZEL_STUN_CLASS_REQUEST:
        return "request";
    case ZEL_STUN_CLASS_INDICATION:
        return "indication";
    case ZEL_STUN_CLASS_SUCCESS_RESPONSE:
        return "success response";
    case ZEL_STUN_CLASS_ERROR_RESPONSE:
        return "error response";
    default:
        return "unknown class";
    }
}

const ZelUint8 *ZelStunMessageGetTransactionIdBytes(const ZelStunMessage *message) { return message->data + 4; }

ZelDataBuffer *ZelStunMessageGetTransactionId(const ZelStunMessage *message, ZelDataBuffer *id)
{
    return ZelDataBufferConstructWithBytes(id, message->data + 4, ZEL_STUN_TRANSACTION_ID_LENGTH, message->allocator);
}

ZelDataBuffer *ZelStunMessageEncode(const ZelStunMessage *message, ZelDataBuffer *out, ZelAllocator *allocator)
{
    return ZelDataBufferConstructWithBytes(out, message->data, message->length, allocator);
}

char *ZelStunMessagePrintTransactionId(const ZelDataBuffer *transactionId, char *text, ZelUint32 size)
{
    if (size == 0)
        return text;
    text[0] = 0;
    if (ZelDataBufferGetLength(transactionId) != ZEL_STUN_TRANSACTION_ID_LENGTH)
        return text;
    const ZelUint8 *p = ZelDataBufferGetDataConst(transactionId);
    snprintf(text, size, "%08lx-%08lx-%08lx-%08lx", (unsigned long)Read32(p), (unsigned long)Read32(p + 4),
             (unsigned long)Read32(p + 8), (unsigned long)Read32(p + 12));
    return text;
}

ZelBool ZelStunMessageAddAttribute(ZelStunMessage *message, ZelUint16 type, const void *value, ZelUint32 length)
{
    if (length > 0xFFFF || message->length + 4 + Padded(length) > kMaxMessage)
        return ZEL_FALSE;
    if (!Reserve(message, message->length + 4 + Padded(length)))
        return ZEL_FALSE;
    ZelUint8 *at = message->data + message->length;
    Write16(at, type);
    Write16(at + 2, length);
    if (length > 0)
        memcpy(at + 4, value, length);
    memset(at + 4 + length, 0, Padded(length) - length);
    message->length += 4 + Padded(length);
    SetLengthField(message);
    return ZEL_TRUE;
}

ZelBool ZelStunMessageAddUsername(ZelStunMessage *message, const char *username, ZelUint32 length)
{
    return ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_USERNAME, username, length);
}

ZelBool ZelStunMessageAddPriority(ZelStunMessage *message, ZelUint32 priority)
{
    ZelUint8 value[4];
    Write32(value, priority);
    return ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_PRIORITY, value, 4);
}

ZelBool ZelStunMessageAddUseCandidate(ZelStunMessage *message)
{
    return ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_USE_CANDIDATE, NULL, 0);
}

static ZelBool ZelStunMessageAddUint64_(ZelStunMessage *message, ZelUint16 type, ZelUint64 value)
{
    ZelUint8 bytes[8];
    Write32(bytes, (ZelUint32)(value >> 32));
    Write32(bytes + 4, (ZelUint32)value);
    return ZelStunMessageAddAttribute(message, type, bytes, 8);
}

ZelBool ZelStunMessageAddIceControlling(ZelStunMessage *message, ZelUint64 tieBreaker)
{
    return ZelStunMessageAddUint64_(message, ZEL_STUN_ATTR_ICE_CONTROLLING, tieBreaker);
}

ZelBool ZelStunMessageAddIceControlled(ZelStunMessage *message, ZelUint64 tieBreaker)
{
    return ZelStunMessageAddUint64_(message, ZEL_STUN_ATTR_ICE_CONTROLLED, tieBreaker);
}

ZelBool ZelStunMessageAddXorMappedAddress(ZelStunMessage *message, const ZelSocketAddress *address)
{
    ZelUint32 count = address->family == 2 ? 4 : address->family == 23 ? 16 : 0;
    if (count == 0)
        return ZEL_FALSE;
    ZelUint8 value[20];
    value[0] = 0;
    value[1] = count == 4 ? 1 : 2;
    const ZelUint8 *key = message->data + 4;  // the cookie, then the id
    Write16(value + 2, address->port ^ Read16(key));
    for (ZelUint32 i = 0; i < count; i++)
        value[4 + i] = (ZelUint8)(address->bytes[i] ^ key[i]);
    return ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_XOR_MAPPED_ADDRESS, value, 4 + count);
}

const char *ZelStunErrorCodeGetDefaultReason(ZelUint32 code)
{
    switch (code)
    {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 420:
        return "Unknown Attribute";
    case 431:
        return "Integrity Check Failure";
    case 436:
        return "Unknown Username";
    case 487:
        return "Role Conflict";
    case 500:
        return "Server Error";
    default:
        return "";
    }
}

ZelBool ZelStunMessageAddErrorCode(ZelStunMessage *message, ZelUint32 code, const char *reason)
{
    if (code < 300 || code > 699)
        return ZEL_FALSE;
    if (reason == NULL)
        reason = ZelStunErrorCodeGetDefaultReason(code);
    size_t reasonLength = strlen(reason);
    if (reasonLength > 763)  // RFC 5389 section 15.6: fewer than 128 characters, at most 763 bytes
        return ZEL_FALSE;
    ZelUint8 value[4 + 763];
    value[0] = value[1] = 0;
    value[2] = (ZelUint8)(code / 100);
    value[3] = (ZelUint8)(code % 100);
    memcpy(value + 4, reason, reasonLength);
    return ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_ERROR_CODE, value, (ZelUint32)(4 + reasonLength));
}

ZelBool ZelStunMessageAddUnknownAttributes(ZelStunMessage *message, const ZelUint16 *types, ZelUint32 count)
{
    if (count > 0x7FFF)
        return ZEL_FALSE;
    ZelUint8 value[2 * 64] = {0};
    ZelUint8 *bytes = count <= 64 ? value : (ZelUint8 *)ZelAllocatorAllocate(message->allocator, 2 * count);
    if (bytes == NULL)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < count; i++)
        Write16(bytes + 2 * i, types[i]);
    ZelBool ok = ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_UNKNOWN_ATTRIBUTES, bytes, 2 * count);
    if (bytes != value)
        ZelAllocatorDeallocate(message->allocator, bytes, 2 * count);
    return ok;
}

ZelBool ZelStunMessageAddMessageIntegrity(ZelStunMessage *message, const void *key, ZelUint32 keyLength)
{
    ZelUint32 prefix = message->length;
    ZelUint8 hmac[kIntegrityLength];
    if (!ComputeIntegrity(message->data, prefix, prefix + 4 + kIntegrityLength - ZEL_STUN_HEADER_LENGTH, key,
                          keyLength, hmac))
        return ZEL_FALSE;
    return ZelStunMessageAddAttribute(message, ZEL_STUN_ATTR_MESSAGE_INTEGRITY, hmac, kIntegrityLength);
}

ZelBool ZelStunMessageFindAttribute(const ZelStunMessage *message, ZelUint16 type, const ZelUint8 **value,
                                    ZelUint32 *length)
{
    ZelUint32 offset, valueLength;
    if (!Find(message, type, &offset, &valueLength))
        return ZEL_FALSE;
    *value = message->data + offset + 4;
    *length = valueLength;
    return ZEL_TRUE;
}

ZelBool ZelStunMessageGetUsername(const ZelStunMessage *message, const char **username, ZelUint32 *length)
{
    const ZelUint8 *value;
    if (!ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_USERNAME, &value, length))
        return ZEL_FALSE;
    *username = (const char *)value;
    return ZEL_TRUE;
}

ZelBool ZelStunMessageGetPriority(const ZelStunMessage *message, ZelUint32 *priority)
{
    const ZelUint8 *value;
    ZelUint32 length;
    if (!ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_PRIORITY, &value, &length) || length != 4)
        return ZEL_FALSE;
    *priority = Read32(value);
    return ZEL_TRUE;
}

ZelBool ZelStunMessageHasUseCandidate(const ZelStunMessage *message)
{
    const ZelUint8 *value;
    ZelUint32 length;
    return ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_USE_CANDIDATE, &value, &length);
}

static ZelBool ZelStunMessageGetUint64_(const ZelStunMessage *message, ZelUint16 type, ZelUint64 *out)
{
    const ZelUint8 *value;
    ZelUint32 length;
    if (!ZelStunMessageFindAttribute(message, type, &value, &length) || length != 8)
        return ZEL_FALSE;
    *out = (ZelUint64)Read32(value) << 32 | Read32(value + 4);
    return ZEL_TRUE;
}

ZelBool ZelStunMessageGetIceControlling(const ZelStunMessage *message, ZelUint64 *tieBreaker)
{
    return ZelStunMessageGetUint64_(message, ZEL_STUN_ATTR_ICE_CONTROLLING, tieBreaker);
}

ZelBool ZelStunMessageGetIceControlled(const ZelStunMessage *message, ZelUint64 *tieBreaker)
{
    return ZelStunMessageGetUint64_(message, ZEL_STUN_ATTR_ICE_CONTROLLED, tieBreaker);
}

ZelBool ZelStunMessageGetXorMappedAddress(const ZelStunMessage *message, ZelSocketAddress *address)
{
    const ZelUint8 *value;
    ZelUint32 length;
    if (!ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_XOR_MAPPED_ADDRESS, &value, &length))
        return ZEL_FALSE;
    return ReadAddress(value, length, message->data + 4, address) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelStunMessageGetMappedAddress(const ZelStunMessage *message, ZelSocketAddress *address)
{
    const ZelUint8 *value;
    ZelUint32 length;
    if (!ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_MAPPED_ADDRESS, &value, &length))
        return ZEL_FALSE;
    return ReadAddress(value, length, NULL, address) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelStunMessageGetErrorCode(const ZelStunMessage *message, ZelUint32 *code, const char **reason,
                                   ZelUint32 *reasonLength)
{
    const ZelUint8 *value;
    ZelUint32 length;
    if (!ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_ERROR_CODE, &value, &length) || length < 4)
        return ZEL_FALSE;
    *code = (value[2] & 7u) * 100u + value[3];
    if (reason != NULL)
        *reason = (const char *)value + 4;
    if (reasonLength != NULL)
        *reasonLength = length - 4;
    return ZEL_TRUE;
}

ZelBool ZelStunMessageGetUnknownAttributes(const ZelStunMessage *message, ZelUint16 *types, ZelUint32 max,
                                           ZelUint32 *count)
{
    const ZelUint8 *value;
    ZelUint32 length;
    if (!ZelStunMessageFindAttribute(message, ZEL_STUN_ATTR_UNKNOWN_ATTRIBUTES, &value, &length))
        return ZEL_FALSE;
    *count = length / 2;
    for (ZelUint32 i = 0; i < *count && i < max; i++)
        types[i] = Read16(value + 2 * i);
    return ZEL_TRUE;
}

ZelBool ZelStunMessageCheckMessageIntegrity(const ZelStunMessage *message, const void *key, ZelUint32 keyLength)
{
    ZelUint32 offset, length;
    if (!Find(message, ZEL_STUN_ATTR_MESSAGE_INTEGRITY, &offset, &length) || length != kIntegrityLength)
        return ZEL_FALSE;
    ZelUint32 end = offset + 4 + kIntegrityLength;
    if (end != message->length)
    {
        // Only FINGERPRINT may follow (RFC 5389 section 15.4).
        if (end + 8 != message->length || Read16(message->data + end) != ZEL_STUN_ATTR_FINGERPRINT)
            return ZEL_FALSE;
    }
    ZelUint8 hmac[kIntegrityLength];
    if (!ComputeIntegrity(message->data, offset, end - ZEL_STUN_HEADER_LENGTH, key, keyLength, hmac))
        return ZEL_FALSE;
    return CRYPTO_memcmp(hmac, message->data + offset + 4, kIntegrityLength) == 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelStunMessageCheckFingerprint(const ZelStunMessage *message)
{
    ZelUint32 offset, length;
    if (!Find(message, ZEL_STUN_ATTR_FINGERPRINT, &offset, &length) || length != 4 || offset + 8 != message->length)
        return ZEL_FALSE;
    const ZelUint8 *at = message->data + offset;
    return Read32(at + 4) == ComputeFingerprint(message->data, offset, message->length - ZEL_STUN_HEADER_LENGTH)
               ? ZEL_TRUE
               : ZEL_FALSE;
}
