// The media-proxy command format shared by the tunnelled TCP and UDP
// transports: a 16-byte header (type, parameter, eight reserved bytes, all
// big-endian) and a command-specific body, carried as one complete QZ packet
// on a control connection to the proxy. Builders return a data buffer with
// exactly the command's bytes (blocks from the heap allocator); readers take
// the bytes of one received packet. Neither logs: their callers name the
// failure.
//
// Also the module start-up that registers the "ZelCsSarvoProxy" category
// every record of the two transports is logged in.
//
// Threads: builders and readers are pure functions; the start-up is called
// from the initialising thread.
#ifndef ZEL_CS_SARVO_PROXY_H
#define ZEL_CS_SARVO_PROXY_H

#include "ZelDataBuffer.h"
#include "ZelString.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

// Command codes (client = the engine, proxy = the media-proxy server).
enum
{
    SARVO_PROXY_OPEN_TCP = 2001,             // client: destination text
    SARVO_PROXY_TCP_DATA = 2002,             // client: stream bytes
    SARVO_PROXY_CREATE_UDP = 2004,           // client: decimal port text
    SARVO_PROXY_START_UDP = 2005,            // client: no body
    SARVO_PROXY_UDP_DATA = 2007,             // both: parameter = address text length; text, datagram
    SARVO_PROXY_OPEN_TCP_OK = 20010,         // proxy: "0.0.0.0:0"
    SARVO_PROXY_OPEN_TCP_FAILED = 20011,     // proxy: no body
    SARVO_PROXY_TCP_DATA_IN = 20020,         // proxy: stream bytes (at least one)
    SARVO_PROXY_TCP_CLOSED = 20032,          // proxy: no body
    SARVO_PROXY_CREATE_UDP_OK = 20040,       // proxy: public address text of the socket
    SARVO_PROXY_CREATE_UDP_FAILED = 20041,   // proxy: decimal text
    SARVO_PROXY_REPLACE_UDP = 20042,         // client: parameter = proxy-side port
    SARVO_PROXY_REPLACE_UDP_OK = 20043,      // proxy: parameter = the port
    SARVO_PROXY_REPLACE_UDP_FAILED = 20044,  // proxy: parameter = the port
    SARVO_PROXY_START_UDP_OK = 20050,
    SARVO_PROXY_START_UDP_FAILED = 20051,
    SARVO_PROXY_PING = 20091,                // client: parameter = sequence number
    SARVO_PROXY_PING_RESPONSE = 20092,       // proxy: parameter = the sequence answered
    SARVO_PROXY_UDP_SEND_FAILED = 20100,     // proxy: no body
    // Built here, never sent nor recognised by the client transports.
    SARVO_PROXY_TEXT = 20093,
    SARVO_PROXY_OPTIONAL_TEXT = 20094,
    SARVO_PROXY_NO_TEXT = 20095,
    SARVO_PROXY_PING_OTHER = 20097,
};

#define SARVO_PROXY_HEADER_SIZE 16u

// Builders: each constructs buffer and returns it, or returns null (buffer
// left unconstructed) when an argument is missing or empty as noted, or the
// block cannot be allocated. Flags are compared with 1: any other value
// selects the second code.
ZelDataBuffer *SarvoProxyOpenTcpConstruct(ZelDataBuffer *buffer, const ZelString *destination);
// 2002 when toProxy is 1, else 20020; null for no or zero bytes.
ZelDataBuffer *SarvoProxyTcpDataConstruct(ZelDataBuffer *buffer, const void *data, ZelUint32 length, ZelUint8 toProxy);
// 20010 with "0.0.0.0:0" when success is 1, else 20011.
ZelDataBuffer *SarvoProxyOpenTcpResultConstruct(ZelDataBuffer *buffer, ZelUint8 success);
ZelDataBuffer *SarvoProxyTcpClosedConstruct(ZelDataBuffer *buffer);
ZelDataBuffer *SarvoProxyCreateUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port);
// 20040 with "<address>:<port>" when address is given, else 20041 with the port.
ZelDataBuffer *SarvoProxyCreateUdpResultConstruct(ZelDataBuffer *buffer, const ZelString *address, ZelUint16 port);
ZelDataBuffer *SarvoProxyStartUdpConstruct(ZelDataBuffer *buffer);
ZelDataBuffer *SarvoProxyStartUdpResultConstruct(ZelDataBuffer *buffer, ZelUint8 success);
// Null for port 0.
ZelDataBuffer *SarvoProxyReplaceUdpConstruct(ZelDataBuffer *buffer, ZelUint16 port);
ZelDataBuffer *SarvoProxyReplaceUdpResultConstruct(ZelDataBuffer *buffer, ZelUint16 port, ZelUint8 success);
// Null when data, length or the address text is missing or empty.
ZelDataBuffer *SarvoProxyUdpDataConstruct(ZelDataBuffer *buffer, const void *data, ZelUint32 length,
                                          const ZelString *address);
// The buffers back to back, null or empty ones skipped; null when there is
// no buffer, they add up to nothing or the address text is empty.
ZelDataBuffer *SarvoProxyUdpDataConstructFromBufs(ZelDataBuffer *buffer, const ZelGatherBuffer *buffers,
                                                  ZelUint32 count, const ZelString *address);
ZelDataBuffer *SarvoProxyUdpSendFailedConstruct(ZelDataBuffer *buffer);
// 20091 when ping is 1, else 20097.
ZelDataBuffer *SarvoProxyPingConstruct(ZelDataBuffer *buffer, ZelUint32 value, ZelUint8 ping);
ZelDataBuffer *SarvoProxyTextConstruct(ZelDataBuffer *buffer, const ZelString *text);
// 20094 with the text when one is given, else 20095.
ZelDataBuffer *SarvoProxyOptionalTextConstruct(ZelDataBuffer *buffer, const ZelString *text);

// Readers of one received command (its first byte and length).
// The type; 0 (no command) for null or fewer than 16 bytes.
ZelUint32 SarvoProxyGetMessageType(const ZelUint8 *message, ZelUint32 length);
// False for fewer than 16 bytes.
ZelBool SarvoProxyGetParameter(const ZelUint8 *message, ZelUint32 length, ZelUint32 *parameter);
// The low 16 bits of the parameter; false for fewer than 16 bytes.
ZelBool SarvoProxyGetPort(const ZelUint8 *message, ZelUint32 length, ZelUint16 *port);
// The body; false when there is none (16 bytes or fewer).
ZelBool SarvoProxyGetTcpData(const ZelUint8 *message, ZelUint32 length, const ZelUint8 **data, ZelUint32 *dataLength);
// The body as a new string (over the heap allocator); false without a body
// or when the string cannot be made (text then unconstructed).
ZelBool SarvoProxyGetUdpCreateSuccess(const ZelUint8 *message, ZelUint32 length, ZelString *text);
ZelBool SarvoProxyGetText(const ZelUint8 *message, ZelUint32 length, ZelString *text);
// The body read as an unsigned decimal, truncated to 16 bits.
ZelBool SarvoProxyGetNumber(const ZelUint8 *message, ZelUint32 length, ZelUint16 *number);
// A 2007: the address text (up to its first space) as a new string and the
// datagram after it; false unless at least one datagram byte follows the
// text (address then unconstructed).
ZelBool SarvoProxyGetUdpData(const ZelUint8 *message, ZelUint32 length, ZelString *address, const ZelUint8 **data,
                             ZelUint32 *dataLength);

// Big-endian 32-bit words.
ZelUint32 SarvoProxyReadUint32(const ZelUint8 *bytes);
void SarvoProxyWriteUint32(ZelUint8 *bytes, ZelUint32 value);

// Reference-counted start (base runtime, OS layer, transport module, the
// connection-services utilities, then the log category) and stop.
ZelBool ZelCsSarvoProxyInitialize(void);
void ZelCsSarvoProxyUninitialize(void);
ZelInt32 ZelCsSarvoProxyGetLogCategory(void);

#endif  // ZEL_CS_SARVO_PROXY_H
