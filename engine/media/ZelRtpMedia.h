// The RTP media module's start-up: the log categories of the media payload,
// media connection, bandwidth adjustment, RED, energy ranker and FEC code,
// and the FEC XOR routine's choice. Reference-counted; any thread may call
// it, as the engine's other module starts.
#ifndef ZEL_RTP_MEDIA_H
#define ZEL_RTP_MEDIA_H

#include "ZelTypes.h"

extern ZelInt32 g_zelMediaPayloadLogCategory;
extern ZelInt32 g_zelMediaConnectionLogCategory;
extern ZelInt32 g_zelDelayDiffTrackerLogCategory;
extern ZelInt32 g_zelAbaLogCategory;
extern ZelInt32 g_zelAbaAlgorithmLogCategory;
extern ZelInt32 g_zelTfrcLossLogCategory;
extern ZelInt32 g_zelRedRtpLogCategory;
extern ZelInt32 g_zelEnergyRankerLogCategory;
extern ZelInt32 g_zelFecLogCategory;

// Starts the base utilities, the OS layer, the RTP module, the log categories
// and the XOR choice; false when any of them fails.
ZelBool ZelRtpMediaInitialize(void);
void ZelRtpMediaUninitialize(void);
// Registers the nine categories; false when a registration fails.
ZelBool ZelRtpMediaLogInitialize(void);

#endif  // ZEL_RTP_MEDIA_H
