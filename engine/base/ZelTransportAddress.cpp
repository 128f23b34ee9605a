// Transport addresses and their vector.
#include "ZelTransportAddress.h"

#include <string.h>

#include <atomic>

#include "ZelLog.h"
#include "ZelStr.h"
#include "ZelVectorImpl.h"

namespace {

// Failures are logged under the transport category, registered on first use
// (registering an existing name returns its index).
ZelInt32 TransportCategory()
{
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "ZelTransport", "Networking and transport of data");
}

// Common first step of the three constructors. It runs before any hook, so a hook starts from a
// filled address, and a failed constructor can call ZelTransportAddressDestruct because no
// ownership bit is set yet. The default flags 0x180 are the two port bits, 0x080 and 0x100.
void ConstructDefaults(ZelTransportAddress *address, ZelTransport *transport)
{
    memset((void *)address, 0, sizeof(*address));
    address->transport = transport;
    address->flags = ZEL_TRANSPORT_ADDRESS_DEFAULT_FLAGS;
    address->state = ZEL_TRANSPORT_ADDRESS_DEFAULT_STATE;
    address->minPort = 0;
    address->maxPort = 65535;
}

// Null both for an address without a transport and for a transport without a table, so callers
// test one pointer before they look at a hook.
inline const ZelTransportPlugIn *PlugInOf(const ZelTransportAddress *address)
{
    return address->transport != NULL ? address->transport->plugIn : NULL;
}

// Element operations for ZEL_VECTOR_DEFINE below. They go through the address functions because an
// address can own a string and plug-in data, and a plain byte copy would leave two owners for
// both.
struct ZelTransportAddressOps
{
    static constexpr bool kPlain = false;
    static ZelTransportAddress *CopyConstruct(ZelTransportAddress *destination, const ZelTransportAddress *source)
    {
        return ZelTransportAddressConstructCopy(destination, source);
    }
    // The copy is made aside first, so a failure leaves the destination whole.
    static ZelTransportAddress *Assign(ZelTransportAddress *destination, const ZelTransportAddress *source)
    {
        // Assigning an address to itself would also work through the copy below, but it would make
        // a needless copy that could fail.
        if (destination == source)
            return destination;
        ZelTransportAddress copy;
        if (ZelTransportAddressConstructCopy(&copy, source) == NULL)
            return NULL;
        ZelTransportAddressDestruct(destination);
        // Ownership moves with the bytes, so copy must not be destructed afterwards.
        // CopyAddressPlugInData was given the address of this local copy, so a hook must not keep
        // that pointer in its data.
        memcpy((void *)destination, &copy, sizeof(copy));
        return destination;
    }
    static void Destruct(ZelTransportAddress *address) { ZelTransportAddressDestruct(address); }
};

// Each table is indexed by the constant minus one: "srflx" at index 1 is
// ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, 2. The order must follow the constants in the header, and the
// limits 3 and 4 written out in the functions at the end must follow the table lengths.
const char *const kModeNames[] = {"act", "pass", "so"};
const char *const kTypeNames[] = {"host", "srflx", "prflx", "relay"};
const char *const kStateNames[] = {"valid", "pending", "invalid", "duplicate"};

// Compares whole names, case included, and gives the index plus one, so "relay" at index 3 yields
// 4. On a null or unknown text *value is left as it was, so callers must look at the result first.
ZelBool FromNames(const char *const *names, ZelUint32 count, const char *text, ZelUint32 *value)
{
    if (text == NULL)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < count; i++)
    {
        if (strcmp(names[i], text) == 0)
        {
            *value = i + 1;
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelTransportAddress, ZelTransportAddressOps)

ZelTransportAddress *ZelTransportAddressConstructDefault(ZelTransportAddress *address, ZelTransport *transport)
{
    ConstructDefaults(address, transport);
    const ZelTransportPlugIn *plugIn = PlugInOf(address);
    // A missing hook is no error: the defaults then stand. A hook that fails may already have set
    // a foundation or plug-in data, and the destruct call releases whatever its presence bits
    // claim, so a hook must keep those bits true even when it returns null.
    if (plugIn != NULL && plugIn->ConstructDefaultAddress != NULL &&
        plugIn->ConstructDefaultAddress(transport, address) == NULL)
    {
        ZelTransportAddressDestruct(address);
        return NULL;
    }
    return address;
}

ZelTransportAddress *ZelTransportAddressConstructFromSocketAddress(ZelTransportAddress *address,
                                                                   ZelTransport *transport,
                                                                   const ZelSocketAddress *socketAddress)
{
    ConstructDefaults(address, transport);
    const ZelTransportPlugIn *plugIn = PlugInOf(address);
    // With this hook the transport alone decides what is stored, and the socket address is not set
    // here as well.
    if (plugIn != NULL && plugIn->ConstructAddressFromSocketAddress != NULL)
    {
        if (plugIn->ConstructAddressFromSocketAddress(transport, address, socketAddress) == NULL)
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    ZelTransportAddressSetSocketAddress(address, socketAddress);
    return address;
}

ZelTransportAddress *ZelTransportAddressConstructFromString(ZelTransportAddress *address, ZelTransport *transport,
                                                            const char *text, ZelUint32 length)
{
    ConstructDefaults(address, transport);
    const ZelTransportPlugIn *plugIn = PlugInOf(address);
    // The hook is asked before the length is looked at, so it also receives empty texts.
    if (plugIn != NULL && plugIn->ConstructAddressFromString != NULL)
    {
        if (plugIn->ConstructAddressFromString(transport, address, text, length) == NULL)
        {
            ZelTransportAddressDestruct(address);
            return NULL;
        }
        return address;
    }
    // Text is not read in this case, so only the length matters here.
    if (length == 0)
        return address;
    if (!ZelSocketAddressParseCStrLen(text, length, &address->socketAddress))
    {
        ZelTransportAddressDestruct(address);
        return NULL;
    }
    // Set only after a successful parse, since the parser writes straight into the member and the
    // getter trusts this bit.
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS;
    return address;
}

// The target is cleared before source is read, so the two must be different objects, and whatever
// the target owned before must already be released.
ZelTransportAddress *ZelTransportAddressConstructCopy(ZelTransportAddress *address,
                                                      const ZelTransportAddress *source)
{
    memset((void *)address, 0, sizeof(*address));
    address->transport = source->transport;
    ZelUint32 flags = source->flags;
    // The two bits that stand for ownership are held back until their copies exist, so a failure
    // releases only what this address really owns. A source with flags 0x1C4 starts here as 0x180,
    // becomes 0x184 with the foundation and 0x1C4 once the hook has set its data. The default mark
    // travels with the other bits.
    address->flags = flags & ~(ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION | ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA);
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        ZelSocketAddressConstructCopy(&address->socketAddress, &source->socketAddress);
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE)
        address->connectionMode = source->connectionMode;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
    {
        if (ZelStringConstructCopy(&address->foundation, &source->foundation) == NULL)
        {
            // Other presence bits are already set at this point; clearing them makes the getters
            // report nothing and a later destruct do nothing.
            address->flags = 0;
            return NULL;
        }
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION;
    }
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS)
        ZelSocketAddressConstructCopy(&address->relatedAddress, &source->relatedAddress);
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY)
        address->priority = source->priority;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_TYPE)
        address->type = source->type;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA)
    {
        // The hook sets the data again through ZelTransportAddressSetPlugInData.
        const ZelTransportPlugIn *plugIn = PlugInOf(address);
        // Without a transport or a copy hook, plug-in data makes the whole copy fail. Sharing the
        // pointer instead would hand the same data to DestructAddressPlugInData twice. The ports
        // and state are copied only further down, so a hook must read them from source: the port
        // bits may be set here while the members are still 0.
        if (plugIn == NULL || plugIn->CopyAddressPlugInData == NULL ||
            !plugIn->CopyAddressPlugInData(address->transport, address, source, source->plugInData))
        {
            ZelLogPrintf(ZEL_LOG_LEVEL_ERROR, TransportCategory(), __FILE__, __LINE__, __func__,
                         "Transport plug-in %s CopyAddressPlugInData method failed",
                         plugIn != NULL && plugIn->name != NULL ? plugIn->name : "");
            // The hook may have stored data before it failed. That data and the foundation are
            // released here because the caller gets null and has nothing to destruct.
            if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA && plugIn != NULL &&
                plugIn->DestructAddressPlugInData != NULL)
                plugIn->DestructAddressPlugInData(address->transport, address, address->plugInData);
            if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
                ZelStringDestruct(&address->foundation);
            address->plugInData = NULL;
            address->flags = 0;
            return NULL;
        }
    }
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT)
        address->minPort = source->minPort;
    if (flags & ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT)
        address->maxPort = source->maxPort;
    address->state = source->state;
    return address;
}

void ZelTransportAddressDestruct(ZelTransportAddress *address)
{
    const ZelTransportPlugIn *plugIn = PlugInOf(address);
    // Plug-in data goes first, so the hook still sees the foundation and the other members. If the
    // transport offers no destruct hook, the pointer is simply dropped.
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA) && plugIn != NULL &&
        plugIn->DestructAddressPlugInData != NULL)
        plugIn->DestructAddressPlugInData(address->transport, address, address->plugInData);
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
        ZelStringDestruct(&address->foundation);
    // Clearing both bits makes a second call harmless. The other members and their bits stay as
    // they were.
    address->flags &= ~(ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA | ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION);
    address->plugInData = NULL;
}

void *ZelTransportAddressGetPlugInData(const ZelTransportAddress *address)
{
    // Stored null data and absent data look the same to the caller.
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA) ? address->plugInData : NULL;
}

ZelBool ZelTransportAddressSetPlugInData(ZelTransportAddress *address, void *data)
{
    const ZelTransportPlugIn *plugIn = PlugInOf(address);
    // The old data is given to the hook before the new pointer is stored, so data must not be the
    // pointer already held. Setting null still sets the bit, and the hook will later be called
    // with null.
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA) && plugIn != NULL &&
        plugIn->DestructAddressPlugInData != NULL)
        plugIn->DestructAddressPlugInData(address->transport, address, address->plugInData);
    address->plugInData = data;
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA;
    return ZEL_TRUE;
}

ZelUint32 ZelTransportAddressGetAddressAsStr(const ZelTransportAddress *address, char *buffer, ZelUint32 size)
{
    const ZelTransportPlugIn *plugIn = PlugInOf(address);
    // The transport's own text wins even when a socket address is present.
    if (plugIn != NULL && plugIn->GetAddressAsStr != NULL)
        return plugIn->GetAddressAsStr(address->transport, address, buffer, size);
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        return ZelSocketAddressFormat(&address->socketAddress, buffer, size);
    // With size 0 this branch leaves the buffer alone.
    if (size > 0)
        buffer[0] = 0;
    return 0;
}

const ZelSocketAddress *ZelTransportAddressGetSocketAddress(const ZelTransportAddress *address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) ? &address->socketAddress : NULL;
}

void ZelTransportAddressSetSocketAddress(ZelTransportAddress *address, const ZelSocketAddress *socketAddress)
{
    ZelSocketAddressConstructCopy(&address->socketAddress, socketAddress);
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS;
}

// Defines a getter and setter pair for a member held by value. The getter leaves *value untouched
// when the bit is clear. The setter checks no range: a connection mode of 7 is stored and read
// back, and only shows up as the "xxx-invalid-..." text when its name is asked for.
#define ZEL_TRANSPORT_ADDRESS_VALUE_ACCESSORS(Name, member, Type, bit)                             \
    ZelBool ZelTransportAddressGet##Name(const ZelTransportAddress *address, Type *value)        \
    {                                                                                             \
        if (!(address->flags & (bit)))                                                            \
            return ZEL_FALSE;                                                                     \
        *value = address->member;                                                                 \
        return ZEL_TRUE;                                                                          \
    }                                                                                             \
    void ZelTransportAddressSet##Name(ZelTransportAddress *address, Type value)                   \
    {                                                                                             \
        address->member = value;                                                                  \
        address->flags |= (bit);                                                                  \
    }

ZEL_TRANSPORT_ADDRESS_VALUE_ACCESSORS(ConnectionMode, connectionMode, ZelUint32, ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE)
ZEL_TRANSPORT_ADDRESS_VALUE_ACCESSORS(Priority, priority, ZelUint32, ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY)
ZEL_TRANSPORT_ADDRESS_VALUE_ACCESSORS(Type, type, ZelUint32, ZEL_TRANSPORT_ADDRESS_HAS_TYPE)
ZEL_TRANSPORT_ADDRESS_VALUE_ACCESSORS(MinPort, minPort, ZelUint16, ZEL_TRANSPORT_ADDRESS_HAS_MIN_PORT)
ZEL_TRANSPORT_ADDRESS_VALUE_ACCESSORS(MaxPort, maxPort, ZelUint16, ZEL_TRANSPORT_ADDRESS_HAS_MAX_PORT)

const ZelString *ZelTransportAddressGetFoundation(const ZelTransportAddress *address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) ? &address->foundation : NULL;
}

ZelBool ZelTransportAddressSetFoundation(ZelTransportAddress *address, const char *foundation, ZelAllocator *allocator)
{
    // An existing string is reassigned in place and the allocator argument goes unused; it matters
    // only when the foundation is first made.
    if (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION)
        return ZelStringAssignCStr(&address->foundation, foundation) != NULL;
    if (ZelStringConstructCStr(&address->foundation, foundation, allocator) == NULL)
        return ZEL_FALSE;
    // Set last, because this bit makes ZelTransportAddressDestruct release the string.
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION;
    return ZEL_TRUE;
}

const ZelSocketAddress *ZelTransportAddressGetRelatedAddress(const ZelTransportAddress *address)
{
    return (address->flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS) ? &address->relatedAddress : NULL;
}

void ZelTransportAddressSetRelatedAddress(ZelTransportAddress *address, const ZelSocketAddress *related)
{
    ZelSocketAddressConstructCopy(&address->relatedAddress, related);
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS;
}

void ZelTransportAddressSetDefault(ZelTransportAddress *address, ZelBool isDefault)
{
    // The mark has no member of its own; the bit is the value.
    if (isDefault)
        address->flags |= ZEL_TRANSPORT_ADDRESS_IS_DEFAULT;
    else
        address->flags &= ~ZEL_TRANSPORT_ADDRESS_IS_DEFAULT;
}

const char *ZelTransportConnectionModeGetName(ZelUint32 mode)
{
    // Both bounds are needed: mode is unsigned, so 0, the value of a cleared member, would become
    // index 4294967295 after the subtraction.
    return mode >= 1 && mode <= 3 ? kModeNames[mode - 1] : "xxx-invalid-transport-connection-mode";
}

ZelBool ZelTransportConnectionModeFromString(const char *text, ZelUint32 *mode)
{
    return FromNames(kModeNames, 3, text, mode);
}

const char *ZelTransportAddressTypeToCStr(ZelUint32 type)
{
    return type >= 1 && type <= 4 ? kTypeNames[type - 1] : "xxx-invalid-transport-address-type";
}

ZelBool ZelTransportAddressTypeFromCStr(const char *text, ZelUint32 *type)
{
    return FromNames(kTypeNames, 4, text, type);
}

const char *ZelTransportAddressStateGetName(ZelUint32 state)
{
    // State has no presence bit, so a failed copy, whose state is still 0, gives the invalid text.
    return state >= 1 && state <= 4 ? kStateNames[state - 1] : "xxx-invalid-transport-address-state";
}
