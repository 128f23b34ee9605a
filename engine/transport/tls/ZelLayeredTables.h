// The tables a transport layered over another one (TLS, the web proxy)
// hands out: its own transport, socket and connection tables, and the
// receiver table its underlying sockets report to. Embedded right after
// the transport's ZelTransport word, which points at plugIn.
#ifndef ZEL_LAYERED_TABLES_H
#define ZEL_LAYERED_TABLES_H

#include "ZelTransportPlugIn.h"

typedef struct ZelLayeredTables
{
    ZelTransportPlugIn plugIn;
    ZelTransportSocketPlugIn socketPlugIn;
    ZelTransportConnectionPlugIn connectionPlugIn;
    ZelTransportReceiverPlugIn receiverPlugIn;  // handed to the underlying sockets
} ZelLayeredTables;

#endif  // ZEL_LAYERED_TABLES_H
