// The packet envelope: every datagram and framed stream packet of a protocol
// stack is one <packet> document naming the sending and receiving endpoints
// and carrying requests, responses and acknowledgements in order. Request and
// response bodies are kept as raw XML and written back verbatim. The records
// and their schema come from ZelPacketSchema.h (generated).
#ifndef ZEL_PACKET_H
#define ZEL_PACKET_H

#include "ZelPacketSchema.h"

// The envelope version this engine writes.
#define ZEL_PACKET_CURRENT_VERSION 2

// 2.
ZelInt32 ZelPacketGetCurrentVersion(void);
// True when the packet's version is the current one.
ZelBool ZelPacketIsCurrentVersion(const ZelPacket *packet);
// The packet's messages in order; ZEL_FALSE when one could not be written.
ZelBool ZelContentListSerialize(const ZelPacket *packet, ZelBool compact, ZelString *output);

#endif  // ZEL_PACKET_H
