// The media engine's log categories.
#ifndef ZEL_CLIENT_LOG_H
#define ZEL_CLIENT_LOG_H

#include "ZelTypes.h"

extern ZelInt32 g_zelClientLogCategory;           // "ZelClient"
extern ZelInt32 g_zelClientSenderLogCategory;     // "ZelClientSender"
extern ZelInt32 g_zelClientReceiverLogCategory;   // "ZelClientReceiver"
extern ZelInt32 g_zelClientBwLogCategory;         // "ZelClientBw"
extern ZelInt32 g_zelClientBitRateLogCategory;    // "ZelClientBitRate"
extern ZelInt32 g_zelClientBitRateDebugLogCategory;  // "ZelClientBitRateDebug"

// Registers each category not registered yet; false when one cannot be.
ZelBool ZelClientLogInitialize(void);

#endif  // ZEL_CLIENT_LOG_H
