// ZelCmcp: the conference membership protocol's document-level helpers that
// the generated bindings (ZelCmcpSchema.h for commands, ZelCmcpRepliesSchema.h
// for replies) do not give: the document version, the version check of a
// received commands document and the texts of the reply result codes.
// No state; any thread.
#ifndef ZEL_CMCP_H
#define ZEL_CMCP_H

#include "ZelCmcpRepliesSchema.h"
#include "ZelCmcpSchema.h"
#include "ZelTypes.h"

// The version of both documents, written into every commands and replies record.
ZelInt32 ZelCmcpGetVersion(void);
// The room a document's text is given before it is written: most commands
// and replies documents and the packages' event documents fit, so writing
// one fills one buffer instead of growing it a few bytes at a time.
#define ZEL_CMCP_DOCUMENT_RESERVE 512
// True when commands is given and carries this system's version.
ZelBool ZelCmcpCommandsIsVersionSupported(const ZelCmcpCommands *commands);
// The same for a replies document.
ZelBool ZelCmcpRepliesIsVersionSupported(const ZelCmcpReplies *replies);
// The text of a reply result code; "Unknown error" for a code not defined.
const char *ZelCmcpResultCodeToString(ZelInt32 code);

#endif  // ZEL_CMCP_H
