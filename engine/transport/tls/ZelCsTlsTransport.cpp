// The TLS transport.
//
// Connection states and the functions behind each move:
//   idle (outgoing, TCP connect pending)
//     -> connecting   ZelCsTlsReceiverConnectComplete (TCP connected)
//   connecting -> open          ZelCsTlsTransportConnectionTlsConnect (handshake and host check done)
//   accepting (incoming) -> open ZelCsTlsTransportConnectionTlsAccept (handshake done, owner accepted)
//   any -> closed      a failure, the peer's close, expiry, or destruction
// The owner hears of an outgoing connection's end through ConnectComplete
// (false) before it opened and ConnectionClosed afterwards; of an incoming
// one only once it opened.
#include "ZelCsTlsTransport.h"
#include "ZelLayeredConnection.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <string.h>

#include <vector>

#include "ZelCsTlsCert.h"
#include "ZelCsTlsTrustStore.h"
#include "ZelCsTlsTransportInternal.h"
#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelStr.h"
#include "ZelTime.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

#define ZEL_TLS_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCsTlsGetLogCategory(), __VA_ARGS__)

static const char kDefaultCipherList[] = "HIGH+AES:!aNULL";
static const char kFipsCipherList[] = "FIPS+AES:!aNULL";
// Appended to every list: a list that admits eNULL would otherwise let a
// peer negotiate a suite without encryption.
static const char kNoNullEncryption[] = ":!eNULL";
static const ZelUint32 kReadPiece = 2048;
// Plain text goes to OpenSSL in runs of this size (whole 16 KiB records),
// each flushed to the underlying connection at once: a large send then
// reaches the wire while the rest is still being encrypted.
static const ZelUint32 kWriteRun = 64 * 1024;

typedef struct ZelCsTlsSocket ZelCsTlsSocket;

// The receiver the underlying socket reports to.
typedef struct ZelCsTlsSocketReceiver
{
    ZelTransportReceiver base;
    ZelCsTlsTransport *transport;
    ZelTransportReceiver *owner;  // set by Start, cleared by Stop
    SSL_CTX *context;
} ZelCsTlsSocketReceiver;

struct ZelCsTlsSocket
{
    ZelTransportSocket base;
    ZelTransportSocket *underlying;
    ZelCsTlsSocketReceiver receiver;
    ZelUint8 requireClientCertificate;
    ZelUint8 verifyServerCertificate;
    ZelUint8 verifyHostName;
    ZelString cipherList;
};

struct ZelCsTlsConnection
{
    ZelTransportConnection base;
    ZelCsTlsTransport *transport;
    ZelCsTlsSocket *socket;
    ZelTransportConnection *underlying;
    ZelUint8 verifyHostName;
    ZelUint8 verifyPeer;  // the chain is verified: the host check may trust it
    ZelString hostName;
    ZelTime created;
    void *userData;
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelInt32 state;
    SSL *ssl;
    BIO *in;   // network to OpenSSL
    BIO *out;  // OpenSSL to network
    ZelUint8 destroyed;
    ZelUint8 closeOwed;  // closed by a write failure while open: ConnectionClosed is still owed
    ZelUint8 *inCallback;
    ZelLayeredQueue queue;  // plain text not yet given to OpenSSL
    ZelCsTlsConnection *acceptPrev;
    ZelCsTlsConnection *acceptNext;
    ZelUint8 onAcceptList;
    // The record framing of the bytes fed to OpenSSL so far: header bytes
    // seen of the current record (0 to 4), its length as far as read, and
    // the body bytes still to come.
    ZelUint8 recordHeaderSeen;
    ZelUint16 recordLength;
    ZelUint32 recordBodyLeft;
    ZelUint8 recordsWaiting;  // a record header or end was fed and not yet read by OpenSSL
};

// The TLS connection as a layer over its underlying connection.
static constexpr char kTlsName[] = "TLS";
static constexpr char kTlsSocketName[] = "TLS Socket";
typedef ZelLayeredConnection<ZelLayerTraits<ZelCsTlsConnection, ZelCsTlsSocket, ZelCsTlsTransport,
                                            ZEL_CS_TLS_STATE_OPEN, ZEL_CS_TLS_STATE_CLOSED, ZelCsTlsGetLogCategory,
                                            kTlsName, kTlsSocketName, &ZelCsTlsTransport::underlying,
                                            ZelCsTlsWrapUnderlyingAddress>>
    ZelCsTlsLayered;

static inline ZelCsTlsSocket *ZelCsTlsSocketOf(ZelTransportSocket *s) { return ZelCsTlsLayered::SocketOf(s); }
static inline ZelCsTlsConnection *ZelCsTlsConnectionOf(ZelTransportConnection *c) { return ZelCsTlsLayered::Of(c); }
static inline ZelTransportReceiver *ZelCsTlsOwnerOf(ZelCsTlsSocket *s) { return ZelCsTlsLayered::OwnerOf(s); }

static void ZelCsTlsTransportConnectionDestroy(ZelCsTlsConnection *c);
static ZelBool ZelCsTlsTransportConnectionSend(ZelTransportConnection *connection, const void *data, ZelUint32 length);

// Module ---------------------------------------------------------------------------

static ZelInt32 s_moduleRefCount = 0;

static ZelBool ZelCsTlsRegisterCategory_(void)
{
    return ZelCsTlsGetLogCategory() != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair s_tlsTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},     {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize}, {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsTlsRegisterCategory_, nullptr},
};

ZelBool ZelCsTlsInitialize(void)
{
    return ZelInitTableInitializeRefCounted(s_tlsTable, ZEL_ARRAY_SIZE(s_tlsTable), &s_moduleRefCount);
}

void ZelCsTlsUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(s_tlsTable, ZEL_ARRAY_SIZE(s_tlsTable), &s_moduleRefCount);
}

// OpenSSL errors -----------------------------------------------------------------------

// The last code of the thread's error queue as text (the queue is emptied).
static const char *ZelCsTlsLastError_(char *buffer, size_t size)
{
    unsigned long last = 0, code;
    while ((code = ERR_get_error()) != 0)
        last = code;
    buffer[0] = '\0';
    if (last != 0)
        ERR_error_string_n(last, buffer, size);
    return buffer;
}

// Accept list (under the transport lock) ---------------------------------------------------

static void ZelCsTlsTransportAcceptListAdd(ZelCsTlsTransport *t, ZelCsTlsConnection *c)
{
    ZelMutexLock(&t->lock);
    c->acceptPrev = t->acceptTail;
    c->acceptNext = NULL;
    if (t->acceptTail != NULL)
        t->acceptTail->acceptNext = c;
    else
        t->acceptHead = c;
    t->acceptTail = c;
    c->onAcceptList = 1;
    ZelMutexUnlock(&t->lock);
}

static void ZelCsTlsAcceptListUnlink_(ZelCsTlsTransport *t, ZelCsTlsConnection *c)
{
    if (!c->onAcceptList)
        return;
    if (c->acceptPrev != NULL)
        c->acceptPrev->acceptNext = c->acceptNext;
    else
        t->acceptHead = c->acceptNext;
    if (c->acceptNext != NULL)
        c->acceptNext->acceptPrev = c->acceptPrev;
    else
        t->acceptTail = c->acceptPrev;
    c->acceptPrev = c->acceptNext = NULL;
    c->onAcceptList = 0;
}

// Never called with the connection's lock held (lock order).
static void ZelCsTlsAcceptListRemove_(ZelCsTlsTransport *t, ZelCsTlsConnection *c)
{
    ZelMutexLock(&t->lock);
    ZelCsTlsAcceptListUnlink_(t, c);
    ZelMutexUnlock(&t->lock);
}

ZelUint32 ZelCsTlsTransportAcceptListGetCount(ZelCsTlsTransport *transport)
{
    ZelUint32 count = 0;
    ZelMutexLock(&transport->lock);
    for (ZelCsTlsConnection *c = transport->acceptHead; c != NULL; c = c->acceptNext)
        count++;
    ZelMutexUnlock(&transport->lock);
    return count;
}

void ZelCsTlsTransportAcceptListFailExpiredConnections(ZelCsTlsTransport *transport)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelCsTlsConnection *expired = NULL;
    ZelMutexLock(&transport->lock);
    while (transport->acceptHead != NULL && now - transport->acceptHead->created >= ZEL_CS_TLS_ACCEPT_EXPIRY)
    {
        ZelCsTlsConnection *c = transport->acceptHead;
        ZelCsTlsAcceptListUnlink_(transport, c);
        ZelMutexLock(&c->lock);
        if (c->state == ZEL_CS_TLS_STATE_ACCEPTING)
        {
            c->state = ZEL_CS_TLS_STATE_CLOSED;
            c->acceptNext = expired;  // reused as the local list's link
            expired = c;
        }
        ZelMutexUnlock(&c->lock);
    }
    ZelMutexUnlock(&transport->lock);
    while (expired != NULL)
    {
        ZelCsTlsConnection *c = expired;
        expired = c->acceptNext;
        c->acceptNext = NULL;
        ZelCsTlsTransportConnectionDestroy(c);
    }
}

static void ZelCsTlsTransportAcceptListCheck(ZelTimer *, void *data)
{
    ZelCsTlsTransport *t = (ZelCsTlsTransport *)data;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "AcceptListCheck: checking for expired connections");
    ZelMutexLock(&t->lock);
    bool stopping = t->stopping != 0;
    ZelMutexUnlock(&t->lock);
    if (stopping)
        return;
    ZelCsTlsTransportAcceptListFailExpiredConnections(t);
    ZelMutexLock(&t->lock);
    if (!t->stopping)
        ZelTimerStart(&t->cleanupTimer, ZEL_CS_TLS_CLEANUP_PERIOD);
    ZelMutexUnlock(&t->lock);
}

// OpenSSL on memory BIOs (under the connection's lock) -----------------------------------

// Sends everything OpenSSL left in the outgoing BIO with one underlying
// send; *sent gets the count.
static bool ZelCsTlsTransportOpenSslFlushOutputBuf(ZelCsTlsConnection *c, long *sent)
{
    char *data = NULL;
    long length = BIO_get_mem_data(c->out, &data);
    *sent = 0;
    if (length <= 0)
        return true;
    if (c->underlying == NULL || !ZelTransportConnectionSend(c->underlying, data, (ZelUint32)length))
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed",
                    (void *)c, (void *)c->underlying);
        return false;
    }
    (void)BIO_reset(c->out);
    *sent = length;
    return true;
}

enum ZelCsTlsStep
{
    kStepConnect,
    kStepAccept,
    kStepWrite,
    kStepRead
};

// One OpenSSL operation driven until it completes or waits for received
// bytes. *result: 1 (handshake done) or the byte count; 0 when waiting.
// *closed (read only): the peer closed the TLS session.
static bool ZelCsTlsTransportOpenSslStep(ZelCsTlsConnection *c, ZelCsTlsStep step, void *data, int length,
                                         int *result, bool *closed)
{
    static const char *const kFlushFailed[] = {
        "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting connection attempt",
        "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting accept attempt",
        "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed",
        "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed"};
    static const char *const kNothingSent[] = {
        "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting connection attempt",
        "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting accept attempt",
        "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting write attempt",
        "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting read attempt"};
    static const char *const kFailed[] = {
        "TLS Connection %p (base %p) - connection attempt failed (connectResult:%d, sslErr=%d, err:%s)",
        "TLS Connection %p (base %p) - accept attempt failed (acceptResult:%d, sslErr=%d, err:%s)",
        "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
        "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)"};
    *result = 0;
    if (closed != NULL)
        *closed = false;
    while (true)
    {
        // SSL_get_error reads the thread's error queue, so it must start
        // empty; it nearly always is, and clearing walks every entry, a cost
        // paid on each 2048-byte read.
        if (ERR_peek_error() != 0)
            ERR_clear_error();
        int r;
        switch (step)
        {
        case kStepConnect: r = SSL_connect(c->ssl); break;
        case kStepAccept: r = SSL_accept(c->ssl); break;
        case kStepWrite: r = SSL_write(c->ssl, data, length); break;
        default: r = SSL_read(c->ssl, data, length); break;
        }
        long sent = 0;
        if (!ZelCsTlsTransportOpenSslFlushOutputBuf(c, &sent))
        {
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, kFlushFailed[step], (void *)c, (void *)c->underlying);
            return false;
        }
        if (r > 0)
        {
            *result = r;
            return true;
        }
        int error = SSL_get_error(c->ssl, r);
        if (error == SSL_ERROR_WANT_WRITE)
        {
            if (sent == 0)
            {
                ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, kNothingSent[step], (void *)c, (void *)c->underlying);
                return false;
            }
            continue;
        }
        if (error == SSL_ERROR_WANT_READ)
            return true;
        if (step == kStepRead && (error == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN)))
        {
            *closed = true;
            return true;
        }
        char text[256];
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, kFailed[step], (void *)c, (void *)c->underlying, r, error,
                    ZelCsTlsLastError_(text, sizeof(text)));
        return false;
    }
}

static bool ZelCsTlsTransportOpenSslConnect(ZelCsTlsConnection *c, int *done)
{
    return ZelCsTlsTransportOpenSslStep(c, kStepConnect, NULL, 0, done, NULL);
}

static bool ZelCsTlsTransportOpenSslAccept(ZelCsTlsConnection *c, int *done)
{
    return ZelCsTlsTransportOpenSslStep(c, kStepAccept, NULL, 0, done, NULL);
}

static bool ZelCsTlsTransportOpenSslSendData(ZelCsTlsConnection *c, const void *data, int length, int *written)
{
    return ZelCsTlsTransportOpenSslStep(c, kStepWrite, (void *)data, length, written, NULL);
}

static bool ZelCsTlsTransportOpenSslReadData(ZelCsTlsConnection *c, void *buffer, int size, int *count, bool *closed)
{
    return ZelCsTlsTransportOpenSslStep(c, kStepRead, buffer, size, count, closed);
}

// Follows the record framing (RFC 8446 section 5.1, the same header in
// RFC 5246 section 6.2.1: type, version, 16-bit length) of the bytes fed to
// OpenSSL. Returns true when they complete a record header or a record:
// only then can a read find anything new, a header to check or a record to
// open. Between the two a read can only report that it wants more.
static bool ZelCsTlsTrackRecords_(ZelCsTlsConnection *c, const ZelUint8 *data, ZelUint32 length)
{
    bool boundary = false;
    ZelUint32 at = 0;
    while (at < length)
    {
        if (c->recordBodyLeft > 0)
        {
            ZelUint32 take = length - at < c->recordBodyLeft ? length - at : c->recordBodyLeft;
            c->recordBodyLeft -= take;
            at += take;
            if (c->recordBodyLeft == 0)
                boundary = true;
            continue;
        }
        ZelUint8 byte = data[at++];
        if (c->recordHeaderSeen == 3)
            c->recordLength = (ZelUint16)(byte << 8);
        else if (c->recordHeaderSeen == 4)
            c->recordLength = (ZelUint16)(c->recordLength | byte);
        if (++c->recordHeaderSeen == 5)
        {
            c->recordHeaderSeen = 0;
            c->recordBodyLeft = c->recordLength;
            boundary = true;
        }
    }
    return boundary;
}

static bool ZelCsTlsTransportOpenSslProcessData(ZelCsTlsConnection *c, const ZelUint8 *data, ZelUint32 length)
{
    if (ZelCsTlsTrackRecords_(c, data, length))
        c->recordsWaiting = 1;
    if (length > 0 && BIO_write(c->in, data, (int)length) != (int)length)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TLS Connection %p (base %p) OpenSslProcessData - BIO_write failed",
                    (void *)c, (void *)c->underlying);
        return false;
    }
    return true;
}

// Send queue (under the connection's lock) ----------------------------------------------

static bool ZelCsTlsQueueAppend_(ZelCsTlsConnection *c, const void *data, ZelUint32 length)
{
    return ZelLayeredQueueAppend(&c->queue, c->allocator, data, length);
}

// Writes the queue from its head; an unsent rest stays at the head.
static bool ZelCsTlsTransportConnectionSendQueuedData(ZelCsTlsConnection *c)
{
    while (c->queue.head != NULL)
    {
        ZelLayeredQueued *item = c->queue.head;
        int written = 0;
        if (!ZelCsTlsTransportOpenSslSendData(c, item->bytes + item->offset, (int)(item->length - item->offset),
                                              &written))
        {
            ZelLayeredQueueFreeHead(&c->queue, c->allocator);
            c->state = ZEL_CS_TLS_STATE_CLOSED;
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_WARNING, "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
            return false;
        }
        item->offset += (ZelUint32)written;
        if (item->offset < item->length)
            return true;
        ZelLayeredQueueFreeHead(&c->queue, c->allocator);
    }
    return true;
}

// Callback guard ----------------------------------------------------------------------------

static bool ZelCsTlsTransportConnectionEnterCallback(ZelCsTlsConnection *c, ZelUint8 *flag)
{
    if (c->inCallback != NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_FATAL, "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. "
                                         "TLS connections will not function properly.");
        return false;
    }
    *flag = 0;
    c->inCallback = flag;
    return true;
}

// Handshake steps (entered locked, leave unlocked) -----------------------------------------

// The host check: only on a chain that verified, and a server without a
// certificate fails it.
static bool ZelCsTlsHostNameVerifies_(ZelCsTlsConnection *c)
{
    if (!c->verifyPeer || !c->verifyHostName)
        return true;
    X509 *peer = SSL_get1_peer_certificate(c->ssl);
    bool ok = peer != NULL && SSL_get_verify_result(c->ssl) == X509_V_OK && ZelCsTlsCertVerifyHostName(peer, &c->hostName);
    X509_free(peer);
    return ok;
}

static bool ZelCsTlsTransportConnectionTlsConnect(ZelCsTlsConnection *c, bool notify)
{
    ZelTransportReceiver *owner = ZelCsTlsOwnerOf(c->socket);
    int done = 0;
    const char *failure = NULL;
    if (!ZelCsTlsTransportOpenSslConnect(c, &done))
    {
        failure = "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed";
    }
    else if (!done)
    {
        ZelMutexUnlock(&c->lock);
        return true;
    }
    else if (!ZelCsTlsHostNameVerifies_(c))
    {
        c->state = ZEL_CS_TLS_STATE_CLOSED;
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_WARNING,
                    "TLS connection %p (base %p) failed because destination host name (%s) did not verify against "
                    "server's certificate.",
                    (void *)c, (void *)c->underlying, ZelStringCStr(&c->hostName));
        ZelMutexUnlock(&c->lock);
        if (notify && owner != NULL)
            ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
        return false;
    }
    else
    {
        c->state = ZEL_CS_TLS_STATE_OPEN;
        if (!ZelCsTlsTransportConnectionSendQueuedData(c))
            failure = "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed";
    }
    if (failure != NULL)
    {
        c->state = ZEL_CS_TLS_STATE_CLOSED;
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, failure, (void *)c, (void *)c->underlying);
        ZelMutexUnlock(&c->lock);
        if (notify && owner != NULL)
            ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
        return false;
    }
    if (!notify)
    {
        ZelMutexUnlock(&c->lock);
        return true;
    }
    ZelUint8 destroyed = 0;
    if (!ZelCsTlsTransportConnectionEnterCallback(c, &destroyed))
    {
        ZelMutexUnlock(&c->lock);
        return false;
    }
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p (base %p) completed", (void *)c, (void *)c->underlying);
    ZelMutexUnlock(&c->lock);
    if (owner != NULL)
        ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_TRUE);
    return ZelCsTlsLayered::LeaveCallback(c, destroyed);
}

// fromNewConnection: the underlying transport destroys its connection itself
// when the answer is null, so a failing step forgets it first.
static bool ZelCsTlsTransportConnectionTlsAccept(ZelCsTlsConnection *c, bool fromNewConnection)
{
    ZelCsTlsTransport *t = c->transport;
    int done = 0;
    const char *failure = NULL;
    if (!ZelCsTlsTransportOpenSslAccept(c, &done))
    {
        failure = "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed";
    }
    else if (!done)
    {
        ZelMutexUnlock(&c->lock);
        return true;
    }
    else
    {
        c->state = ZEL_CS_TLS_STATE_OPEN;
        if (!ZelCsTlsTransportConnectionSendQueuedData(c))
            failure = "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed";
    }
    ZelUint8 destroyed = 0;
    if (failure == NULL && !ZelCsTlsTransportConnectionEnterCallback(c, &destroyed))
        failure = "";
    if (failure != NULL)
    {
        c->state = ZEL_CS_TLS_STATE_CLOSED;
        if (failure[0] != '\0')
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, failure, (void *)c, (void *)c->underlying);
        if (fromNewConnection)
            c->underlying = NULL;
        ZelMutexUnlock(&c->lock);
        ZelCsTlsAcceptListRemove_(t, c);
        ZelCsTlsTransportConnectionDestroy(c);
        return false;
    }
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p accepted, notifying app", (void *)c);
    ZelMutexUnlock(&c->lock);
    ZelCsTlsAcceptListRemove_(t, c);
    ZelTransportReceiver *owner = ZelCsTlsOwnerOf(c->socket);
    void *user = owner != NULL ? ZelTransportReceiverNewConnection(owner, &c->socket->base, &c->base, &t->base) : NULL;
    if (destroyed)
        return false;
    ZelMutexLock(&c->lock);
    c->inCallback = NULL;
    if (user != NULL)
    {
        c->userData = user;
        ZelMutexUnlock(&c->lock);
        return true;
    }
    c->state = ZEL_CS_TLS_STATE_CLOSED;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_WARNING, "TransportReceiverNewConnection rejected new TLS connection %p.", (void *)c);
    if (fromNewConnection)
        c->underlying = NULL;
    ZelMutexUnlock(&c->lock);
    ZelCsTlsTransportConnectionDestroy(c);
    return false;
}

// Connections -----------------------------------------------------------------------------

// Chains deeper than 9 below the peer's certificate are refused whatever
// else verifies.
static int ZelCsTlsTransportOpenSslVerifyCb(int preverify, X509_STORE_CTX *store)
{
    int depth = X509_STORE_CTX_get_error_depth(store);
    if (depth > 9)
    {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        preverify = 0;
    }
    if (preverify)
        return preverify;
    int error = X509_STORE_CTX_get_error(store);
    X509 *current = X509_STORE_CTX_get_current_cert(store);
    char subject[256] = "", issuer[256] = "";
    if (current != NULL)
    {
        X509_NAME_oneline(X509_get_subject_name(current), subject, sizeof(subject));
        X509_NAME_oneline(X509_get_issuer_name(current), issuer, sizeof(issuer));
    }
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
                X509_verify_cert_error_string(error), subject, issuer, depth, error);
    return 0;
}

static bool ZelCsTlsTransportOpenSslConnectionCreate(ZelCsTlsConnection *c, bool incoming)
{
    ZelCsTlsSocket *s = c->socket;
    char text[256];
    c->ssl = SSL_new(s->receiver.context);
    if (c->ssl == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TLS Connection %p (base %p) SSL_new failed (err:%s)", (void *)c,
                    (void *)c->underlying, ZelCsTlsLastError_(text, sizeof(text)));
        return false;
    }
    c->in = BIO_new(BIO_s_mem());
    c->out = BIO_new(BIO_s_mem());
    if (c->in == NULL || c->out == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TLS Connection %p (base %p) BIO_new failed (err:%s)", (void *)c,
                    (void *)c->underlying, ZelCsTlsLastError_(text, sizeof(text)));
        BIO_free(c->in);
        BIO_free(c->out);
        c->in = c->out = NULL;
        return false;
    }
    BIO_set_mem_eof_return(c->in, -1);
    BIO_set_mem_eof_return(c->out, -1);
    SSL_set_bio(c->ssl, c->in, c->out);
    int mode;
    if (incoming)
        mode = s->requireClientCertificate
                   ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE
                   : SSL_VERIFY_NONE;
    else
        mode = s->verifyServerCertificate ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
    c->verifyPeer = mode != SSL_VERIFY_NONE;
    SSL_set_verify(c->ssl, mode, ZelCsTlsTransportOpenSslVerifyCb);
    SSL_set_verify_depth(c->ssl, 10);
    const char *base = ZelStringLength(&s->cipherList) > 0 ? ZelStringCStr(&s->cipherList)
                       : ZelCsUtilsIsFipsMode()              ? kFipsCipherList
                                                             : kDefaultCipherList;
    ZelString list;
    if (ZelStringConstructCStr(&list, base, c->allocator) == NULL ||
        ZelStringAppendCStr(&list, kNoNullEncryption) == NULL)
        return false;
    bool listOk = SSL_set_cipher_list(c->ssl, ZelStringCStr(&list)) != 0;
    if (!listOk)
    {
        ZelCsTlsLastError_(text, sizeof(text));
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "SSL_set_cipher_list of %s resulted in no available ciphers", base);
    }
    ZelStringDestruct(&list);
    if (!listOk)
        return false;
    SSL_set_options(c->ssl, SSL_OP_NO_COMPRESSION);
    // OpenSSL takes whatever the incoming BIO holds at each read, so the BIO
    // never has to move a partial record up before the next piece lands.
    SSL_set_read_ahead(c->ssl, 1);
    if (incoming)
        SSL_set_accept_state(c->ssl);
    else
        SSL_set_connect_state(c->ssl);
    return true;
}

static void ZelCsTlsConnectionFree_(ZelCsTlsConnection *c)
{
    if (c->ssl != NULL)
        SSL_free(c->ssl);  // with its two BIOs
    ZelLayeredQueueClear(&c->queue, c->allocator);
    ZelStringDestruct(&c->hostName);
    ZelMutexDestruct(&c->lock);
    ZelAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

static ZelCsTlsConnection *ZelCsTlsTransportConnectionCreate(ZelCsTlsTransport *t, ZelCsTlsSocket *s,
                                                             ZelTransportConnection *underlying, void *userData)
{
    ZelCsTlsConnection *c =
        ZelCsTlsLayered::ConnectionAllocate(s, userData, "TlsTransportConnectionCreate: MutexConstruct failed.");
    if (c == NULL)
        return NULL;
    c->underlying = underlying;
    if (ZelStringConstructDefault(&c->hostName, t->allocator) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConnectionCreate: StringConstructDefault failed.");
        ZelMutexDestruct(&c->lock);
        ZelAllocatorDeallocate(t->allocator, c, sizeof(*c));
        return NULL;
    }
    c->verifyHostName = s->verifyHostName;
    c->created = ZelTimeGetCurrentMonotonicTime();
    c->state = underlying != NULL ? ZEL_CS_TLS_STATE_ACCEPTING : ZEL_CS_TLS_STATE_IDLE;
    if (!ZelCsTlsTransportOpenSslConnectionCreate(c, underlying != NULL))
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConnectionCreate: OpenSslConnectionCreate failed.");
        ZelCsTlsConnectionFree_(c);
        return NULL;
    }
    if (underlying != NULL)
        ZelCsTlsTransportAcceptListAdd(t, c);
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p (base %p) created, incoming=%d", (void *)c, (void *)underlying,
                underlying != NULL ? 1 : 0);
    return c;
}

static void ZelCsTlsTransportConnectionDestroy(ZelCsTlsConnection *c)
{
    if (!ZelCsTlsLayered::BeginDestroy(c))
        return;
    ZelTransportConnection *underlying = c->underlying;
    ZelMutexUnlock(&c->lock);
    ZelCsTlsAcceptListRemove_(c->transport, c);
    ZelCsTlsLayered::DestroyUnderlying(c, underlying);
    ZelCsTlsConnectionFree_(c);
}

// Closing handling: by the underlying transport, and by the receive paths.
static void ZelCsTlsReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *, void *userData)
{
    ZelCsTlsConnection *c = (ZelCsTlsConnection *)userData;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p (base %p) closed", (void *)c, (void *)c->underlying);
    ZelMutexLock(&c->lock);
    ZelInt32 previous = c->state;
    bool owed = c->closeOwed != 0;
    c->closeOwed = 0;
    c->state = ZEL_CS_TLS_STATE_CLOSED;
    ZelMutexUnlock(&c->lock);
    ZelTransportReceiver *owner = ZelCsTlsOwnerOf(c->socket);
    switch (previous)
    {
    case ZEL_CS_TLS_STATE_IDLE:
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR,
                    "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
        if (owner != NULL)
            ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
        break;
    case ZEL_CS_TLS_STATE_CONNECTING:
        if (owner != NULL)
            ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
        break;
    case ZEL_CS_TLS_STATE_ACCEPTING:
        ZelCsTlsAcceptListRemove_(c->transport, c);
        ZelCsTlsTransportConnectionDestroy(c);
        break;
    case ZEL_CS_TLS_STATE_OPEN:
        if (owner != NULL)
            ZelTransportReceiverConnectionClosed(owner, &c->base, c->userData);
        break;
    default:
        if (owed && owner != NULL)
            ZelTransportReceiverConnectionClosed(owner, &c->base, c->userData);
        break;
    }
}

static void *ZelCsTlsReceiverNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *,
                                           ZelTransportConnection *connection, ZelTransport *)
{
    ZelCsTlsSocket *s = ZelCsTlsLayered::SocketOfReceiver(receiver);
    ZelCsTlsConnection *c = ZelCsTlsTransportConnectionCreate(s->receiver.transport, s, connection, NULL);
    if (c == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsReceiverNewConnection: TlsTransportConnectionCreate failed.");
        return NULL;
    }
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p",
                (void *)c, (void *)connection, (void *)s);
    ZelMutexLock(&c->lock);
    return ZelCsTlsTransportConnectionTlsAccept(c, true) ? c : NULL;
}

static void ZelCsTlsReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *, void *userData,
                                            ZelBool success)
{
    ZelCsTlsConnection *c = (ZelCsTlsConnection *)userData;
    ZelMutexLock(&c->lock);
    if (c->state != ZEL_CS_TLS_STATE_IDLE)
    {
        c->state = ZEL_CS_TLS_STATE_CLOSED;
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR,
                    "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in opening state, "
                    "aborting connection",
                    (void *)c, (void *)c->underlying, (int)success);
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (success)
    {
        c->state = ZEL_CS_TLS_STATE_CONNECTING;
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p (base %p) completed TCP connect", (void *)c,
                    (void *)c->underlying);
        ZelCsTlsTransportConnectionTlsConnect(c, true);
        return;
    }
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p (base %p) failed, TCP connect unsuccessful", (void *)c,
                (void *)c->underlying);
    c->state = ZEL_CS_TLS_STATE_CLOSED;
    ZelMutexUnlock(&c->lock);
    ZelTransportReceiver *owner = ZelCsTlsOwnerOf(c->socket);
    if (owner != NULL)
        ZelTransportReceiverConnectComplete(owner, &c->base, c->userData, ZEL_FALSE);
}

static void ZelCsTlsReceiverProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *connection,
                                        void *userData, const ZelUint8 *data, ZelUint32 length, ZelUint32,
                                        ZelUint32 passOn)
{
    ZelCsTlsConnection *c = (ZelCsTlsConnection *)userData;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) received data", (void *)c, (void *)c->underlying);
    ZelMutexLock(&c->lock);
    if (c->state == ZEL_CS_TLS_STATE_IDLE || c->state == ZEL_CS_TLS_STATE_CLOSED)
    {
        ZelMutexUnlock(&c->lock);
        return;
    }
    if (!ZelCsTlsTransportOpenSslProcessData(c, data, length))
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsReceiverProcessData: OpenSslProcessData failed, closing connection.");
        ZelMutexUnlock(&c->lock);
        ZelCsTlsReceiverConnectionClosed(receiver, connection, c);
        return;
    }
    if (c->state == ZEL_CS_TLS_STATE_CONNECTING || c->state == ZEL_CS_TLS_STATE_ACCEPTING)
    {
        bool ok = c->state == ZEL_CS_TLS_STATE_CONNECTING ? ZelCsTlsTransportConnectionTlsConnect(c, true)
                                                          : ZelCsTlsTransportConnectionTlsAccept(c, false);
        if (!ok)
            return;
        ZelMutexLock(&c->lock);
    }
    else if (!c->recordsWaiting && c->queue.head == NULL && SSL_pending(c->ssl) == 0)
    {
        // The middle of a record: the read loop would only be told to wait
        // for more bytes (an underlying stream hands over small pieces, a
        // record is up to 16 KiB).
        ZelMutexUnlock(&c->lock);
        return;
    }
    ZelTransportReceiver *owner = ZelCsTlsOwnerOf(c->socket);
    while (c->state == ZEL_CS_TLS_STATE_OPEN)
    {
        ZelUint8 plain[kReadPiece];
        int count = 0;
        bool closed = false;
        if (!ZelCsTlsTransportOpenSslReadData(c, plain, (int)sizeof(plain), &count, &closed) || closed)
        {
            ZelMutexUnlock(&c->lock);
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO,
                        "TlsReceiverProcessData: OpenSslReadData causing connection %p to close (normal close=%d).",
                        (void *)c, closed ? 1 : 0);
            ZelCsTlsReceiverConnectionClosed(receiver, connection, c);
            return;
        }
        if (c->queue.head != NULL && !ZelCsTlsTransportConnectionSendQueuedData(c))
        {
            c->closeOwed = 1;  // the closing handling tells the owner
            ZelMutexUnlock(&c->lock);
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO,
                        "TlsReceiverProcessData: OpenSslReadData causing connection %p to close because sending "
                        "failed.",
                        (void *)c);
            ZelCsTlsReceiverConnectionClosed(receiver, connection, c);
            return;
        }
        if (count == 0)
        {
            // OpenSSL has taken every whole record fed so far.
            c->recordsWaiting = 0;
            break;
        }
        ZelUint8 destroyed = 0;
        if (!ZelCsTlsTransportConnectionEnterCallback(c, &destroyed))
            break;
        ZelMutexUnlock(&c->lock);
        if (owner != NULL)
            ZelTransportReceiverProcessData(owner, &c->base, c->userData, plain, (ZelUint32)count, 0, passOn);
        if (destroyed)
            return;
        ZelMutexLock(&c->lock);
        c->inCallback = NULL;
        if (!SSL_has_pending(c->ssl) && BIO_ctrl_pending(c->in) == 0)
        {
            c->recordsWaiting = 0;
            break;
        }
    }
    ZelMutexUnlock(&c->lock);
}

static void ZelCsTlsReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint32,
                                          ZelTransport *, const ZelTransportAddress *, const ZelTransportPacketInfo *)
{
}

// Sockets ----------------------------------------------------------------------------------

static int ZelCsTlsPassPhrase_(char *buffer, int size, int, void *userData)
{
    const ZelString *password = (const ZelString *)userData;
    if (password == NULL || size <= 0)
    {
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    ZelStrLCpy(buffer, ZelStringCStr(password), (ZelUint32)size);
    // What was copied, never more than the buffer holds.
    return (int)strlen(buffer);
}

static SSL_CTX *ZelCsTlsTransportOpenSslSocketCreate(ZelCsTlsSocket *s, const ZelCsTlsAddressData *data)
{
    char text[256];
    void *base = (void *)s->underlying;
    SSL_CTX *context = SSL_CTX_new(TLS_method());
    if (context == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", (void *)s, base,
                    ZelCsTlsLastError_(text, sizeof(text)));
        return NULL;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    // OpenSSL's own DH groups for the server role: the library picks one
    // that matches the security level.
    SSL_CTX_set_dh_auto(context, 1);
    s->requireClientCertificate = data->requireClientCertificate;
    s->verifyServerCertificate = data->verifyServerCertificate;
    s->verifyHostName = data->verifyHostName;
    if (ZelStringConstructCopy(&s->cipherList, &data->cipherList) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TLS Socket %p (base %p) could not construct cipher list string", (void *)s,
                    base);
        SSL_CTX_free(context);
        return NULL;
    }
    bool ok = true;
    if (ZelStringLength(&data->authorityList) > 0)
    {
        // The list's store is read once and shared by every socket trusting
        // the same file (until the file changes).
        std::vector<bool> read;
        X509_STORE *store = ZelCsTlsSharedTrustStore({ZelStringCStr(&data->authorityList)}, 0, &read);
        if (store != NULL)
            SSL_CTX_set_cert_store(context, store);  // takes the reference
        if (store == NULL || !read[0])
        {
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR,
                        "TLS Socket %p (base %p) could not load specified certificate authority list from %s (err:%s)",
                        (void *)s, base, ZelStringCStr(&data->authorityList), ZelCsTlsLastError_(text, sizeof(text)));
            ok = false;
        }
    }
    else if ((data->requireClientCertificate || data->verifyServerCertificate) &&
             SSL_CTX_set_default_verify_paths(context) != 1)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR,
                    "TLS Socket %p (base %p) could not load the system's trusted certificates (err:%s)", (void *)s,
                    base, ZelCsTlsLastError_(text, sizeof(text)));
        ok = false;
    }
    if (ok && ZelStringLength(&data->certificate) > 0)
    {
        if (SSL_CTX_use_certificate_chain_file(context, ZelStringCStr(&data->certificate)) != 1)
        {
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR,
                        "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)", (void *)s,
                        base, ZelStringCStr(&data->certificate), ZelCsTlsLastError_(text, sizeof(text)));
            ok = false;
        }
        else
        {
            // The pass phrase is needed only while the key loads: the
            // context keeps no pointer to it afterwards.
            SSL_CTX_set_default_passwd_cb(context, ZelCsTlsPassPhrase_);
            SSL_CTX_set_default_passwd_cb_userdata(context, (void *)&data->privateKeyPassword);
            if (SSL_CTX_use_PrivateKey_file(context, ZelStringCStr(&data->privateKey), SSL_FILETYPE_PEM) != 1)
            {
                ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR,
                            "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)",
                            (void *)s, base, ZelStringCStr(&data->privateKey), ZelCsTlsLastError_(text, sizeof(text)));
                ok = false;
            }
            SSL_CTX_set_default_passwd_cb_userdata(context, NULL);
        }
    }
    if (!ok)
    {
        ZelStringDestruct(&s->cipherList);
        SSL_CTX_free(context);
        return NULL;
    }
    if (!data->verifyServerCertificate)
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_WARNING, "TLS Socket %p (base %p) does not verify the certificates of its peers",
                    (void *)s, base);
    return context;
}

static bool ZelCsTlsSocketPrepare_(ZelCsTlsSocket *s, const ZelCsTlsAddressData *data)
{
    s->receiver.context = ZelCsTlsTransportOpenSslSocketCreate(s, data);
    if (s->receiver.context != NULL)
        return true;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportCreateSocket: OpenSslSocketCreate failed.");
    return false;
}

static void ZelCsTlsSocketReleaseContext_(ZelCsTlsSocket *s)
{
    ZelStringDestruct(&s->cipherList);
    SSL_CTX_free(s->receiver.context);
}

static ZelTransportSocket *ZelCsTlsTransportCreateSocket(ZelTransport *transport, const ZelTransportAddress *local)
{
    return ZelCsTlsLayered::CreateSocket<ZelCsTlsAddressData>(
        transport, local, ZelCsTlsSocketPrepare_, ZelCsTlsSocketReleaseContext_, NULL,
        "TlsTransportCreateSocket: TransportCreateSocket failed.");
}

static void ZelCsTlsSocketRelease_(ZelCsTlsSocket *s)
{
    ZelCsTlsTransport *t = s->receiver.transport;
    // Handshakes still in progress on this socket go with it: they use its
    // context and underlying socket.
    while (true)
    {
        ZelMutexLock(&t->lock);
        ZelCsTlsConnection *c = t->acceptHead;
        while (c != NULL && c->socket != s)
            c = c->acceptNext;
        if (c != NULL)
            ZelCsTlsAcceptListUnlink_(t, c);
        ZelMutexUnlock(&t->lock);
        if (c == NULL)
            break;
        ZelCsTlsTransportConnectionDestroy(c);
    }
    ZelCsTlsSocketReleaseContext_(s);
}

static void ZelCsTlsTransportDestroySocket(ZelTransport *transport, ZelTransportSocket *socket)
{
    ZelCsTlsLayered::DestroySocket(transport, socket, ZelCsTlsSocketRelease_);
}

static bool ZelCsTlsTransportConnectionConnect(ZelCsTlsConnection *c, const ZelCsTlsAddressData *destination,
                                               ZelInt32 *connectState)
{
    ZelMutexLock(&c->lock);
    // No server name for an address literal (RFC 6066 section 3).
    if (ZelStringLength(&destination->hostName) > 0 && !ZelCsTlsCertIsIpLiteral(&destination->hostName))
        SSL_set_tlsext_host_name(c->ssl, ZelStringCStr(&destination->hostName));
    c->verifyHostName = (c->verifyHostName || destination->verifyHostName) ? 1 : 0;
    if (c->verifyHostName && ZelStringAssign(&c->hostName, &destination->hostName) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConnectionConnect: ZelStringAssign of host name failed.");
        ZelMutexUnlock(&c->lock);
        return false;
    }
    ZelInt32 state = ZEL_TRANSPORT_CONNECT_FAILED;
    c->underlying = ZelTransportSocketCreateConnection(c->socket->underlying, &destination->baseAddress, c, &state);
    if (c->underlying == NULL || state == ZEL_TRANSPORT_CONNECT_FAILED)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        ZelMutexUnlock(&c->lock);
        return false;
    }
    if (state == ZEL_TRANSPORT_CONNECT_PENDING)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p in progress", (void *)c);
        *connectState = ZEL_TRANSPORT_CONNECT_PENDING;
        ZelMutexUnlock(&c->lock);
        return true;
    }
    // The TCP connect completed at once; its ConnectComplete still follows
    // and finds the connection idle.
    *connectState = ZEL_TRANSPORT_CONNECT_PENDING;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TCP connection for TLS connection %p completed immediately, starting TLS connect",
                (void *)c);
    if (!ZelCsTlsTransportConnectionTlsConnect(c, false))
    {
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        return false;
    }
    ZelMutexLock(&c->lock);
    if (c->state == ZEL_CS_TLS_STATE_OPEN)
    {
        *connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS connection %p completed immediately", (void *)c);
    }
    ZelMutexUnlock(&c->lock);
    return true;
}

// A TLS socket starts and stops as every layered socket does: the
// underlying socket gets the layer's receiver, which hands connections up.
static ZelBool ZelCsTlsTransportSocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver)
{
    return ZelCsTlsLayered::SocketStart(socket, receiver);
}

static void ZelCsTlsTransportSocketStop(ZelTransportSocket *socket)
{
    ZelCsTlsLayered::SocketStop(socket);
}

static ZelTransportConnection *ZelCsTlsTransportSocketCreateConnection(ZelTransportSocket *socket,
                                                                       const ZelTransportAddress *remote,
                                                                       void *userData, ZelInt32 *connectState)
{
    ZelCsTlsSocket *s = ZelCsTlsSocketOf(socket);
    ZelCsTlsTransport *t = s->receiver.transport;
    *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    const ZelCsTlsAddressData *destination =
        remote != NULL && remote->transport == &t->base
            ? (const ZelCsTlsAddressData *)ZelTransportAddressGetPlugInData(remote)
            : NULL;
    if (destination == NULL)
        return NULL;
    ZelCsTlsConnection *c = ZelCsTlsTransportConnectionCreate(t, s, NULL, userData);
    if (c == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportSocketCreateConnection: TlsTransportConnectionCreate failed.");
        return NULL;
    }
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS socket %p (base %p) creating outgoing connection %p", (void *)s,
                (void *)s->underlying, (void *)c);
    if (!ZelCsTlsTransportConnectionConnect(c, destination, connectState))
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportSocketCreateConnection: TlsTransportConnectionConnect failed.");
        ZelCsTlsTransportConnectionDestroy(c);
        *connectState = ZEL_TRANSPORT_CONNECT_FAILED;
        return NULL;
    }
    return &c->base;
}

static void ZelCsTlsTransportSocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *connection)
{
    ZelCsTlsConnection *c = ZelCsTlsConnectionOf(connection);
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS socket %p (base %p) destroying connection %p", (void *)ZelCsTlsSocketOf(socket),
                (void *)ZelCsTlsSocketOf(socket)->underlying, (void *)c);
    ZelCsTlsTransportConnectionDestroy(c);
}

static ZelBool ZelCsTlsSocketIsAddressCompatible(ZelTransportSocket *socket, const ZelTransportAddress *address)
{
    ZelCsTlsSocket *s = ZelCsTlsSocketOf(socket);
    if (address == NULL || address->transport != &s->receiver.transport->base)
        return ZEL_FALSE;
    const ZelCsTlsAddressData *data = (const ZelCsTlsAddressData *)ZelTransportAddressGetPlugInData(address);
    return data != NULL && ZelTransportSocketIsAddressCompatible(s->underlying, &data->baseAddress);
}

// Connection table ------------------------------------------------------------------------

ZelInt32 ZelCsTlsTransportConnectionGetState(ZelTransportConnection *connection)
{
    return ZelCsTlsLayered::GetState(connection, ZelCsTlsTransportConnectionSend);
}

static void ZelCsTlsTransportConnectionShutDown(ZelTransportConnection *connection)
{
    ZelCsTlsLayered::ShutDown(connection);
}

// A fatal TLS error on an open connection leaves it unusable: it is closed,
// the underlying connection shut down, and the owner hears ConnectionClosed
// when the underlying connection reports its end.
static void ZelCsTlsWriteFailed_(ZelCsTlsConnection *c)
{
    if (c->state == ZEL_CS_TLS_STATE_OPEN)
        c->closeOwed = 1;
    c->state = ZEL_CS_TLS_STATE_CLOSED;
    if (c->underlying != NULL)
        ZelTransportConnectionShutDown(c->underlying);
}

// One buffer of a send: queued while the handshake runs or older data
// waits, else written (an unwritten rest is queued). index < 0: a plain send.
static bool ZelCsTlsSendOne_(ZelCsTlsConnection *c, const void *data, ZelUint32 length, long index)
{
    void *u = (void *)c->underlying;
    if (c->state != ZEL_CS_TLS_STATE_OPEN || c->queue.head != NULL)
    {
        if (index < 0)
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) queuing message", (void *)c, u);
        else
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) queuing message %lu from list", (void *)c, u,
                        (unsigned long)index);
        return ZelCsTlsQueueAppend_(c, data, length);
    }
    if (index < 0)
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) sending message", (void *)c, u);
    else
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) sending message %lu from list", (void *)c, u,
                    (unsigned long)index);
    ZelUint32 written = 0;
    while (written < length)
    {
        ZelUint32 run = length - written < kWriteRun ? length - written : kWriteRun;
        int count = 0;
        if (!ZelCsTlsTransportOpenSslSendData(c, (const ZelUint8 *)data + written, (int)run, &count))
        {
            ZelCsTlsWriteFailed_(c);
            return false;
        }
        written += (ZelUint32)count;
        if ((ZelUint32)count < run)
            break;
    }
    if (written < length)
    {
        if (index < 0)
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) queuing partial message", (void *)c, u);
        else
            ZEL_TLS_LOG(ZEL_LOG_LEVEL_DEBUG, "TLS connection %p (base %p) queuing partial message %lu from list",
                        (void *)c, u, (unsigned long)index);
        return ZelCsTlsQueueAppend_(c, (const ZelUint8 *)data + written, length - written);
    }
    return true;
}

static ZelBool ZelCsTlsTransportConnectionSend(ZelTransportConnection *connection, const void *data, ZelUint32 length)
{
    ZelCsTlsConnection *c = ZelCsTlsConnectionOf(connection);
    ZelMutexLock(&c->lock);
    bool ok = c->state != ZEL_CS_TLS_STATE_CLOSED && ZelCsTlsSendOne_(c, data, length, -1);
    ZelMutexUnlock(&c->lock);
    return ok;
}

static ZelBool ZelCsTlsTransportConnectionSendMsg(ZelTransportConnection *connection, const ZelGatherBuffer *buffers,
                                                  ZelUint32 count)
{
    ZelCsTlsConnection *c = ZelCsTlsConnectionOf(connection);
    ZelMutexLock(&c->lock);
    bool ok = c->state != ZEL_CS_TLS_STATE_CLOSED && count > 0;
    for (ZelUint32 i = 0; ok && i < count; i++)
        ok = ZelCsTlsSendOne_(c, buffers[i].data, buffers[i].length, (long)i);
    ZelMutexUnlock(&c->lock);
    return ok;
}

X509 *ZelCsTlsTransportConnectionGetPeerCertificate(ZelTransportConnection *connection, long *verifyResult)
{
    if (connection == NULL || connection->plugIn->Send != ZelCsTlsTransportConnectionSend)
        return NULL;
    ZelCsTlsConnection *c = ZelCsTlsConnectionOf(connection);
    ZelMutexLock(&c->lock);
    X509 *peer = NULL;
    if (c->state != ZEL_CS_TLS_STATE_IDLE)
    {
        peer = SSL_get1_peer_certificate(c->ssl);
        // The result also when the chain failed: OpenSSL keeps no peer
        // certificate then, and the reason is what the caller wants.
        if (verifyResult != NULL)
            *verifyResult = SSL_get_verify_result(c->ssl);
    }
    ZelMutexUnlock(&c->lock);
    return peer;
}

void ZelCsTlsTransportCertificateFree(X509 *certificate)
{
    X509_free(certificate);
}

// Transport -------------------------------------------------------------------------------

ZelBool ZelCsTlsTransportIsTls(const ZelTransport *transport)
{
    return transport != NULL && transport->plugIn->CreateSocket == ZelCsTlsTransportCreateSocket;
}

ZelCsTlsTransport *ZelCsTlsTransportConstruct(ZelCsTlsTransport *transport, const char *registerName,
                                              ZelTransport *underlying, ZelTimerManager *timerManager,
                                              ZelAllocator *allocator)
{
    if (transport == NULL || underlying == NULL || allocator == NULL)
        return NULL;
    memset((void *)transport, 0, sizeof(*transport));
    ZelCsTlsTransport *t = transport;
    t->allocator = allocator;
    if (ZelStringConstructCStr(&t->registerName, registerName != NULL ? registerName : "TLS", allocator) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConstruct: StringConstructCStr of registerName failed.");
        return NULL;
    }
    t->base.plugIn = &t->tables.plugIn;
    ZelTransportPlugInConstruct(&t->tables.plugIn, ZelCsTlsTransportCreateSocket, NULL, ZelCsTlsTransportDestroySocket,
                                ZelCsTlsConstructDefaultAddress, ZelCsTlsConstructAddressFromSocketAddress,
                                ZelCsTlsConstructAddressFromString, ZelCsTlsCopyAddressPlugInData,
                                ZelCsTlsDestructAddressPlugInData, ZelCsTlsGetAddressAsStr,
                                ZelStringCStr(&t->registerName), 1, 0, 0);
    ZelCsTlsLayered::SocketPlugInConstruct(&t->tables.socketPlugIn, ZelCsTlsTransportSocketStart,
                                           ZelCsTlsTransportSocketStop, ZelCsTlsTransportSocketCreateConnection,
                                           ZelCsTlsTransportSocketDestroyConnection, ZelCsTlsSocketIsAddressCompatible);
    ZelCsTlsLayered::ConnectionPlugInConstruct(&t->tables.connectionPlugIn, ZelCsTlsTransportConnectionShutDown,
                                               ZelCsTlsTransportConnectionSend, ZelCsTlsTransportConnectionSendMsg);
    ZelTransportReceiverPlugInConstruct(&t->tables.receiverPlugIn, ZelCsTlsReceiverNewConnection,
                                        ZelCsTlsReceiverConnectComplete, ZelCsTlsReceiverConnectionClosed,
                                        ZelCsTlsReceiverProcessData, ZelCsTlsReceiverProcessPacket);
    if (ZelMutexConstruct(&t->lock) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConstruct: ZelMutexConstruct failed.");
        ZelStringDestruct(&t->registerName);
        return NULL;
    }
    if (timerManager != NULL &&
        ZelTimerConstruct(&t->cleanupTimer, ZelCsTlsTransportAcceptListCheck, t, timerManager) == NULL)
    {
        ZEL_TLS_LOG(ZEL_LOG_LEVEL_ERROR, "TlsTransportConstruct: ZelTimerConstruct failed.");
        ZelMutexDestruct(&t->lock);
        ZelStringDestruct(&t->registerName);
        return NULL;
    }
    t->underlying = underlying;
    t->timerManager = timerManager;
    t->stopping = 0;
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "TLS Transport %p constructed (registerName:%s, cleanupTimer:%s)", (void *)t,
                ZelStringCStr(&t->registerName), timerManager != NULL ? "Y" : "N");
    if (timerManager != NULL)
        ZelTimerStart(&t->cleanupTimer, ZEL_CS_TLS_CLEANUP_PERIOD);
    return t;
}

void ZelCsTlsTransportDestruct(ZelCsTlsTransport *transport)
{
    ZEL_TLS_LOG(ZEL_LOG_LEVEL_INFO, "Destructing TLS Transport %p", (void *)transport);
    ZelMutexLock(&transport->lock);
    transport->stopping = 1;
    ZelMutexUnlock(&transport->lock);
    if (transport->timerManager != NULL)
        ZelTimerStop(&transport->cleanupTimer);
    // Handshakes still in progress belong to the transport.
    while (true)
    {
        ZelMutexLock(&transport->lock);
        ZelCsTlsConnection *c = transport->acceptHead;
        if (c != NULL)
            ZelCsTlsAcceptListUnlink_(transport, c);
        ZelMutexUnlock(&transport->lock);
        if (c == NULL)
            break;
        ZelCsTlsTransportConnectionDestroy(c);
    }
    if (transport->timerManager != NULL)
        ZelTimerDestruct(&transport->cleanupTimer);
    ZelMutexDestruct(&transport->lock);
    ZelStringDestruct(&transport->registerName);
}
