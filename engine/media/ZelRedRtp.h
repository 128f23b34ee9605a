// ZelRedRtp: the redundant audio payload of RFC 2198. The RED encoder adds
// each new frame as a block and encodes the last few blocks into each packet
// (the last one as the primary encoding); the decoder parses a received
// payload back into blocks, copying their bytes so the packet can go at once.
//
// Used by one thread at a time; no lock.
#ifndef ZEL_RED_RTP_H
#define ZEL_RED_RTP_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelTypes.h"

#define ZEL_RED_RTP_MAX_BLOCK 1024u

typedef struct ZelRedRtpBlock
{
    ZelUint8 payloadType;  // 7 bits
    ZelUint16 timestampOffset;
    ZelDataBuffer data;  // at most 1024 bytes
    ZelAllocator *allocator;
} ZelRedRtpBlock;

typedef struct ZelRedRtp
{
    ZelAllocator *allocator;
    ZelRedRtpBlock *blocks;  // oldest first; the last is the primary one
    ZelUint32 count;
    ZelUint32 capacity;
    ZelDataBuffer output;  // kept and reused by later encodings
} ZelRedRtp;

ZelRedRtp *ZelRedRtpConstruct(ZelRedRtp *red, ZelAllocator *allocator);
void ZelRedRtpDestruct(ZelRedRtp *red);
void ZelRedRtpClearBlocks(ZelRedRtp *red);
// Copies the allocator and the blocks (sharing their bytes); the output stays.
// False on allocation failure (red unchanged).
ZelBool ZelRedRtpAssign(ZelRedRtp *red, const ZelRedRtp *source);
// Null (with a WARNING) when data is longer than 1024 bytes.
ZelRedRtpBlock *ZelRedRtpBlockConstruct(ZelRedRtpBlock *block, ZelUint8 payloadType, ZelUint16 timestampOffset,
                                        const ZelDataBuffer *data, ZelAllocator *allocator);
void ZelRedRtpBlockDestruct(ZelRedRtpBlock *block);
// False when the block cannot be built or appended.
ZelBool ZelRedRtpAddBlock(ZelRedRtp *red, ZelUint8 payloadType, ZelUint16 timestampOffset,
                          const ZelDataBuffer *data);
// The encoding of the last n blocks (n capped at the count), valid until the
// next encoding; null for no block, an oversized block or allocation failure.
// Redundant blocks that RFC 2198 cannot carry (1024 bytes, or an offset
// beyond 14 bits) are left out; the primary block is always written.
ZelDataBuffer *ZelRedRtpEncodeToBuf(ZelRedRtp *red, ZelUint32 n);
// Appends the payload's blocks; true when it is well formed. Blocks appended
// before a failure stay.
ZelBool ZelRedRtpDecodeFromBuf(ZelRedRtp *red, const ZelDataBuffer *payload);

#endif  // ZEL_RED_RTP_H
