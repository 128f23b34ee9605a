// ZelStackConfig: the settings that make one transaction machinery serve
// stream transports, which deliver every byte or fail, and datagram
// transports, which lose packets: time-outs, the retransmission schedule,
// answer retention, batching and the packet size limit. A plain value that
// callers copy and change; durations are nanoseconds of the monotonic clock.
#ifndef ZEL_STACK_CONFIG_H
#define ZEL_STACK_CONFIG_H

#include "ZelTypes.h"

typedef struct ZelStackConfig
{
    ZelTime retransmitWindow;       // no retransmission is scheduled later than this after the first send
    ZelTime requestTimeout;         // a client transaction without a response fails after this
    ZelTime slowResponseThreshold;  // a slower round trip is logged as a warning
    ZelTime initialRtt;             // round-trip estimate before the first measurement
    ZelTime minRetransmitTimeout;
    ZelTime maxRetransmitTimeout;
    ZelInt32 maxRetransmissions;    // sends = this + 1; 0 also means responses are not acknowledged
    ZelTime applicationTimeout;     // how long the application may take to answer a request
    ZelTime responseRetention;      // how long a response is kept to answer duplicates; 0 = not kept
    ZelUint8 compact;               // the envelope writers' compact flag
    ZelTime sendDelay;              // how long a queued message waits for others; 0 = sent at once
    ZelUint32 maxPacketSize;        // bytes, envelope included; 0xFFFFFFFF = unlimited
    ZelUint32 maxMessagesPerPacket; // a queued packet leaves once it holds this many messages
} ZelStackConfig;

#define ZEL_STACK_CONFIG_UNLIMITED_PACKET_SIZE 0xFFFFFFFFu

// The defaults for stream transports; returns config.
ZelStackConfig *ZelStackConfigConstructReliable(ZelStackConfig *config);
// The defaults for datagram transports; returns config.
ZelStackConfig *ZelStackConfigConstructUnreliable(ZelStackConfig *config);

#endif  // ZEL_STACK_CONFIG_H
