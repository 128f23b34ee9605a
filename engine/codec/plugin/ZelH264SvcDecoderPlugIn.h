// The H.264 SVC decoder plug-in: the operation table the media engine drives
// for each received video source registered under "H264-SVC" (and "H264",
// decoded as one layer). Each instance is one allocation holding the
// ZelSvcDecoder and the packet tracker that asks for lost packets; the
// tracker's window is built when the first packet it follows arrives, as
// many sources (plain H.264 ones among them) never send one.
#ifndef ZEL_H264_SVC_DECODER_PLUG_IN_H
#define ZEL_H264_SVC_DECODER_PLUG_IN_H

#include "ZelCodecPlugIn.h"
#include "ZelH264SvcPacketTracker.h"
#include "ZelSvcDecoder.h"

#define ZEL_SVC_TRACKER_WINDOW 1024u

typedef struct ZelH264SvcDecoderPlugIn
{
    ZelSvcDecoder decoder;  // first: the instance head leads it
    ZelH264SvcPacketTracker tracker;
    ZelBool trackerBuilt;  // under the decoder's lock
} ZelH264SvcDecoderPlugIn;

const ZelDecoderPlugInOps *ZelH264SvcDecoderPlugInGetOps(void);

// Slot 0: an instance from allocator, or null with nothing left.
ZelCodecInstanceHead *ZelH264SvcDecoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *receiver,
                                                    ZelUint32 plugInData, ZelAllocator *allocator);
// Steps of create on storage the caller owns: the instance, or null.
ZelH264SvcDecoderPlugIn *ZelH264SvcDecoderPlugInConstruct(ZelH264SvcDecoderPlugIn *instance, const ZelSource *source,
                                                          const ZelMedia *media, void *receiver, ZelUint32 plugInData,
                                                          ZelAllocator *allocator);
void ZelH264SvcDecoderPlugInDestruct(ZelH264SvcDecoderPlugIn *instance);
// Returns the instance to the state construction gave it, as a new one for
// the same source and media would be (requests still outstanding are
// withdrawn, as at destruction); no packet may be on its way in meanwhile.
// False, logged, when that fails: then only the storage is left.
ZelBool ZelH264SvcDecoderPlugInReset(ZelH264SvcDecoderPlugIn *instance);
// Slot 1.
void ZelH264SvcDecoderPlugInDestroy(ZelCodecInstanceHead *instance);
// Slot 2: true when the packet was queued or ignored as a retransmission.
ZelBool ZelH264SvcDecoderPlugInDecode(ZelCodecInstanceHead *instance, const ZelRtpHeader *header,
                                      const ZelMediaPayload *payload);
// Slot 6: 1024 for "H264-SVC", 0 for plain "H264" (no NACKs).
ZelUint32 ZelH264SvcDecoderPlugInGetNackWindowCount(ZelCodecInstanceHead *instance);
// Slot 5.
void ZelH264SvcDecoderPlugInNoOp(void);
// A nonzero hint: concealed pictures are held back, not shown.
void ZelH264SvcDecoderSetHint(ZelCodecInstanceHead *decoder, ZelUint32 hint);

#endif  // ZEL_H264_SVC_DECODER_PLUG_IN_H
