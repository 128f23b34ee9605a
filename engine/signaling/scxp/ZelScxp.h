// ZelScxp: the session-control protocol's documents between an endpoint and
// the media router. The generated bindings give the records (ZelScxpSchema.h
// for commands, ZelScxpRepliesSchema.h for replies with their acknowledgement
// bodies); this header adds what is not per-type: the module's start pair,
// the document version, the version checks, the commands constructor from an
// array and the texts of the reply result codes.
// No state besides the module counter; the functions may be called from any
// thread, the module pair serialised by its callers.
#ifndef ZEL_SCXP_H
#define ZEL_SCXP_H

#include "ZelScxpRepliesSchema.h"
#include "ZelScxpSchema.h"
#include "ZelTypes.h"

// Starts the utilities, the OS layer and the XML binding runtime on the first
// call, counting later ones; false (nothing left started) when one fails.
ZelBool ZelScxpInitialize(void);
// Undoes one ZelScxpInitialize; the last one stops the three in reverse order.
void ZelScxpUninitialize(void);

// The version written into the version attribute of outgoing documents.
ZelInt32 ZelScxpCommandsCurrentVersion(void);
ZelInt32 ZelScxpRepliesCurrentVersion(void);
// True when the document is given and carries the version this system speaks.
ZelBool ZelScxpCommandsIsVersionSupported(const ZelScxpCommands *commands);
ZelBool ZelScxpRepliesIsVersionSupported(const ZelScxpReplies *replies);

// The fixed text of a reply result code; "Unknown error" for any code
// without one. Never null; static storage.
const char *ZelScxpResultCodeToCStr(ZelUint32 code);

#endif  // ZEL_SCXP_H
