// ULP FEC packets (RFC 5109, level 0 only) and the retransmission payload
// (RFC 4588).
//
// A FEC packet is the XOR of up to 48 consecutive media packets of one
// stream, with a mask saying which. The sender builds them from the packets
// it sends; the FEC receiver parses them and takes received packets back out
// until a single missing one is left, which it rebuilds. Shared references
// (ZelUlpFecPacketPtr) let the sender's lists and the receiver's slots hold
// one FEC packet at once.
//
// The XOR kernel under all of this has a plain byte loop as the reference
// form and an SSE2 form beside it in one dispatch, chosen at the media
// module's start by the processor's features.
//
// Threads: FEC packets, their references and RTX payloads have no lock and
// are used by one thread at a time. The XOR dispatch is filled once at
// start-up; the kernels are pure.
#ifndef ZEL_ULP_FEC_RTP_H
#define ZEL_ULP_FEC_RTP_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelRtp.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// FEC header (10 bytes) plus the level-0 header with the short or long mask.
#define ZEL_ULP_FEC_HEADER_LENGTH 10u
#define ZEL_ULP_FEC_SHORT_HEADER_LENGTH 14u
#define ZEL_ULP_FEC_LONG_HEADER_LENGTH 18u
// Offsets a FEC packet can protect from its SN base.
#define ZEL_ULP_FEC_MAX_PROTECTED 48u
// The 48 mask bits: offset i is bit 47 - i.
#define ZEL_ULP_FEC_MASK_BITS 0x0000FFFFFFFFFFFFull

typedef struct ZelUlpFecPacket
{
    ZelUint16 snBase;
    ZelUint64 mask;
    ZelUint8 pRecovery;
    ZelUint8 xRecovery;
    ZelUint8 ccRecovery;  // 4 bits
    ZelUint8 mRecovery;
    ZelUint8 ptRecovery;  // 7 bits
    ZelUint32 tsRecovery;
    ZelUint16 lengthRecovery;
    ZelDataBuffer payload;  // level-0 payload; may share a received block until first written
    ZelAllocator *allocator;
} ZelUlpFecPacket;

// Empty packet: mask 0, recovery fields 0, empty payload. Cannot fail.
ZelUlpFecPacket *ZelUlpFecPacketConstruct(ZelUlpFecPacket *packet, ZelAllocator *allocator);
// Releases the payload.
void ZelUlpFecPacketDestruct(ZelUlpFecPacket *packet);
// Parses a received FEC payload (the bytes after the RTP header); the level-0
// payload becomes a view on payload's block. Null for a malformed payload
// (nothing is then held). The allocator of the packet is payload's block's,
// or the default one for an empty view.
ZelUlpFecPacket *ZelUlpFecPacketConstructFromPayload(ZelUlpFecPacket *packet, const ZelDataBuffer *payload);
// Writes the wire form into out (its earlier bytes are dropped); false when
// the payload is longer than 0xFFFF bytes or out cannot grow.
ZelBool ZelUlpFecPacketWrite(const ZelUlpFecPacket *packet, ZelDataBuffer *out, ZelAllocator *allocator);
// Wire length: payload + 14, or + 18 when an offset of 16..47 is protected.
ZelUint32 ZelUlpFecPacketGetLength(const ZelUlpFecPacket *packet);
// True when sequenceNumber's bit is set.
ZelBool ZelUlpFecPacketProtects(const ZelUlpFecPacket *packet, ZelUint16 sequenceNumber);
// True when exactly one bit is set: the one missing packet can be rebuilt.
ZelBool ZelUlpFecPacketIsRecoverable(const ZelUlpFecPacket *packet);
// Lowest and highest protected sequence numbers; SN base for an empty mask.
ZelUint16 ZelUlpFecPacketGetFirstSeq(const ZelUlpFecPacket *packet);
ZelUint16 ZelUlpFecPacketGetLastSeq(const ZelUlpFecPacket *packet);
// True when sequenceNumber can join the mask without any protected packet
// falling out of the 48 offsets.
ZelBool ZelUlpFecPacketCanAdd(const ZelUlpFecPacket *packet, ZelUint16 sequenceNumber);
// XORs a media packet in (encoder side): the packet as sent, that is the
// header, the payload and the header's paddingData. False when it cannot be
// added or the payload cannot grow, and then nothing changes.
ZelBool ZelUlpFecPacketAddMediaPacket(ZelUlpFecPacket *packet, const ZelRtpHeader *header,
                                      const ZelDataBuffer *payload);
// Takes a protected media packet back out (decoder side); true when it was
// protected and is now taken out; false (nothing changed) otherwise or when a
// shared payload cannot be made private.
ZelBool ZelUlpFecPacketSubtractMediaPacket(ZelUlpFecPacket *packet, const ZelRtpHeader *header,
                                           const ZelDataBuffer *payload);
// Replaces a protected packet's header with a new one of the same sequence
// number and length; false (nothing changed) otherwise.
ZelBool ZelUlpFecPacketReplaceMediaHeader(ZelUlpFecPacket *packet, const ZelRtpHeader *oldHeader,
                                          const ZelRtpHeader *newHeader);
// Rebuilds the one protected packet: header (constructed here with the
// packet's allocator, SSRC = mediaSsrc) and a view of its payload on the FEC
// payload, its padding (P set) as the header's paddingData, as a parse of
// the packet gives them. False when not exactly one bit is set or the
// recovery data is short; header is then left destructed and payload
// unchanged.
ZelBool ZelUlpFecPacketRecover(const ZelUlpFecPacket *packet, ZelUint32 mediaSsrc, ZelRtpHeader *header,
                               ZelDataBuffer *payload);

// A shared reference to a FEC packet. The count block holds the strong and
// weak counts (all strong references together hold one weak one), the
// packet, its destroy function and the allocator of the block; the packet is
// destroyed when the last strong reference goes, the block when the last
// weak one does. An empty reference has a null block.
typedef void (*ZelUlpFecPacketDestroyFunc)(ZelUlpFecPacket *packet, ZelAllocator *allocator);

typedef struct ZelUlpFecPacketPtrCount
{
    ZelInt32 strong;
    ZelInt32 weak;
    ZelUlpFecPacket *packet;
    ZelUlpFecPacketDestroyFunc destroy;
    ZelAllocator *allocator;
} ZelUlpFecPacketPtrCount;

typedef struct ZelUlpFecPacketPtr
{
    ZelUlpFecPacketPtrCount *count;
} ZelUlpFecPacketPtr;

// An empty reference.
ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstructDefault(ZelUlpFecPacketPtr *ptr);
// The first reference to packet, which it then owns. Null when the count
// block cannot be allocated; the packet is then still the caller's.
ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstruct(ZelUlpFecPacketPtr *ptr, ZelUlpFecPacket *packet,
                                                ZelUlpFecPacketDestroyFunc destroy, ZelAllocator *allocator);
// A heap packet built empty with allocator and its first reference; null on
// allocation failure (nothing is then held).
ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstructNew(ZelUlpFecPacketPtr *ptr, ZelAllocator *allocator);
ZelUlpFecPacketPtr *ZelUlpFecPacketPtrConstructCopy(ZelUlpFecPacketPtr *ptr, const ZelUlpFecPacketPtr *source);
ZelUlpFecPacketPtr *ZelUlpFecPacketPtrAssign(ZelUlpFecPacketPtr *ptr, const ZelUlpFecPacketPtr *source);
// Drops this reference; the reference is left empty.
void ZelUlpFecPacketPtrDestruct(ZelUlpFecPacketPtr *ptr);
// The packet, or null for an empty reference.
static inline ZelUlpFecPacket *ZelUlpFecPacketPtrGet(const ZelUlpFecPacketPtr *ptr)
{
    return ptr->count != NULL ? ptr->count->packet : NULL;
}
// Destroy function for packets from ZelAllocatorAllocate(sizeof(ZelUlpFecPacket)).
void ZelUlpFecPacketDestroy(ZelUlpFecPacket *packet, ZelAllocator *allocator);

ZEL_VECTOR_DECLARE(ZelUlpFecPacketPtr)
ZEL_VECTOR_DECLARE_EQUAL(ZelUlpFecPacketPtr)
ZEL_VECTOR_DECLARE_SEARCH(ZelUlpFecPacketPtr)

// The FEC sender is the reference to the FEC packet under construction; the
// client's sender knows it and its set-up by these names.
typedef ZelUlpFecPacketPtr ZelUlpFecSender;
static inline ZelUlpFecSender *ZelUlpFecSenderConstruct(ZelUlpFecSender *sender)
{
    return ZelUlpFecPacketPtrConstructDefault(sender);
}
static inline void ZelUlpFecSenderDestruct(ZelUlpFecSender *sender)
{
    ZelUlpFecPacketPtrDestruct(sender);
}

// Encoder step: adds a media packet to the FEC packet under construction
// (*current), first completing it when it cannot take this sequence number and
// starting a new one when none is open. The reference is also appended to
// perPacket when given; close completes it afterwards. Completed references
// go to completed. False when an allocation or the add fails.
ZelBool ZelUlpFecSenderAddMediaPacket(ZelUlpFecPacketPtr *current, const ZelRtpHeader *header,
                                      const ZelDataBuffer *payload, ZelBool close,
                                      ZelVector_ZelUlpFecPacketPtr *perPacket,
                                      ZelVector_ZelUlpFecPacketPtr *completed);

// The retransmission payload of RFC 4588 section 4: the original sequence
// number, then the original payload.
typedef struct ZelRtxPacket
{
    ZelUint16 sequenceNumber;
    ZelDataBuffer payload;
} ZelRtxPacket;

// Parses; the payload becomes a view on payload's block. Null for fewer than
// 2 bytes (nothing is then held).
ZelRtxPacket *ZelRtxPacketConstructFromPayload(ZelRtxPacket *rtx, const ZelDataBuffer *payload);
// A payload of its own: the sequence number and a view of payload.
ZelRtxPacket *ZelRtxPacketConstruct(ZelRtxPacket *rtx, ZelUint16 sequenceNumber, const ZelDataBuffer *payload);
void ZelRtxPacketDestruct(ZelRtxPacket *rtx);
// Writes 2 + payload bytes into out (its earlier bytes are dropped); false
// when out cannot grow.
ZelBool ZelRtxPacketWrite(const ZelRtxPacket *rtx, ZelDataBuffer *out, ZelAllocator *allocator);
// The names the client's receiver and retransmission know these by.
static inline ZelRtxPacket *ZelRtxPayloadParse(ZelRtxPacket *rtx, const ZelDataBuffer *payload)
{
    return ZelRtxPacketConstructFromPayload(rtx, payload);
}
static inline ZelBool ZelRtxPayloadEncode(const ZelRtxPacket *rtx, ZelDataBuffer *out, ZelAllocator *allocator)
{
    return ZelRtxPacketWrite(rtx, out, allocator);
}

// Feature bits for ZelMemXorInitialize; 0 keeps the plain form.
#define ZEL_MEM_XOR_FEATURE_SSE2 0x1u
#define ZEL_MEM_XOR_FEATURE_AVX2 0x2u
#define ZEL_MEM_XOR_FEATURE_AVX512 0x4u
#define ZEL_MEM_XOR_ALL_FEATURES 0xFFFFFFFFu

// destination[i] ^= source[i] for i < length; the ranges must not overlap.
typedef void (*ZelMemXorFunc)(void *destination, const void *source, ZelUint32 length);

void ZelMemXorPlain(void *destination, const void *source, ZelUint32 length);
// 64 bytes at a time on the 16-byte aligned part of the destination (then 16
// at a time), the unaligned first and last bytes as one 16-byte vector each;
// up to 64 bytes as two or four overlapping vectors, under 16 bytes as two
// overlapping words. Only callable on processors with SSE2.
void ZelMemXorSse2(void *destination, const void *source, ZelUint32 length);
// 32 bytes at a time, unaligned (a run of 512 bytes or more aligns the
// destination first). Only callable on processors with AVX2.
void ZelMemXorAvx2(void *destination, const void *source, ZelUint32 length);
// 64 bytes at a time, the head of a run of 1024 bytes or more as one
// byte-masked operation. Only callable on processors with AVX-512F and
// AVX-512BW.
void ZelMemXorAvx512(void *destination, const void *source, ZelUint32 length);

// Fills the dispatch: the plain form, then SSE2, AVX2 and AVX-512, each when
// featureMask allows it and the processor has it (the widest allowed wins).
// Before any call the plain form is used.
void ZelMemXorInitialize(ZelUint32 featureMask);
// The form ZelMemXor calls now.
ZelMemXorFunc ZelMemXorGetFunction(void);
// Through the dispatch.
void ZelMemXor(void *destination, const void *source, ZelUint32 length);

#endif  // ZEL_ULP_FEC_RTP_H
