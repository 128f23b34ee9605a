// ZelStunMessage: the STUN message codec (RFC 5389): parse with the rules
// that tell STUN from media on a shared socket, build, encode, and the
// attributes ICE builds and reads, MESSAGE-INTEGRITY (HMAC-SHA1) and
// FINGERPRINT (CRC-32).
//
// A message is kept in its wire form: the 20-byte header followed by the
// attributes, each padded to 4 bytes. Parsing copies the packet once and
// validates every attribute; the getters then read the bytes in place, and
// the adders append to them, keeping the header's length field current.
//
// Ownership: the caller provides the storage and destructs the message.
// Threads: one thread at a time per message; the module start (the HMAC
// fetch) happens before any use.
#ifndef ZEL_STUN_MESSAGE_H
#define ZEL_STUN_MESSAGE_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelSocketAddress.h"
#include "ZelTypes.h"

#define ZEL_STUN_MAGIC_COOKIE 0x2112A442u
#define ZEL_STUN_HEADER_LENGTH 20u
#define ZEL_STUN_TRANSACTION_ID_LENGTH 16u  // the cookie and the 96-bit id
#define ZEL_STUN_FINGERPRINT_XOR 0x5354554Eu

// Classes: the message type AND 0x110.
#define ZEL_STUN_CLASS_MASK 0x0110u
#define ZEL_STUN_CLASS_REQUEST 0x0000u
#define ZEL_STUN_CLASS_INDICATION 0x0010u
#define ZEL_STUN_CLASS_SUCCESS_RESPONSE 0x0100u
#define ZEL_STUN_CLASS_ERROR_RESPONSE 0x0110u

#define ZEL_STUN_METHOD_BINDING 0x0001u

// Attribute types.
#define ZEL_STUN_ATTR_MAPPED_ADDRESS 0x0001u
#define ZEL_STUN_ATTR_USERNAME 0x0006u
#define ZEL_STUN_ATTR_MESSAGE_INTEGRITY 0x0008u
#define ZEL_STUN_ATTR_ERROR_CODE 0x0009u
#define ZEL_STUN_ATTR_UNKNOWN_ATTRIBUTES 0x000Au
#define ZEL_STUN_ATTR_XOR_MAPPED_ADDRESS 0x0020u
#define ZEL_STUN_ATTR_PRIORITY 0x0024u
#define ZEL_STUN_ATTR_USE_CANDIDATE 0x0025u
#define ZEL_STUN_ATTR_FINGERPRINT 0x8028u
#define ZEL_STUN_ATTR_ICE_CONTROLLED 0x8029u
#define ZEL_STUN_ATTR_ICE_CONTROLLING 0x802Au

#define ZEL_STUN_ERROR_BAD_REQUEST 400u
#define ZEL_STUN_ERROR_UNAUTHORIZED 401u
#define ZEL_STUN_ERROR_UNKNOWN_ATTRIBUTE 420u
#define ZEL_STUN_ERROR_INTEGRITY_CHECK_FAILURE 431u
#define ZEL_STUN_ERROR_UNKNOWN_USERNAME 436u
#define ZEL_STUN_ERROR_ROLE_CONFLICT 487u
#define ZEL_STUN_ERROR_SERVER_ERROR 500u

typedef struct ZelStunMessage
{
    ZelUint8 *data;     // header and attributes, as on the wire
    ZelUint32 length;   // 20 + the header's length field
    ZelUint32 capacity;
    ZelAllocator *allocator;
} ZelStunMessage;

// The module's crypto step: fetches the HMAC implementation once. The STUN
// module start calls it; integrity fails while it has not run.
ZelBool ZelStunCryptoInitialize(void);
void ZelStunCryptoUninitialize(void);
// The "ZelStun" log category, registered on first use.
ZelInt32 ZelStunGetLogCategory(void);

// A new message of method and class; transactionId is 16 bytes (cookie and
// id) or null for the cookie and 12 random bytes. Null on failure.
ZelStunMessage *ZelStunMessageConstruct(ZelStunMessage *message, ZelUint16 method, ZelUint16 messageClass,
                                        const ZelUint8 *transactionId, ZelAllocator *allocator);
// Parses packet. Null when it is not STUN: under 20 bytes, a first byte of
// 64 or more, a declared length beyond the packet, the cookie missing when
// required, or an indication or response that fails to parse. A request that
// fails to parse gives the error response to send instead (same method and
// transaction id, ERROR-CODE 400 with the fault as reason, or 500) and sets
// *errorResponseBuilt. Bytes after the declared length are ignored.
ZelStunMessage *ZelStunMessageConstructFromBuffer(ZelStunMessage *message, const ZelDataBuffer *packet,
                                                  ZelBool requireMagicCookie, ZelBool *errorResponseBuilt,
                                                  ZelAllocator *allocator);
ZelStunMessage *ZelStunMessageConstructFromBytes(ZelStunMessage *message, const ZelUint8 *bytes, ZelUint32 length,
                                                 ZelBool requireMagicCookie, ZelBool *errorResponseBuilt,
                                                 ZelAllocator *allocator);
void ZelStunMessageDestruct(ZelStunMessage *message);

ZelUint16 ZelStunMessageGetType(const ZelStunMessage *message);
ZelUint16 ZelStunMessageGetClass(const ZelStunMessage *message);
ZelUint16 ZelStunMessageGetMethod(const ZelStunMessage *message);
// "request", "indication", "success response", "error response", else "unknown class".
const char *ZelStunMessageClassGetName(ZelUint16 messageClass);
// The 16 transaction-id bytes inside the message.
const ZelUint8 *ZelStunMessageGetTransactionIdBytes(const ZelStunMessage *message);
// Constructs *id as a 16-byte copy; null when it cannot be allocated.
ZelDataBuffer *ZelStunMessageGetTransactionId(const ZelStunMessage *message, ZelDataBuffer *id);
// The wire form in a new buffer (constructs *out); null on failure.
ZelDataBuffer *ZelStunMessageEncode(const ZelStunMessage *message, ZelDataBuffer *out, ZelAllocator *allocator);
// The four 32-bit words of a 16-byte id as "%08lx" joined by "-" (36 bytes
// with the terminator); "" for an id of another length. Returns text.
char *ZelStunMessagePrintTransactionId(const ZelDataBuffer *transactionId, char *text, ZelUint32 size);

// Adders: false (message unchanged) when memory runs out or the value does
// not fit an attribute.
ZelBool ZelStunMessageAddAttribute(ZelStunMessage *message, ZelUint16 type, const void *value, ZelUint32 length);
ZelBool ZelStunMessageAddUsername(ZelStunMessage *message, const char *username, ZelUint32 length);
ZelBool ZelStunMessageAddPriority(ZelStunMessage *message, ZelUint32 priority);
ZelBool ZelStunMessageAddUseCandidate(ZelStunMessage *message);
ZelBool ZelStunMessageAddIceControlling(ZelStunMessage *message, ZelUint64 tieBreaker);
ZelBool ZelStunMessageAddIceControlled(ZelStunMessage *message, ZelUint64 tieBreaker);
ZelBool ZelStunMessageAddXorMappedAddress(ZelStunMessage *message, const ZelSocketAddress *address);
// reason null gives the code's default phrase.
ZelBool ZelStunMessageAddErrorCode(ZelStunMessage *message, ZelUint32 code, const char *reason);
ZelBool ZelStunMessageAddUnknownAttributes(ZelStunMessage *message, const ZelUint16 *types, ZelUint32 count);
// MESSAGE-INTEGRITY under key (short-term credentials: the password).
ZelBool ZelStunMessageAddMessageIntegrity(ZelStunMessage *message, const void *key, ZelUint32 keyLength);

// Getters: false when the attribute is absent (the first one counts).
ZelBool ZelStunMessageFindAttribute(const ZelStunMessage *message, ZelUint16 type, const ZelUint8 **value,
                                    ZelUint32 *length);
ZelBool ZelStunMessageGetUsername(const ZelStunMessage *message, const char **username, ZelUint32 *length);
ZelBool ZelStunMessageGetPriority(const ZelStunMessage *message, ZelUint32 *priority);
ZelBool ZelStunMessageHasUseCandidate(const ZelStunMessage *message);
ZelBool ZelStunMessageGetIceControlling(const ZelStunMessage *message, ZelUint64 *tieBreaker);
ZelBool ZelStunMessageGetIceControlled(const ZelStunMessage *message, ZelUint64 *tieBreaker);
ZelBool ZelStunMessageGetXorMappedAddress(const ZelStunMessage *message, ZelSocketAddress *address);
ZelBool ZelStunMessageGetMappedAddress(const ZelStunMessage *message, ZelSocketAddress *address);
ZelBool ZelStunMessageGetErrorCode(const ZelStunMessage *message, ZelUint32 *code, const char **reason,
                                   ZelUint32 *reasonLength);
// Up to max types into types; *count gets how many the attribute holds.
ZelBool ZelStunMessageGetUnknownAttributes(const ZelStunMessage *message, ZelUint16 *types, ZelUint32 max,
                                           ZelUint32 *count);
// The default reason phrase of an error code ("" for codes without one).
const char *ZelStunErrorCodeGetDefaultReason(ZelUint32 code);

// True only when the message carries MESSAGE-INTEGRITY, followed by nothing
// or only FINGERPRINT, whose HMAC-SHA1 under key matches.
ZelBool ZelStunMessageCheckMessageIntegrity(const ZelStunMessage *message, const void *key, ZelUint32 keyLength);
// True when the message ends with a FINGERPRINT that matches.
ZelBool ZelStunMessageCheckFingerprint(const ZelStunMessage *message);

#endif  // ZEL_STUN_MESSAGE_H
