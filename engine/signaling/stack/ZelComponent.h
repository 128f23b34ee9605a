// Transport side of a media connection in the session description:
// ZelEncryption and ZelAuthentication (the SRTP suites of a component),
// ZelComponent (one RTP or RTCP flow with its transport addresses),
// ZelMasterKey (one SRTP master key) and ZelSrtp (a connection's keys).
//
// Ownership: a component owns its two suite records (allocated from its
// allocator) and its address list; copies take the source's allocator. Key
// material is secret: nothing here logs it. No lock: one thread at a time.
#ifndef ZEL_COMPONENT_H
#define ZEL_COMPONENT_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTransportAddress.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// Suites ------------------------------------------------------------------------

typedef struct ZelEncryption
{
    ZelString method;     // "AES"
    ZelString mode;       // "CM"; valid when modePresent
    ZelUint8 modePresent;
    ZelUint32 keyLength;  // bits; 0 when not given
    ZelAllocator *allocator;
} ZelEncryption;

typedef struct ZelAuthentication
{
    ZelString method;     // "SHA-1"
    ZelString mode;       // "HMAC"; meaningful when modePresent
    ZelUint32 keyLength;  // bits; 0 when not given
    ZelUint32 tagLength;  // bits; 0 when not given
    ZelUint8 modePresent;
    ZelAllocator *allocator;
} ZelAuthentication;

// Method from text, mode empty and absent, lengths 0; null when a string
// cannot be made (nothing left allocated).
ZelEncryption *ZelEncryptionConstructCStr(ZelEncryption *e, const char *method, ZelAllocator *allocator);
ZelEncryption *ZelEncryptionConstruct(ZelEncryption *e, const ZelString *method, ZelAllocator *allocator);
ZelEncryption *ZelEncryptionConstructCopy(ZelEncryption *e, const ZelEncryption *source);
// e becomes a copy of source; null (e unchanged) on failure.
ZelEncryption *ZelEncryptionAssign(ZelEncryption *e, const ZelEncryption *source);
void ZelEncryptionDestruct(ZelEncryption *e);
// Replace the method; false on failure.
ZelBool ZelEncryptionSetMethod(ZelEncryption *e, const ZelString *method);
ZelBool ZelEncryptionSetMethodCStr(ZelEncryption *e, const char *method);
// Replace the mode and mark it present; false (flag unchanged) on failure.
ZelBool ZelEncryptionSetMode(ZelEncryption *e, const ZelString *mode);
ZelBool ZelEncryptionSetModeCStr(ZelEncryption *e, const char *mode);
ZelBool ZelEncryptionSetKeyLength(ZelEncryption *e, ZelUint32 bits);
const ZelString *ZelEncryptionGetMethod(const ZelEncryption *e);
const char *ZelEncryptionGetMethodCStr(const ZelEncryption *e);
// The mode, or null when it is absent.
const ZelString *ZelEncryptionGetMode(const ZelEncryption *e);
const char *ZelEncryptionGetModeCStr(const ZelEncryption *e);
ZelUint32 ZelEncryptionGetKeyLength(const ZelEncryption *e);

ZelAuthentication *ZelAuthenticationConstructCStr(ZelAuthentication *a, const char *method, ZelAllocator *allocator);
ZelAuthentication *ZelAuthenticationConstruct(ZelAuthentication *a, const ZelString *method, ZelAllocator *allocator);
ZelAuthentication *ZelAuthenticationConstructCopy(ZelAuthentication *a, const ZelAuthentication *source);
ZelAuthentication *ZelAuthenticationAssign(ZelAuthentication *a, const ZelAuthentication *source);
// Releases the strings, clears the flag and zeroes the lengths.
void ZelAuthenticationDestruct(ZelAuthentication *a);
ZelBool ZelAuthenticationSetMethod(ZelAuthentication *a, const ZelString *method);
ZelBool ZelAuthenticationSetMethodCStr(ZelAuthentication *a, const char *method);
ZelBool ZelAuthenticationSetMode(ZelAuthentication *a, const ZelString *mode);
ZelBool ZelAuthenticationSetModeCStr(ZelAuthentication *a, const char *mode);
ZelBool ZelAuthenticationSetKeyLength(ZelAuthentication *a, ZelUint32 bits);
ZelBool ZelAuthenticationSetTagLength(ZelAuthentication *a, ZelUint32 bits);
const ZelString *ZelAuthenticationGetMethod(const ZelAuthentication *a);
const char *ZelAuthenticationGetMethodCStr(const ZelAuthentication *a);
// The mode whether or not it is marked present.
const ZelString *ZelAuthenticationGetMode(const ZelAuthentication *a);
const char *ZelAuthenticationGetModeCStr(const ZelAuthentication *a);
ZelUint32 ZelAuthenticationGetKeyLength(const ZelAuthentication *a);
ZelUint32 ZelAuthenticationGetTagLength(const ZelAuthentication *a);

// Component ---------------------------------------------------------------------

typedef enum ZelComponentType
{
    ZEL_COMPONENT_TYPE_RTP = 0,
    ZEL_COMPONENT_TYPE_RTCP = 1
} ZelComponentType;

typedef struct ZelComponent
{
    ZelUint32 type;                     // ZelComponentType
    ZelAuthentication *authentication;  // owned; null when none
    ZelEncryption *encryption;          // owned; null when none
    ZelVector_ZelTransportAddress addresses;
    ZelAllocator *allocator;
} ZelComponent;

ZEL_VECTOR_DECLARE(ZelComponent)
ZEL_VECTOR_DECLARE_EQUAL(ZelComponent)

// No suites; a copy of addresses (or an empty list). Null when the copy fails.
ZelComponent *ZelComponentConstruct(ZelComponent *c, ZelUint32 type, const ZelVector_ZelTransportAddress *addresses,
                                    ZelAllocator *allocator);
void ZelComponentDestruct(ZelComponent *c);
// Deep copy with the source's allocator; null (nothing left) on failure.
ZelComponent *ZelComponentConstructCopy(ZelComponent *c, const ZelComponent *source);
// c becomes a deep copy of source; null (c unchanged) on failure.
ZelComponent *ZelComponentAssign(ZelComponent *c, const ZelComponent *source);
// Same type and equal address lists; address lists are equal only when both
// are empty (addresses are not comparable), and the suites are not compared.
ZelBool ZelComponentEqual(const ZelComponent *a, const ZelComponent *b);
ZelBool ZelComponentSetAddressList(ZelComponent *c, const ZelVector_ZelTransportAddress *addresses);
ZelBool ZelComponentAddAddress(ZelComponent *c, const ZelTransportAddress *address);
// Creates or updates the encryption record: the method always, the mode when
// given (marked present only when stored), the key length. True when the
// method was stored; false without a record when none could be made.
ZelBool ZelComponentSetEncryptionCStr(ZelComponent *c, const char *method, const char *mode, ZelUint32 keyLength);
ZelBool ZelComponentSetEncryption(ZelComponent *c, const ZelString *method, const ZelString *mode,
                                  ZelUint32 keyLength);
// The same for authentication; the lengths are set before the mode.
ZelBool ZelComponentSetAuthenticationCStr(ZelComponent *c, const char *method, const char *mode,
                                          ZelUint32 keyLength, ZelUint32 tagLength);
ZelBool ZelComponentSetAuthentication(ZelComponent *c, const ZelString *method, const ZelString *mode,
                                      ZelUint32 keyLength, ZelUint32 tagLength);

// Master key and SRTP description ----------------------------------------------------

typedef struct ZelMasterKey
{
    ZelString salt;        // raw bytes
    ZelUint32 saltLength;  // recorded at construction or copy
    ZelString key;         // raw bytes
    ZelUint32 keyLength;   // recorded at construction or copy
    ZelUint32 keyDerivationRate;
    ZelUint8 mkiPresent;
    ZelString mki;         // text; valid when mkiPresent
    ZelUint32 mkiLength;   // bytes; valid when mkiPresent
    ZelUint32 replayWindowSize;
    ZelUint32 lifeTime;
    ZelAllocator *allocator;
} ZelMasterKey;

ZEL_VECTOR_DECLARE(ZelMasterKey)
ZEL_VECTOR_DECLARE_EQUAL(ZelMasterKey)

// Salt and key bytes with their lengths; no MKI, numbers 0. Null when a copy fails.
ZelMasterKey *ZelMasterKeyConstruct(ZelMasterKey *k, const void *salt, ZelUint32 saltLength, const void *key,
                                    ZelUint32 keyLength, ZelAllocator *allocator);
ZelMasterKey *ZelMasterKeyConstructCopy(ZelMasterKey *k, const ZelMasterKey *source);
// k becomes a copy of source; null (k unchanged) on failure.
ZelMasterKey *ZelMasterKeyAssign(ZelMasterKey *k, const ZelMasterKey *source);
// Releases the strings and zeroes lengths, flag, derivation rate and lifetime.
void ZelMasterKeyDestruct(ZelMasterKey *k);
// Same salt and key bytes; nothing else is compared.
ZelBool ZelMasterKeyEqual(const ZelMasterKey *a, const ZelMasterKey *b);
// Replace the bytes; the recorded length stays. False on failure.
ZelBool ZelMasterKeySetSalt(ZelMasterKey *k, const void *bytes, ZelUint32 length);
ZelBool ZelMasterKeySetKey(ZelMasterKey *k, const void *bytes, ZelUint32 length);
// Stores the length and marks the MKI present, then stores the text; false
// when the text cannot be stored (the MKI stays marked present).
ZelBool ZelMasterKeySetMki(ZelMasterKey *k, const char *mki, ZelUint32 mkiLength);

typedef struct ZelSrtp
{
    ZelVector_ZelMasterKey keys;  // the first is the one in use
    ZelAllocator *allocator;
} ZelSrtp;

ZelSrtp *ZelSrtpConstruct(ZelSrtp *s, ZelAllocator *allocator);
ZelSrtp *ZelSrtpConstructCopy(ZelSrtp *s, const ZelSrtp *source);
ZelSrtp *ZelSrtpAssign(ZelSrtp *s, const ZelSrtp *source);
void ZelSrtpDestruct(ZelSrtp *s);
// Appends a copy; false on failure.
ZelBool ZelSrtpAddMasterKey(ZelSrtp *s, const ZelMasterKey *key);

#include "ZelComponentInline.h"

#endif  // ZEL_COMPONENT_H
