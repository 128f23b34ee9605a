// ZelTransportPlugIn: a transport's operation table, as far as transport
// addresses use it: its type name and the four operations on the plug-in's
// own data inside a ZelTransportAddress. The transport layer completes the
// table with the socket and connection operations. A plug-in table is
// static and shared by every address of that transport.
#ifndef ZEL_TRANSPORT_PLUG_IN_H
#define ZEL_TRANSPORT_PLUG_IN_H

#include "ZelSocketAddress.h"
#include "ZelTypes.h"

typedef struct ZelTransportAddress ZelTransportAddress;

typedef struct ZelTransportPlugIn
{
    const char *typeName;
    // Each may be null. The first three return ZEL_TRUE when the address's
    // plug-in part was made (setting the address's plug-in data flag if they
    // keep data); ZEL_FALSE makes the address's construction fail.
    ZelBool (*constructDefaultAddress)(ZelTransportAddress *address);
    ZelBool (*constructAddressFromSocketAddress)(ZelTransportAddress *address, const ZelSocketAddress *socketAddress);
    ZelBool (*copyAddressPlugInData)(ZelTransportAddress *address, const ZelTransportAddress *source);
    void (*destructAddressPlugInData)(ZelTransportAddress *address);
} ZelTransportPlugIn;

#endif  // ZEL_TRANSPORT_PLUG_IN_H
