// Conversion between the session description model (ZelSessionCapabilities
// and its parts) and the SCEL description that session commands carry.
// Model to SCEL: the ConstructFromGeneric family, used when a session sends
// its capabilities; SCEL to model: the ConstructFromScel family, used when it
// stores the capabilities a peer sent.
//
// Each conversion builds a new object from a given one with the allocator
// passed in, and returns it, or null (false for an address) without logging
// anything: the records carry SRTP keys and ICE passwords. A payload format
// whose type does not fit RTP's seven bits is left out of a written list.
// No state and no lock; any thread, one object at a time.
#ifndef ZEL_SCEL_TRANSLATION_H
#define ZEL_SCEL_TRANSLATION_H

#include "ZelScel.h"
#include "ZelSessionCapabilities.h"
#include "ZelTransportManager.h"

// Model to SCEL ------------------------------------------------------------------

ZelScelCapabilities *ZelScelCapabilitiesConstructFromGeneric(ZelScelCapabilities *out,
                                                             const ZelSessionCapabilities *in, ZelAllocator *allocator);
ZelScelConnection *ZelScelConnectionConstructFromGeneric(ZelScelConnection *out, const ZelConnection *in,
                                                         ZelAllocator *allocator);
ZelScelSource *ZelScelSourceConstructFromGeneric(ZelScelSource *out, const ZelSource *in, ZelAllocator *allocator);
ZelScelComponent *ZelScelComponentConstructFromGeneric(ZelScelComponent *out, const ZelComponent *in,
                                                       ZelAllocator *allocator);
// False for an address whose text or related address exceeds 255
// characters, that has no transport or whose connection mode is unknown.
ZelBool ZelScelTranslateFromTransportAddress(ZelScelAddress *out, const ZelTransportAddress *in,
                                             ZelAllocator *allocator);
ZelScelEncryption *ZelScelEncryptionConstructFromGeneric(ZelScelEncryption *out, const ZelEncryption *in,
                                                         ZelAllocator *allocator);
ZelScelAuthentication *ZelScelAuthenticationConstructFromGeneric(ZelScelAuthentication *out,
                                                                 const ZelAuthentication *in, ZelAllocator *allocator);
ZelScelSrtp *ZelScelSrtpConstructFromGeneric(ZelScelSrtp *out, const ZelSrtp *in, ZelAllocator *allocator);
// Salt and key as base64 text; the MKI copied as text.
ZelScelMasterKey *ZelScelMasterKeyConstructFromGeneric(ZelScelMasterKey *out, const ZelMasterKey *in,
                                                       ZelAllocator *allocator);
// Constructs out from the formats that convert; the others are left out.
void ZelScelMediaListConstructFromGeneric(ZelVector_ZelScelMedia *out, const ZelVector_ZelMedia *in,
                                          ZelAllocator *allocator);
// Null for a payload type of 128 or more.
ZelScelMedia *ZelScelMediaConstructFromGeneric(ZelScelMedia *out, const ZelMedia *in, ZelAllocator *allocator);
ZelScelFeedbackMessage *ZelScelFeedbackMessageConstructFromGeneric(ZelScelFeedbackMessage *out,
                                                                   const ZelFeedbackMessage *in,
                                                                   ZelAllocator *allocator);
ZelScelRtpExtensionHeader *ZelScelRtpExtensionHeaderConstructFromGeneric(ZelScelRtpExtensionHeader *out,
                                                                         const ZelRtpExtensionHeader *in,
                                                                         ZelAllocator *allocator);

// SCEL to model ------------------------------------------------------------------

// Candidate addresses find their transports through manager.
ZelSessionCapabilities *ZelSessionCapabilitiesConstructFromScel(ZelSessionCapabilities *out,
                                                                const ZelScelCapabilities *in,
                                                                ZelTransportManager *manager, ZelAllocator *allocator);
ZelConnection *ZelConnectionConstructFromScel(ZelConnection *out, const ZelScelConnection *in,
                                              ZelTransportManager *manager, ZelAllocator *allocator);
ZelSource *ZelSourceConstructFromScel(ZelSource *out, const ZelScelSource *in, ZelAllocator *allocator);
// Addresses that do not convert are left out of the component.
ZelComponent *ZelComponentConstructFromScel(ZelComponent *out, const ZelScelComponent *in,
                                            ZelTransportManager *manager, ZelAllocator *allocator);
// False (out not constructed) when the address cannot be used.
ZelBool ZelScelTranslateToTransportAddress(ZelTransportAddress *out, const ZelScelAddress *in,
                                           ZelTransportManager *manager, ZelAllocator *allocator);
ZelEncryption *ZelEncryptionConstructFromScel(ZelEncryption *out, const ZelScelEncryption *in,
                                              ZelAllocator *allocator);
ZelAuthentication *ZelAuthenticationConstructFromScel(ZelAuthentication *out, const ZelScelAuthentication *in,
                                                      ZelAllocator *allocator);
ZelSrtp *ZelSrtpConstructFromScel(ZelSrtp *out, const ZelScelSrtp *in, ZelAllocator *allocator);
// Null for a salt or key that is not base64.
ZelMasterKey *ZelMasterKeyConstructFromScel(ZelMasterKey *out, const ZelScelMasterKey *in, ZelAllocator *allocator);
// Appends the converted formats to out; null when one fails (the ones
// appended so far stay for the caller to release).
ZelVector_ZelMedia *ZelMediaListConstructFromScel(const ZelVector_ZelScelMedia *in, ZelVector_ZelMedia *out,
                                                  ZelAllocator *allocator);
ZelMedia *ZelMediaConstructFromScel(ZelMedia *out, const ZelScelMedia *in, ZelAllocator *allocator);
ZelFeedbackMessage *ZelFeedbackMessageConstructFromScel(ZelFeedbackMessage *out, const ZelScelFeedbackMessage *in,
                                                        ZelAllocator *allocator);
ZelRtpExtensionHeader *ZelRtpExtensionHeaderConstructFromScel(ZelRtpExtensionHeader *out,
                                                              const ZelScelRtpExtensionHeader *in,
                                                              ZelAllocator *allocator);

#endif  // ZEL_SCEL_TRANSLATION_H
