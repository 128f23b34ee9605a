// Sockets over POSIX.
#include "ZelSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ZelLog.h"
#include "ZelTransport.h"

#define ZEL_SOCKET_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportGetLogCategory(), __VA_ARGS__)

namespace {

const char *const kStatusNames[] = {"OK",
                                    "Not initialized",
                                    "Family not supported",
                                    "Socket type not supported",
                                    "Protocol not supported",
                                    "Address in use",
                                    "Address not available",
                                    "Would block",
                                    "In progress",
                                    "Network down",
                                    "Network unreachable",
                                    "Host down",
                                    "Host unreachable",
                                    "Connection timed out",
                                    "Connection refused",
                                    "Not connected",
                                    "Invalid socket",
                                    "Socket shut down",
                                    "Message too big",
                                    "Connection reset",
                                    "Connection aborted",
                                    "Not enough memory",
                                    "Interrupted",
                                    "No buffer space",
                                    "Permission denied",
                                    "Too many open sockets",
                                    "No such socket exists",
                                    "Protocol option not supported",
                                    "Miscellaneous error"};

struct ErrorMapping
{
    int error;
    ZelTransportStatus status;
};

const ErrorMapping kErrorTable[] = {
    {0, ZEL_TRANSPORT_STATUS_OK},
    {EAFNOSUPPORT, ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED},
    {EPFNOSUPPORT, ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, ZEL_TRANSPORT_STATUS_SOCKET_TYPE_NOT_SUPPORTED},
    {EPROTONOSUPPORT, ZEL_TRANSPORT_STATUS_PROTOCOL_NOT_SUPPORTED},
    {EADDRINUSE, ZEL_TRANSPORT_STATUS_ADDRESS_IN_USE},
    {EADDRNOTAVAIL, ZEL_TRANSPORT_STATUS_ADDRESS_NOT_AVAILABLE},
    {EAGAIN, ZEL_TRANSPORT_STATUS_WOULD_BLOCK},
    {EINPROGRESS, ZEL_TRANSPORT_STATUS_IN_PROGRESS},
    {EALREADY, ZEL_TRANSPORT_STATUS_IN_PROGRESS},
    {ENETDOWN, ZEL_TRANSPORT_STATUS_NETWORK_DOWN},
    {ENETUNREACH, ZEL_TRANSPORT_STATUS_NETWORK_UNREACHABLE},
    {EHOSTDOWN, ZEL_TRANSPORT_STATUS_HOST_DOWN},
    {EHOSTUNREACH, ZEL_TRANSPORT_STATUS_HOST_UNREACHABLE},
    {ETIMEDOUT, ZEL_TRANSPORT_STATUS_TIMED_OUT},
    {ECONNREFUSED, ZEL_TRANSPORT_STATUS_CONNECTION_REFUSED},
    {ENOTCONN, ZEL_TRANSPORT_STATUS_NOT_CONNECTED},
    {ENOTSOCK, ZEL_TRANSPORT_STATUS_INVALID_SOCKET},
    {EBADF, ZEL_TRANSPORT_STATUS_INVALID_SOCKET},
    {ESHUTDOWN, ZEL_TRANSPORT_STATUS_SHUT_DOWN},
    {EPIPE, ZEL_TRANSPORT_STATUS_SHUT_DOWN},
    {EMSGSIZE, ZEL_TRANSPORT_STATUS_MESSAGE_TOO_BIG},
    {ECONNRESET, ZEL_TRANSPORT_STATUS_CONNECTION_RESET},
    {ECONNABORTED, ZEL_TRANSPORT_STATUS_CONNECTION_ABORTED},
    {ENOMEM, ZEL_TRANSPORT_STATUS_NO_MEMORY},
    {EINTR, ZEL_TRANSPORT_STATUS_INTERRUPTED},
    {ENOBUFS, ZEL_TRANSPORT_STATUS_NO_BUFFER_SPACE},
    {EACCES, ZEL_TRANSPORT_STATUS_PERMISSION_DENIED},
    {EPERM, ZEL_TRANSPORT_STATUS_PERMISSION_DENIED},
    {EMFILE, ZEL_TRANSPORT_STATUS_TOO_MANY_SOCKETS},
    {ENFILE, ZEL_TRANSPORT_STATUS_TOO_MANY_SOCKETS},
    {ENOPROTOOPT, ZEL_TRANSPORT_STATUS_PROTOCOL_OPTION},
};

int SystemFamily(ZelUint32 family)
{
    return family == ZEL_IPADDRESSFAMILY_IPV4 ? AF_INET : family == ZEL_IPADDRESSFAMILY_IPV6 ? AF_INET6 : -1;
}

void InitRecord(ZelSocket *socket)
{
    memset((void *)socket, 0, sizeof(*socket));
    socket->handle = -1;
    socket->dscp = -1;
    socket->lastDestination.family = ZEL_IPADDRESSFAMILY_IPV4;
}

void SetStatus(ZelTransportStatus *out, ZelTransportStatus status)
{
    if (out != NULL)
        *out = status;
}

ZelSocket *Create(ZelSocket *socket, ZelUint32 family, ZelInt32 type, ZelInt32 protocol, ZelTransportStatus *status)
{
    InitRecord(socket);
    int systemFamily = SystemFamily(family);
    if (systemFamily < 0)
    {
        SetStatus(status, ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED);
        return NULL;
    }
    int handle = ::socket(systemFamily, type | SOCK_CLOEXEC, protocol);
    if (handle < 0)
    {
        SetStatus(status, ZelSocketGetLastStatus());
        return NULL;
    }
    socket->handle = handle;
    socket->family = family;
    ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_DEBUG, "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d",
                   (void *)socket, family, (unsigned)type, (unsigned)protocol, handle);
    if (family == ZEL_IPADDRESSFAMILY_IPV6)
    {
        int one = 1;
        if (setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0)
        {
            ZelTransportStatus failed = ZelSocketGetLastStatus();
            if (failed != ZEL_TRANSPORT_STATUS_PROTOCOL_OPTION)
            {
                ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_ERROR,
                               "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s",
                               (void *)socket, family, (unsigned)type, (unsigned)protocol, handle,
                               ZelTransportStatusGetName(failed));
                close(handle);
                socket->handle = -1;
                SetStatus(status, failed);
                return NULL;
            }
        }
    }
    SetStatus(status, ZEL_TRANSPORT_STATUS_OK);
    return socket;
}

ZelSocket *BindOrClose(ZelSocket *socket, const ZelSocketAddress *address, ZelTransportStatus *status)
{
    ZelTransportStatus bound = ZelSocketBind(socket, address);
    if (bound != ZEL_TRANSPORT_STATUS_OK)
    {
        ZelSocketDestruct(socket);
        SetStatus(status, bound);
        return NULL;
    }
    SetStatus(status, ZEL_TRANSPORT_STATUS_OK);
    return socket;
}

ZelTransportStatus Result(int rc)
{
    return rc == 0 ? ZEL_TRANSPORT_STATUS_OK : ZelSocketGetLastStatus();
}

ZelTransportStatus GetIntOption(ZelSocket *socket, int level, int name, ZelInt32 *value)
{
    int v = 0;
    socklen_t length = sizeof(v);
    ZelTransportStatus status = Result(getsockopt(socket->handle, level, name, &v, &length));
    *value = status == ZEL_TRANSPORT_STATUS_OK ? v : 0;
    return status;
}

ZelTransportStatus SetIntOption(ZelSocket *socket, int level, int name, ZelInt32 value)
{
    int v = value;
    return Result(setsockopt(socket->handle, level, name, &v, sizeof(v)));
}

ZelTransportStatus ReadAddress(int rc, const struct sockaddr_storage *storage, socklen_t length,
                               ZelSocketAddress *address)
{
    if (rc != 0)
        return ZelSocketGetLastStatus();
    return ZelSocketAddressFromSystem(address, storage, (ZelUint32)length) ? ZEL_TRANSPORT_STATUS_OK
                                                                           : ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
}

}  // namespace

ZelTransportStatus ZelSocketErrorCodeToStatus(int error)
{
    for (const ErrorMapping &m : kErrorTable)
        if (m.error == error)
            return m.status;
    ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_DEBUG, "Unmapped socket error code %d", error);
    return ZEL_TRANSPORT_STATUS_MISCELLANEOUS;
}

ZelTransportStatus ZelSocketGetLastStatus(void)
{
    return ZelSocketErrorCodeToStatus(errno);
}

const char *ZelTransportStatusGetName(ZelTransportStatus status)
{
    return status < ZEL_ARRAY_SIZE(kStatusNames) ? kStatusNames[status] : "Miscellaneous error";
}

ZelSocket *ZelSocketConstruct(ZelSocket *socket, ZelUint32 family, ZelInt32 type, ZelInt32 protocol,
                              ZelTransportStatus *status)
{
    return Create(socket, family, type, protocol, status);
}

ZelSocket *ZelSocketConstructQos_(ZelSocket *socket, ZelUint32 family, ZelInt32 type, ZelInt32 protocol,
                                 ZelTransportStatus *status)
{
    if (Create(socket, family, type, protocol, status) == NULL)
        return NULL;
    socket->flowNeedsUpdate = 1;
    return socket;
}

ZelSocket *ZelSocketConstructTcp(ZelSocket *socket, ZelUint32 family, ZelBool withQos,
                                 const ZelSocketAddress *bindAddress, ZelTransportStatus *status)
{
    ZelSocket *made = withQos ? ZelSocketConstructQos_(socket, family, SOCK_STREAM, IPPROTO_TCP, status)
                              : ZelSocketConstruct(socket, family, SOCK_STREAM, IPPROTO_TCP, status);
    if (made == NULL || bindAddress == NULL)
        return made;
    return BindOrClose(socket, bindAddress, status);
}

ZelSocket *ZelSocketConstructTcpListener(ZelSocket *socket, const ZelSocketAddress *address,
                                         ZelTransportStatus *status)
{
    if (ZelSocketConstruct(socket, address->family, SOCK_STREAM, IPPROTO_TCP, status) == NULL)
        return NULL;
    // A listener on a fixed port takes it over from connections of an
    // earlier run still lingering in TIME_WAIT.
    if (address->port != 0)
        SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    if (BindOrClose(socket, address, status) == NULL)
        return NULL;
    ZelTransportStatus listened = ZelSocketListen(socket, 64);
    if (listened != ZEL_TRANSPORT_STATUS_OK)
    {
        ZelSocketDestruct(socket);
        SetStatus(status, listened);
        return NULL;
    }
    return socket;
}

ZelSocket *ZelSocketConstructUdp(ZelSocket *socket, const ZelSocketAddress *address, ZelTransportStatus *status)
{
    if (ZelSocketConstructQos_(socket, address->family, SOCK_DGRAM, IPPROTO_UDP, status) == NULL)
        return NULL;
    return BindOrClose(socket, address, status);
}

ZelSocket *ZelSocketConstructUdpAny(ZelSocket *socket, ZelUint32 family, ZelTransportStatus *status)
{
    ZelSocketAddress any;
    memset(&any, 0, sizeof(any));
    any.family = family;
    return ZelSocketConstructUdp(socket, &any, status);
}

ZelSocket *ZelSocketConstructAcceptInternal_(ZelSocket *listener, ZelSocket *socket, ZelSocketAddress *remote,
                                    ZelTransportStatus *status, ZelBool withQos)
{
    InitRecord(socket);
    struct sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    int handle = accept4(listener->handle, (struct sockaddr *)&storage, &length, SOCK_CLOEXEC);
    if (handle < 0)
    {
        SetStatus(status, ZelSocketGetLastStatus());
        return NULL;
    }
    socket->handle = handle;
    socket->family = listener->family;
    if (!ZelSocketAddressFromSystem(remote, &storage, (ZelUint32)length))
    {
        ZelSocketDestruct(socket);
        SetStatus(status, ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED);
        return NULL;
    }
    if (withQos)
        socket->flowNeedsUpdate = 1;
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelTransportGetLogCategory()))
    {
        char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
        ZelSocketAddressFormat(remote, text, sizeof(text));
        ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_INFO, "Socket %p received connection from %s. New socket:%p", (void *)listener,
                       text, (void *)socket);
    }
    SetStatus(status, ZEL_TRANSPORT_STATUS_OK);
    return socket;
}

// A local socketpair rather than a loopback TCP connection: nothing outside
// the process can race to connect to it.
ZelTransportStatus ZelSocketConstructPair(ZelSocket *first, ZelSocket *second)
{
    InitRecord(first);
    InitRecord(second);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        ZelTransportStatus status = ZelSocketGetLastStatus();
        ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_ERROR, "Couldn't construct local socket pair: %s",
                       ZelTransportStatusGetName(status));
        return status;
    }
    first->handle = fds[0];
    second->handle = fds[1];
    return ZEL_TRANSPORT_STATUS_OK;
}

void ZelSocketDestruct(ZelSocket *socket)
{
    if (socket->handle >= 0)
        close(socket->handle);
    socket->handle = -1;
}

ZelTransportStatus ZelSocketBind(ZelSocket *socket, const ZelSocketAddress *address)
{
    struct sockaddr_storage storage;
    ZelUint32 length = 0;
    if (!ZelSocketAddressToSystem(address, &storage, sizeof(storage), &length))
        return ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
    if (bind(socket->handle, (struct sockaddr *)&storage, length) != 0)
    {
        ZelTransportStatus status = ZelSocketGetLastStatus();
        char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
        ZelSocketAddressFormat(address, text, sizeof(text));
        ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_ERROR, "Bind error on socket %p for addr %s: %s", (void *)socket, text,
                       ZelTransportStatusGetName(status));
        return status;
    }
    ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_DEBUG, "Socket %p (handle %d) bind complete", (void *)socket, socket->handle);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelTransportGetLogCategory()))
    {
        ZelSocketAddress bound;
        if (ZelSocketGetLocalAddress(socket, &bound) == ZEL_TRANSPORT_STATUS_OK)
        {
            char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
            ZelSocketAddressFormat(&bound, text, sizeof(text));
            ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_INFO, "Socket %p (handle %d) bound to %s", (void *)socket, socket->handle,
                           text);
        }
    }
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketConnect(ZelSocket *socket, const ZelSocketAddress *address)
{
    struct sockaddr_storage storage;
    ZelUint32 length = 0;
    if (!ZelSocketAddressToSystem(address, &storage, sizeof(storage), &length))
        return ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
    ZelTransportStatus status = Result(connect(socket->handle, (struct sockaddr *)&storage, length));
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, ZelTransportGetLogCategory()))
    {
        char text[ZEL_SOCKET_ADDRESS_MAX_TEXT + 1];
        ZelSocketAddressFormat(address, text, sizeof(text));
        ZEL_SOCKET_LOG(ZEL_LOG_LEVEL_INFO, "Socket %p connecting to %s. (%s)", (void *)socket, text,
                       ZelTransportStatusGetName(status));
    }
    return status;
}

ZelTransportStatus ZelSocketListen(ZelSocket *socket, ZelInt32 backlog)
{
    return Result(listen(socket->handle, backlog));
}

ZelTransportStatus ZelSocketShutdown(ZelSocket *socket, ZelInt32 how)
{
    int systemHow = how == ZEL_SOCKET_SHUTDOWN_RECEIVE ? SHUT_RD : how == ZEL_SOCKET_SHUTDOWN_SEND ? SHUT_WR : SHUT_RDWR;
    return Result(shutdown(socket->handle, systemHow));
}

ZelTransportStatus ZelSocketDisconnect(ZelSocket *socket)
{
    struct sockaddr unspecified;
    memset(&unspecified, 0, sizeof(unspecified));
    unspecified.sa_family = AF_UNSPEC;
    return Result(connect(socket->handle, &unspecified, sizeof(unspecified)));
}

ZelTransportStatus ZelSocketReceive(ZelSocket *socket, void *buffer, ZelUint32 size, ZelUint32 *length)
{
    ssize_t n = recv(socket->handle, buffer, size, 0);
    if (n < 0)
    {
        *length = 0;
        return ZelSocketGetLastStatus();
    }
    *length = (ZelUint32)n;
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketSend(ZelSocket *socket, const void *data, ZelUint32 length, ZelUint32 *sent)
{
    ssize_t n = send(socket->handle, data, length, MSG_NOSIGNAL);
    if (n < 0)
    {
        *sent = 0;
        return ZelSocketGetLastStatus();
    }
    *sent = (ZelUint32)n;
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketReceiveFrom(ZelSocket *socket, void *buffer, ZelUint32 size, ZelUint32 *length,
                                        ZelSocketAddress *source)
{
    struct sockaddr_storage storage;
    socklen_t storageLength = sizeof(storage);
    ssize_t n = recvfrom(socket->handle, buffer, size, 0, (struct sockaddr *)&storage, &storageLength);
    if (n < 0)
    {
        *length = 0;
        return ZelSocketGetLastStatus();
    }
    *length = (ZelUint32)n;
    if (!ZelSocketAddressFromSystem(source, &storage, (ZelUint32)storageLength))
        return ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketReceiveBatch(ZelSocket *socket, ZelSocketDatagram *datagrams, ZelUint32 count,
                                         ZelUint32 *received)
{
    *received = 0;
    if (count > ZEL_SOCKET_MAX_RECEIVE_BATCH)
        count = ZEL_SOCKET_MAX_RECEIVE_BATCH;
    struct mmsghdr messages[ZEL_SOCKET_MAX_RECEIVE_BATCH];
    struct iovec vectors[ZEL_SOCKET_MAX_RECEIVE_BATCH];
    struct sockaddr_storage sources[ZEL_SOCKET_MAX_RECEIVE_BATCH];
    for (ZelUint32 i = 0; i < count; i++)
    {
        vectors[i].iov_base = datagrams[i].buffer;
        vectors[i].iov_len = datagrams[i].size;
        memset(&messages[i], 0, sizeof(messages[i]));
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(socket->handle, messages, count, MSG_DONTWAIT, NULL);
    if (n < 0)
        return ZelSocketGetLastStatus();
    for (int i = 0; i < n; i++)
    {
        ZelSocketDatagram *d = &datagrams[i];
        d->length = messages[i].msg_len;
        d->status = ZelSocketAddressFromSystem(&d->source, &sources[i], (ZelUint32)messages[i].msg_hdr.msg_namelen)
                        ? ZEL_TRANSPORT_STATUS_OK
                        : ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
    }
    *received = (ZelUint32)n;
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketSendTo(ZelSocket *socket, const void *data, ZelUint32 length, ZelUint32 *sent,
                                   const ZelSocketAddress *destination)
{
    ZelGatherBuffer one = {data, length};
    return ZelSocketSendMsgTo(socket, &one, 1, sent, destination);
}

ZelTransportStatus ZelSocketSendMsgTo(ZelSocket *socket, const ZelGatherBuffer *buffers, ZelUint32 count,
                                      ZelUint32 *sent, const ZelSocketAddress *destination)
{
    *sent = 0;
    if (count > ZEL_SOCKET_MAX_GATHER_BUFFERS)
        return ZEL_TRANSPORT_STATUS_MESSAGE_TOO_BIG;
    struct sockaddr_storage storage;
    ZelUint32 storageLength = 0;
    if (destination != NULL && !ZelSocketAddressToSystem(destination, &storage, sizeof(storage), &storageLength))
        return ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
    struct iovec vectors[ZEL_SOCKET_MAX_GATHER_BUFFERS];
    for (ZelUint32 i = 0; i < count; i++)
    {
        vectors[i].iov_base = (void *)buffers[i].data;
        vectors[i].iov_len = buffers[i].length;
    }
    struct msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_name = destination != NULL ? &storage : NULL;
    message.msg_namelen = destination != NULL ? storageLength : 0;
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    ssize_t n = sendmsg(socket->handle, &message, MSG_NOSIGNAL);
    if (n < 0)
        return ZelSocketGetLastStatus();
    *sent = (ZelUint32)n;
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketGetLocalAddress(ZelSocket *socket, ZelSocketAddress *address)
{
    struct sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    int rc = getsockname(socket->handle, (struct sockaddr *)&storage, &length);
    return ReadAddress(rc, &storage, length, address);
}

ZelTransportStatus ZelSocketGetPeerAddress(ZelSocket *socket, ZelSocketAddress *address)
{
    struct sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    int rc = getpeername(socket->handle, (struct sockaddr *)&storage, &length);
    return ReadAddress(rc, &storage, length, address);
}

ZelTransportStatus ZelSocketGetSendBufferSize(ZelSocket *socket, ZelInt32 *size)
{
    return GetIntOption(socket, SOL_SOCKET, SO_SNDBUF, size);
}

ZelTransportStatus ZelSocketSetSendBufferSize(ZelSocket *socket, ZelInt32 size)
{
    return SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, size);
}

ZelTransportStatus ZelSocketGetReceiveBufferSize(ZelSocket *socket, ZelInt32 *size)
{
    return GetIntOption(socket, SOL_SOCKET, SO_RCVBUF, size);
}

ZelTransportStatus ZelSocketSetReceiveBufferSize(ZelSocket *socket, ZelInt32 size)
{
    return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, size);
}

ZelTransportStatus ZelSocketGetType(ZelSocket *socket, ZelInt32 *type)
{
    return GetIntOption(socket, SOL_SOCKET, SO_TYPE, type);
}

ZelTransportStatus ZelSocketGetTos(ZelSocket *socket, ZelInt32 *tos)
{
    if (socket->family == ZEL_IPADDRESSFAMILY_IPV6)
        return GetIntOption(socket, IPPROTO_IPV6, IPV6_TCLASS, tos);
    return GetIntOption(socket, IPPROTO_IP, IP_TOS, tos);
}

ZelTransportStatus ZelSocketGetPendingError(ZelSocket *socket, ZelTransportStatus *pending)
{
    ZelInt32 error = 0;
    ZelTransportStatus status = GetIntOption(socket, SOL_SOCKET, SO_ERROR, &error);
    *pending = status == ZEL_TRANSPORT_STATUS_OK ? ZelSocketErrorCodeToStatus(error) : status;
    return status;
}

ZelTransportStatus ZelSocketGetNoDelay(ZelSocket *socket, ZelBool *noDelay)
{
    ZelInt32 value = 0;
    ZelTransportStatus status = GetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, &value);
    *noDelay = value != 0;
    return status;
}

ZelTransportStatus ZelSocketSetNoDelay(ZelSocket *socket, ZelBool noDelay)
{
    return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, noDelay ? 1 : 0);
}

ZelTransportStatus ZelSocketSetNonBlocking(ZelSocket *socket, ZelBool nonBlocking)
{
    int flags = fcntl(socket->handle, F_GETFL, 0);
    if (flags < 0)
        return ZelSocketGetLastStatus();
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return Result(fcntl(socket->handle, F_SETFL, flags));
}

ZelTransportStatus ZelSocketGetExtraOption(ZelSocket *, ZelBool *value)
{
    *value = ZEL_TRUE;
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketSetExtraOption(ZelSocket *, ZelBool)
{
    return ZEL_TRANSPORT_STATUS_OK;
}

ZelTransportStatus ZelSocketSetPrecedence(ZelSocket *socket, ZelInt32 dscp)
{
    if (socket->dscp == dscp)
        return ZEL_TRANSPORT_STATUS_OK;
    bool ipv6 = socket->family == ZEL_IPADDRESSFAMILY_IPV6;
    if (!ipv6 && socket->family != ZEL_IPADDRESSFAMILY_IPV4)
    {
        socket->dscp = dscp;
        return ZEL_TRANSPORT_STATUS_FAMILY_NOT_SUPPORTED;
    }
    // The IPv6 traffic class carries the DSCP in the same six bits as the
    // IPv4 type-of-service byte (RFC 2474 section 3).
    ZelInt32 tos = (dscp & ZEL_SOCKET_PRECEDENCE_WHOLE_TOS) ? (dscp & 0xFF) : (dscp & 63) * 4;
    ZelTransportStatus status = ipv6 ? SetIntOption(socket, IPPROTO_IPV6, IPV6_TCLASS, tos)
                                     : SetIntOption(socket, IPPROTO_IP, IP_TOS, tos);
    socket->dscp = dscp;
    return status;
}

ZelBool ZelSocketGetPrecedence(const ZelSocket *socket, ZelInt32 *dscp)
{
    if (socket->dscp < 0)
        return ZEL_FALSE;
    *dscp = socket->dscp;
    return ZEL_TRUE;
}
