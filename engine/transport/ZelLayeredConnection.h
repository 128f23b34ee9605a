// The connection slots that a transport layered over another one (TLS over
// TCP, the web proxy over TCP or TLS) forwards to the underlying
// connection: the local and remote addresses, wrapped as addresses of the
// layer, and the buffer-size, precedence and extra-option settings.
//
// A layer describes itself with a class of three static functions:
//   Open(connection): the underlying connection while the layer's
//     connection is open, else null;
//   Live(connection): the underlying connection unless the layer's
//     connection is closed, else null;
//   Wrap(connection, address, ok, underlying): ZelLayeredWrapAddress with
//     the layer's own address data.
// Each answers under the layer's own lock; the forwarded call runs without
// it. Any thread may call the slots, as any connection operation.
#ifndef ZEL_LAYERED_CONNECTION_H
#define ZEL_LAYERED_CONNECTION_H

#include <string.h>

#include "ZelTransport.h"

// Makes *address an empty address of layer (ports 0 to 65535, the default
// flags and state); when ok, builds the layer's data around a copy of
// *underlying with create(address, underlying), which returns whether it
// did. *underlying is destroyed then. Returns false when !ok or create
// failed.
template <typename Create>
inline ZelBool ZelLayeredWrapAddress(ZelTransport *layer, ZelTransportAddress *address, bool ok,
                                     ZelTransportAddress *underlying, Create create)
{
    memset((void *)address, 0, sizeof(*address));
    address->transport = layer;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->maxPort = 65535;
    address->state = ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE;
    if (!ok)
        return ZEL_FALSE;
    bool built = create(address, underlying);
    ZelTransportAddressDestruct(underlying);
    return built ? ZEL_TRUE : ZEL_FALSE;
}

template <typename Layer>
struct ZelLayeredConnection
{
    // Only while open; false when the underlying connection fails.
    static ZelBool GetLocalAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
    {
        ZelTransportConnection *u = Layer::Open(connection);
        ZelTransportAddress underlying;
        bool ok = u != NULL && ZelTransportConnectionGetLocalAddress(u, &underlying);
        return Layer::Wrap(connection, address, ok, &underlying);
    }

    static ZelBool GetRemoteAddress(ZelTransportConnection *connection, ZelTransportAddress *address)
    {
        ZelTransportConnection *u = Layer::Open(connection);
        ZelTransportAddress underlying;
        bool ok = u != NULL && ZelTransportConnectionGetRemoteAddress(u, &underlying);
        return Layer::Wrap(connection, address, ok, &underlying);
    }

    // Only while open; otherwise an empty text and 0.
    static ZelUint32 GetRemoteAddressAsStr(ZelTransportConnection *connection, char *buffer, ZelUint32 size)
    {
        ZelTransportConnection *u = Layer::Open(connection);
        if (u == NULL)
        {
            if (size > 0)
                buffer[0] = '\0';
            return 0;
        }
        return ZelTransportConnectionGetRemoteAddressAsStr(u, buffer, size);
    }

    // A setting forwarded with the call wrapper's default; false once the
    // connection is closed or before it has an underlying one.
    template <typename Value, ZelBool (*Operation)(ZelTransportConnection *, Value)>
    static ZelBool Forward(ZelTransportConnection *connection, Value value)
    {
        ZelTransportConnection *u = Layer::Live(connection);
        return u != NULL && Operation(u, value);
    }
};

#endif  // ZEL_LAYERED_CONNECTION_H
