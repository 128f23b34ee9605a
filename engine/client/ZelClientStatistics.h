// The receive and send statistics records of the conference media engine:
// what a receiver keeps about one remote source and a sender about one local
// source. Copies are handed out by the sources' accessors
// (ZelRemoteSourceGetReceiverStatistics, ZelLocalSourceGetSenderStatistics);
// a copy belongs to the caller and needs no destruction.
#ifndef ZEL_CLIENT_STATISTICS_H
#define ZEL_CLIENT_STATISTICS_H

#include "ZelTypes.h"

// Counters of one receiver; the rates are filled in when a copy is made.
typedef struct ZelClientReceiverStatistics
{
    ZelUint32 bytesReceived;         // RTP header and payload of packets with a payload
    ZelUint32 payloadBytesReceived;
    ZelUint32 packetsReceived;       // every packet, also one without a payload
    ZelUint32 decoderBytes[3];       // per decoder class 0, 1, 2
    ZelUint32 firsSent;
    ZelUint32 nacksSent;             // every NACK request the connection accepted
    ZelUint32 packetsNacked;         // new NACK requests only
    ZelUint32 nackFeedbackCount;
    ZelUint32 frameRate;             // frames received per second
    // Per second: frames decoded, decoded and not interpolated, delivered
    // (displayed), delivered and not interpolated.
    ZelUint32 frameRates[4];
    ZelUint32 packetRate;
    ZelUint32 bitRate;               // bits received per second
    ZelUint32 width;                 // of the last delivered video frame
    ZelUint32 height;
    ZelUint32 lostPackets;
    ZelUint32 concealedFrames;
    ZelUint32 fecRepairedPackets;
    ZelUint32 lossFraction;          // 0.32 fixed point: a fraction of 2^32
    // The two reordering counters a and b; the statistics window shows a - b.
    ZelUint32 reorderCounters[2];
} ZelClientReceiverStatistics;

// Counters of one sender; the rates are filled in when a copy is made.
typedef struct ZelClientSenderStatistics
{
    ZelUint32 inputFrameRate;        // frames sampled per second
    ZelUint32 sentFrameRate;         // frames encoded and sent per second
    ZelUint32 packetsSent;
    ZelInt32 cumulativePacketsLost;  // of the last receiver report
    ZelUint32 cacheablePacketsSent;
    ZelUint32 payloadBytesSent;
    ZelUint32 bytesTransmitted;
    ZelUint32 bitRate;               // bits per second
    ZelUint32 firsReceived;          // FIRs acted on
    ZelUint32 nacksReceived;
    ZelUint32 packetsNacked;
    ZelUint32 packetsRetransmitted;
    ZelUint32 streamStartPacketsSent;
    ZelTime roundTripTime;           // nanoseconds; infinite before the first report
    ZelUint32 inputWidth;
    ZelUint32 inputHeight;
    ZelUint8 fractionLost;           // of the last receiver report
    ZelUint32 intraFrames;           // I-frames sent
} ZelClientSenderStatistics;

#endif  // ZEL_CLIENT_STATISTICS_H
