// The engine's RTP header-extension elements in the one-byte form of
// RFC 8285 section 4.2 (profile 0xBEDE): the writer that appends elements to
// an extension data buffer, the parser that walks a received block and hands
// each element to the handler registered for its local identifier, and the
// three elements TFRC timing, session sequence number and audio energy.
//
// A handler turns its element into a piece of the packet's media payload:
// "#TFR" (RTT then send time, two host-order 32-bit words), "#SSQ" (one
// 32-bit word) or "#ENG" (level byte, voice-activity byte).
//
// Threads: none inside; the handler table is read-only once its owner has
// filled it.
#ifndef ZEL_RTP_EXTENSION_HEADER_H
#define ZEL_RTP_EXTENSION_HEADER_H

#include "ZelDataBuffer.h"
#include "ZelMediaPayload.h"
#include "ZelTypes.h"

#define ZEL_RTP_EXTENSION_ONE_BYTE_PROFILE 0xBEDEu
#define ZEL_RTP_EXTENSION_MAX_ID 14u

struct ZelRtpExtensionHeaderParserEntry;
typedef struct ZelRtpExtensionHeaderParserEntry ZelRtpExtensionHeaderParser;

// Called with a view of exactly the element's data bytes (bit cursor 0,
// sharing the packet's block); true when it consumed the element.
typedef ZelBool (*ZelRtpExtensionHeaderHandler)(const ZelRtpExtensionHeaderParser *parser, ZelDataBuffer *element,
                                                ZelMediaPayload *payload, void *userData);

// One entry of the handler table; the table is an array of 14, entry i for
// identifier i + 1, zeroed by its owner.
struct ZelRtpExtensionHeaderParserEntry
{
    ZelRtpExtensionHeaderHandler handler;
    void *userData;
};

// The three URIs, the same text at both ends.
const char *ZelRtpExtensionHeaderTfrcUri(void);
const char *ZelRtpExtensionHeaderSessionSeqUri(void);
const char *ZelRtpExtensionHeaderEnergyUri(void);

// Walks the extension data and calls the handlers; true when at least one
// handler consumed its element. A malformed block stops the walk (DEBUG log);
// elements handled before keep their effect.
ZelBool ZelRtpExtensionHeaderParserParseExtension(const ZelRtpExtensionHeaderParser *parser,
                                                  const ZelDataBuffer *extension, ZelMediaPayload *payload);
// False, storing nothing, unless id is 1..14. A null handler clears the entry.
ZelBool ZelRtpExtensionHeaderParserSetHandler(ZelRtpExtensionHeaderParser *parser, ZelUint32 id,
                                              ZelRtpExtensionHeaderHandler handler, void *userData);

// Appends one element of 1..16 data bytes; false, writing nothing, for an id
// outside 1..14, a bad length, or when the capacity cannot be reserved.
ZelBool ZelRtpExtensionHeaderAddElement(ZelDataBuffer *buffer, ZelUint32 id, const ZelUint8 *data,
                                        ZelUint32 length);
// Pads with zero bytes to a 32-bit boundary; returns buffer.
ZelDataBuffer *ZelRtpExtensionHeaderPad(ZelDataBuffer *buffer);

// values[0] the RTT in microseconds (low 24 bits written), values[1] the send
// time in microseconds.
ZelBool ZelRtpExtensionHeaderAddTfrc(const ZelUint32 values[2], ZelDataBuffer *buffer, ZelUint32 id);
// The low 24 bits of the session sequence number.
ZelBool ZelRtpExtensionHeaderAddSessionSeq(ZelUint32 sequence, ZelDataBuffer *buffer, ZelUint32 id);
// values[0] the level (low 7 bits), values[1] the voice-activity flag.
ZelBool ZelRtpExtensionHeaderAddEnergy(const ZelUint8 values[2], ZelDataBuffer *buffer, ZelUint32 id);
// The name the client's audio sender knows it by.
static inline ZelBool ZelRtpExtensionAddEnergy(const ZelUint8 values[2], ZelDataBuffer *buffer, ZelUint32 id)
{
    return ZelRtpExtensionHeaderAddEnergy(values, buffer, id);
}

// The receive handlers; they ignore the user data.
ZelBool ZelRtpExtensionHeaderParseTfrc(const ZelRtpExtensionHeaderParser *parser, ZelDataBuffer *element,
                                       ZelMediaPayload *payload, void *userData);
ZelBool ZelRtpExtensionHeaderParseSessionSeq(const ZelRtpExtensionHeaderParser *parser, ZelDataBuffer *element,
                                             ZelMediaPayload *payload, void *userData);
ZelBool ZelRtpExtensionHeaderParseEnergy(const ZelRtpExtensionHeaderParser *parser, ZelDataBuffer *element,
                                         ZelMediaPayload *payload, void *userData);

#endif  // ZEL_RTP_EXTENSION_HEADER_H
