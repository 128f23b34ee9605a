// The SCXP stack: listeners, URIs to remote entities, the dialog table, the
// dispatch of received commands documents and the sending of commands.
#include "ZelScxpSignalingStack.h"

#include <stddef.h>
#include <string.h>

#include "ZelInitTable.h"
#include "ZelMembershipRecords.h"
#include "ZelScxpSession.h"
#include "ZelScxpSubscription.h"
#include "ZelTransportManager.h"
#include "ZelUtils.h"

#define DIALOG_BUCKETS 16u
#define LISTENER_BUCKETS 16u
// The text after the generated enumeration prefix "ZELSCXPCOMMANDBODY_" is
// the body's element name.
#define BODY_TYPE_PREFIX 19u

static ZelInt32 gCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gSessionCategory = ZEL_LOG_CATEGORY_INVALID;
static ZelInt32 gInitCount = 0;

#define LOG(level, ...) ZEL_LOG_PRINTF((level), gCategory, __VA_ARGS__)

ZelInt32 ZelScxpSignalingStackGetLogCategory(void)
{
    return gCategory;
}

ZelInt32 ZelScxpSessionDialogGetLogCategory(void)
{
    return gSessionCategory;
}

static ZelBool RegisterCategories(void)
{
    // Registered at every start: a restarted log numbers its categories anew.
    gCategory = ZelLogRegisterCategory("ZelScxpSignaling", "SCXP Signaling Stack");
    gSessionCategory = ZelLogRegisterCategory("ZelScxpSessionDialog", "SCXP Session Dialog");
    return gCategory != ZEL_LOG_CATEGORY_INVALID && gSessionCategory != ZEL_LOG_CATEGORY_INVALID;
}

static const ZelInitTablePair kInitTable[] = {
    {ZelScxpInitialize, ZelScxpUninitialize},
    {ZelCmcpInitialize, ZelCmcpUninitialize},
    {ZelMembershipRecordsInitialize, ZelMembershipRecordsUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {RegisterCategories, NULL},
};

ZelBool ZelScxpSignalingStackInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelScxpSignalingStackUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

static const char *BodyName(ZelUint32 type)
{
    const char *name = ZelScxpCommandBodyTypeToCStr(type);
    return strlen(name) > BODY_TYPE_PREFIX ? name + BODY_TYPE_PREFIX : name;
}

// Interface operations -----------------------------------------------------------

static ZelBool GetListenerUris(ZelScxpSignalingStackHandle handle, ZelVector_ZelUri *out)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelUint32 n = ZelVector_ZelUriSize(&s->listenerUris);
    for (ZelUint32 i = 0; i < n; i++)
        if (!ZelVector_ZelUriPushBack(out, ZelVector_ZelUriAt(&s->listenerUris, i)))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static ZelScxpSessionHandle CreateSession(ZelScxpSignalingStackHandle handle, const ZelUri *remoteUri,
                                          const ZelTransportAddress *address, ZelScxpSessionListener *listener)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelRemoteEntity *remote = GetRemoteByUri(address, remoteUri, s);
    if (remote == NULL)
        return NULL;
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelScxpDialog *dialog = NULL;
    if (ZelUriToString(remoteUri, &text))
        dialog = ZelScxpSignalingStackCreateSessionDialog(s, ZelStringCStr(&text), remote, listener);
    ZelStringDestruct(&text);
    ZelRemoteEntityRelease(remote);
    return dialog != NULL ? ZelScxpSessionGetInterface(ZelScxpSessionFromDialog(dialog)) : NULL;
}

static ZelCmcpMembershipHandle CreateMembership(ZelScxpSignalingStackHandle handle, const char *conference,
                                                void *tunnelOwner, ZelCmcpMembershipListener *listener,
                                                const char *meshId)
{
    return ZelCmcpSignalingStackCreateMembership(&ZelScxpSignalingStackFromHandle(handle)->cmcpStack, conference,
                                                 tunnelOwner, listener, meshId);
}

static void *CreateSubscription(ZelScxpSignalingStackHandle handle, const ZelUri *remoteUri,
                                const ZelTransportAddress *address, const char *package,
                                const ZelVector_ZelString *resources, ZelScxpSubscriptionListener *listener)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelRemoteEntity *remote = GetRemoteByUri(address, remoteUri, s);
    if (remote == NULL)
        return NULL;
    ZelScxpDialog *dialog = ZelScxpSignalingStackCreateSubscriberDialog(s, remote, package, resources, listener);
    ZelRemoteEntityRelease(remote);
    if (dialog == NULL)
        return NULL;
    ZelScxpSubscription *subscription =
        (ZelScxpSubscription *)((char *)dialog - offsetof(ZelScxpSubscription, dialog));
    return (void *)ZelScxpSubscriptionGetInterface(subscription);
}

static void *CreatePublication(ZelScxpSignalingStackHandle handle, const ZelUri *remoteUri,
                               const ZelTransportAddress *address, ZelScxpPublicationOwnerListener *listener)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelRemoteEntity *remote = GetRemoteByUri(address, remoteUri, s);
    if (remote == NULL)
        return NULL;
    ZelScxpDialog *dialog = ZelScxpSignalingStackCreatePublisherDialog(s, remote, listener);
    ZelRemoteEntityRelease(remote);
    if (dialog == NULL)
        return NULL;
    ZelScxpPublication *publication = (ZelScxpPublication *)((char *)dialog - offsetof(ZelScxpPublication, dialog));
    return (void *)ZelScxpPublicationGetInterface(publication);
}

static ZelBool SetSessionListener(ZelScxpSignalingStackHandle handle, ZelScxpSessionListener *listener,
                                  const ZelUri *localUri)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&s->listenerLock);
    if (localUri == NULL)
        s->defaultSessionListener = listener;
    else
    {
        ZelString key;
        ZelStringConstructDefault(&key, s->allocator);
        if (!ZelUriToString(localUri, &key))
            ok = ZEL_FALSE;
        else if (listener == NULL)
            ZelUnordered_ZelString__ZelVoidPtrEraseKey(&s->sessionListeners, &key);
        else
        {
            ZelPair_ZelString__ZelVoidPtr pair;
            ZelVoidPtr value = listener;
            ZelBool inserted = ZEL_FALSE;
            ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = NULL;
            if (ZelPair_ZelString__ZelVoidPtrConstruct(&pair, &key, &value) != NULL)
            {
                node = ZelUnordered_ZelString__ZelVoidPtrInsert(&s->sessionListeners, &pair, &inserted);
                ZelPair_ZelString__ZelVoidPtrDestruct(&pair);
            }
            if (node == NULL)
                ok = ZEL_FALSE;
            else if (!inserted)
                ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(node)->second = listener;
        }
        ZelStringDestruct(&key);
    }
    ZelMutexUnlock(&s->listenerLock);
    return ok;
}

static void SetMemberListener(ZelScxpSignalingStackHandle handle, void *listener, void *argument)
{
    ZelCmcpSignalingStackSetMemberListener(&ZelScxpSignalingStackFromHandle(handle)->cmcpStack, listener, argument);
}

static void SetSubscriptionListener(ZelScxpSignalingStackHandle handle, ZelScxpNotifierListener *listener,
                                    void *argument)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelMutexLock(&s->listenerLock);
    s->subscriptionListener = listener;
    ZelMutexUnlock(&s->listenerLock);
    ZelCmcpSignalingStackSetSubscriptionListener(&s->cmcpStack, listener, argument);
}

static void SetPublicationListener(ZelScxpSignalingStackHandle handle, ZelScxpPublicationListener *listener)
{
    ZelScxpSignalingStack *s = ZelScxpSignalingStackFromHandle(handle);
    ZelMutexLock(&s->listenerLock);
    s->publicationListener = listener;
    ZelMutexUnlock(&s->listenerLock);
}

static const ZelScxpSignalingStackInterface kInterface = {
    GetListenerUris,    CreateSession,      CreateMembership,        CreateSubscription,     CreatePublication,
    SetSessionListener, SetMemberListener,  SetSubscriptionListener, SetPublicationListener,
};

// Construction -------------------------------------------------------------------

ZelScxpSignalingStack *ZelScxpSignalingStackConstruct(ZelScxpSignalingStack *s, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator)
{
    if (s == NULL || timerManager == NULL || allocator == NULL)
        return NULL;
    if (ZelMutexConstruct(&s->dialogLock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&s->listenerLock) == NULL)
        goto failLocks;
    s->interface = &kInterface;
    if (ZelProtocolStackConstruct(&s->protocolStack, timerManager, s, allocator) == NULL)
        goto failProtocol;
    ZelStackConfigConstructReliable(&s->reliableConfig);
    ZelStackConfigConstructUnreliable(&s->unreliableConfig);
    s->precedence = -1;
    ZelVector_ZelUriConstructDefault(&s->listenerUris, allocator);
    if (ZelUnordered_ZelUint__ZelVoidPtrConstruct(&s->dialogs, ZelUintPointerMapHash, DIALOG_BUCKETS, allocator,
                                                  allocator) == NULL)
        goto failDialogs;
    if (ZelCmcpSignalingStackConstruct(&s->cmcpStack, timerManager, allocator) == NULL)
        goto failCmcp;
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&s->sessionListeners, ZelStringHash, LISTENER_BUCKETS, allocator,
                                                     allocator) == NULL)
        goto failListeners;
    // Commands leave at once: a session's exchanges are short and
    // latency-bound, so nothing waits to share a packet.
    s->reliableConfig.sendDelay = 0;
    s->unreliableConfig.sendDelay = 0;
    s->defaultSessionListener = NULL;
    s->subscriptionListener = NULL;
    s->publicationListener = NULL;
    s->timerManager = timerManager;
    s->allocator = allocator;
    ZelProtocolStackSetRequestHandler(&s->protocolStack, ZelScxpSignalingStackProcessRequest);
    s->nextDialogId = 1;
    return s;

failListeners:
    ZelCmcpSignalingStackDestruct(&s->cmcpStack);
failCmcp:
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&s->dialogs);
failDialogs:
    ZelVector_ZelUriDestruct(&s->listenerUris);
    ZelProtocolStackDestruct(&s->protocolStack);
failProtocol:
    ZelMutexDestruct(&s->listenerLock);
failLocks:
    ZelMutexDestruct(&s->dialogLock);
    return NULL;
}

void ZelScxpSignalingStackDestruct(ZelScxpSignalingStack *s)
{
    ZelProtocolStackStop(&s->protocolStack);
    ZelCmcpSignalingStackStop(&s->cmcpStack);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->sessionListeners);
    // The membership stack's tunnels hold sessions: it goes first.
    ZelCmcpSignalingStackDestruct(&s->cmcpStack);
    // Dialogs still in the table lose the table's reference here, so that
    // their remote entities are released before the protocol stack goes.
    for (;;)
    {
        ZelMutexLock(&s->dialogLock);
        ZelScxpDialog *dialog = NULL;
        ZelListNode_ZelPair_ZelUint__ZelVoidPtr *first = ZelUnordered_ZelUint__ZelVoidPtrBegin(&s->dialogs);
        if (first != ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs))
        {
            dialog = (ZelScxpDialog *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(first)->second;
            ZelUnordered_ZelUint__ZelVoidPtrErase(&s->dialogs, first);
        }
        ZelMutexUnlock(&s->dialogLock);
        if (dialog == NULL)
            break;
        ZelScxpDialogRelease(dialog);
    }
    ZelUnordered_ZelUint__ZelVoidPtrDestruct(&s->dialogs);
    ZelVector_ZelUriDestruct(&s->listenerUris);
    ZelProtocolStackDestruct(&s->protocolStack);
    ZelMutexDestruct(&s->listenerLock);
    ZelMutexDestruct(&s->dialogLock);
}

void ZelScxpSignalingStackSetPrecedence(ZelScxpSignalingStack *s, ZelInt32 precedence)
{
    s->precedence = precedence;
}

ZelBool ZelScxpSignalingStackAddListener(ZelScxpSignalingStack *s, const ZelUri *uri,
                                         const ZelTransportAddress *address)
{
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelBool ok = ZEL_FALSE;
    ZelTransport *transport = address->transport;
    if (ZelUriToString(uri, &text))
    {
        const ZelStackConfig *config = ZelTransportIsReliable(transport) ? &s->reliableConfig : &s->unreliableConfig;
        ZelTransportSocket *socket = NULL;
        if (ZelProtocolStackAddTransport(&s->protocolStack, transport, config))
            socket = ZelProtocolStackAddListener(&s->protocolStack, ZelStringCStr(&text), transport, address);
        if (socket == NULL)
        {
            const ZelString *hostAndPort = ZelUriGetHostAndPort((ZelUri *)uri);
            LOG(ZEL_LOG_LEVEL_ERROR, "Could not bind to SCXP signaling address %s. (Port in use?)",
                hostAndPort != NULL ? ZelStringCStr(hostAndPort) : "");
        }
        else
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Added listener: %s", ZelStringCStr(&text));
            if (s->precedence != -1)
                ZelTransportSocketSetPrecedence(socket, s->precedence);
            // Membership packets travel under the first listener's URI.
            ok = ZEL_TRUE;
            if (ZelVector_ZelUriSize(&s->listenerUris) == 0)
                ok = ZelCmcpSignalingStackAddTunnel(&s->cmcpStack, uri);
            ok = ok && ZelVector_ZelUriPushBack(&s->listenerUris, uri) ? ZEL_TRUE : ZEL_FALSE;
        }
    }
    ZelStringDestruct(&text);
    return ok;
}

ZelBool ZelScxpSignalingStackStart(ZelScxpSignalingStack *s)
{
    if (!ZelCmcpSignalingStackStart(&s->cmcpStack))
        return ZEL_FALSE;
    if (ZelProtocolStackStart(&s->protocolStack))
        return ZEL_TRUE;
    ZelCmcpSignalingStackStop(&s->cmcpStack);
    return ZEL_FALSE;
}

void ZelScxpSignalingStackStop(ZelScxpSignalingStack *s)
{
    ZelProtocolStackStop(&s->protocolStack);
    ZelCmcpSignalingStackStop(&s->cmcpStack);
}

// Remote entities ------------------------------------------------------------------

ZelRemoteEntity *GetRemoteByUri(const ZelTransportAddress *address, const ZelUri *uri, ZelScxpSignalingStack *s)
{
    if (strcmp(ZelStringCStr(&uri->scheme), "scxp") != 0)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Invalid URI. Not SCXP");
        return NULL;
    }
    const ZelString *name = ZelUriGetParameter(uri, "transport");
    if (name == NULL)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "URI does not specify a transport");
        return NULL;
    }
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ZelTransport *transport = manager != NULL ? ZelTransportManagerGetTransport(manager, ZelStringCStr(name)) : NULL;
    if (transport == NULL)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "No transport registered for %s", ZelStringCStr(name));
        return NULL;
    }
    // Without the user part, so that every user at one host, port and
    // transport shares one remote entity.
    ZelUri keyUri;
    if (ZelUriConstructCopy(&keyUri, uri) == NULL)
        return NULL;
    ZelStringAssignCStr(&keyUri.user, "");
    ZelString key;
    ZelStringConstructDefault(&key, s->allocator);
    ZelRemoteEntity *remote = NULL;
    if (ZelUriFormat(&key, &keyUri) != NULL)
    {
        if (address != NULL)
            remote = ZelProtocolStackGetRemoteByUri(&s->protocolStack, ZelStringCStr(&key), transport, address);
        else
        {
            const ZelString *hostAndPort = ZelUriGetHostAndPort(&keyUri);
            ZelTransportAddress built;
            if (hostAndPort != NULL && ZelTransportAddressConstructFromString(&built, transport, ZelStringCStr(hostAndPort),
                                                                              ZelStringLength(hostAndPort)) != NULL)
            {
                remote = ZelProtocolStackGetRemoteByUri(&s->protocolStack, ZelStringCStr(&key), transport, &built);
                ZelTransportAddressDestruct(&built);
            }
        }
    }
    ZelStringDestruct(&key);
    ZelUriDestruct(&keyUri);
    return remote;
}

// Logging --------------------------------------------------------------------------

void ZelScxpSignalingStackLogBody_(ZelInt32 category, ZelLogLevel level, const char *text)
{
    if (!ZelLogIsEnabled(level, category))
        return;
    ZelString masked;
    ZelStringConstructDefault(&masked, ZelAllocatorGetDefault());
    if (ZelProtocolStackMaskSecrets(text, (ZelUint32)strlen(text), &masked, NULL))
        ZEL_LOG_PRINTF(level, category, "%s", ZelStringCStr(&masked));
    ZelStringDestruct(&masked);
}

static void LogCommands(const ZelScxpCommands *doc, ZelBool outgoing, ZelTransactionId id)
{
    if (!ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, gCategory))
        return;
    const ZelVector_ZelScxpCommand *list = ZelScxpCommandsGetCommand(doc);
    ZelUint32 n = ZelVector_ZelScxpCommandSize(list);
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelScxpCommand *c = ZelVector_ZelScxpCommandAt(list, i);
        LOG(ZEL_LOG_LEVEL_INFO, "%s Request %u <%s>", outgoing ? "--->" : "<---", id,
            BodyName(ZelScxpCommandBodyGetType(ZelScxpCommandGetBody(c))));
    }
}

void ZelScxpSignalingStackLogReplies_(const ZelScxpReplies *replies, ZelBool outgoing, ZelTransactionId id,
                                      ZelUint32 bodyType)
{
    const ZelScxpRepliesContent *content = ZelScxpRepliesGetContent(replies);
    if (ZelScxpRepliesContentGetType(content) == ZELSCXPREPLIESCONTENT_versionMismatch)
    {
        const ZelProtocolVersionMismatch *m = ZelScxpRepliesContentGetVersionMismatch(content);
        LOG(ZEL_LOG_LEVEL_ERROR, "Version mismatch: Local = %u, %s = %u", 1u, ZelScxpRepliesGetFromCStr(replies),
            (ZelUint32)m->attributes.currentVersion);
        return;
    }
    const ZelVector_ZelScxpReply *list = ZelScxpRepliesContentGetReply(content);
    if (list == NULL)
        return;
    ZelUint32 n = ZelVector_ZelScxpReplySize(list);
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelInt32 result = *ZelScxpReplyGetResult(ZelVector_ZelScxpReplyAt(list, i));
        LOG(result >= 200 && result < 300 ? ZEL_LOG_LEVEL_INFO : ZEL_LOG_LEVEL_ERROR, "%s Response %u <%s>: %s",
            outgoing ? "--->" : "<---", id, BodyName(bodyType), ZelScxpResultCodeToCStr((ZelUint32)result));
    }
}

// Dialog table ---------------------------------------------------------------------

ZelUint32 ZelScxpSignalingStackNextDialogId(ZelScxpSignalingStack *s)
{
    ZelMutexLock(&s->dialogLock);
    ZelUint32 id = s->nextDialogId++;
    ZelMutexUnlock(&s->dialogLock);
    return id;
}

ZelBool ZelScxpSignalingStackAddDialog(ZelScxpSignalingStack *s, ZelScxpDialog *dialog)
{
    ZelPair_ZelUint__ZelVoidPtr pair;
    pair.first = dialog->localId;
    pair.second = dialog;
    ZelBool inserted = ZEL_FALSE;
    ZelMutexLock(&s->dialogLock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrInsert(&s->dialogs, &pair, &inserted);
    ZelMutexUnlock(&s->dialogLock);
    if (node == NULL || !inserted)
        return ZEL_FALSE;
    ZelScxpDialogAddReference(dialog);
    return ZEL_TRUE;
}

ZelScxpDialog *ZelScxpSignalingStackFindDialog(ZelUint32 localId, ZelScxpSignalingStack *s)
{
    ZelScxpDialog *dialog = NULL;
    ZelMutexLock(&s->dialogLock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrFind(&s->dialogs, &localId);
    if (node != ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs))
    {
        dialog = (ZelScxpDialog *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second;
        ZelScxpDialogAddReference(dialog);
    }
    ZelMutexUnlock(&s->dialogLock);
    return dialog;
}

void ZelScxpSignalingStackRemoveDialog(ZelScxpSignalingStack *s, ZelUint32 localId)
{
    ZelScxpDialog *dialog = NULL;
    ZelMutexLock(&s->dialogLock);
    ZelListNode_ZelPair_ZelUint__ZelVoidPtr *node = ZelUnordered_ZelUint__ZelVoidPtrFind(&s->dialogs, &localId);
    if (node != ZelUnordered_ZelUint__ZelVoidPtrEnd(&s->dialogs))
    {
        dialog = (ZelScxpDialog *)ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(node)->second;
        ZelUnordered_ZelUint__ZelVoidPtrErase(&s->dialogs, node);
    }
    ZelMutexUnlock(&s->dialogLock);
    // The last reference may destroy the dialog, which must not happen
    // under the table's lock.
    if (dialog != NULL)
        ZelScxpDialogRelease(dialog);
}

// Registers a dialog constructed with one reference; the dialog with one
// reference for the caller, or null (the object destroyed).
static ZelScxpDialog *Register(ZelScxpSignalingStack *s, ZelScxpDialog *dialog)
{
    if (dialog == NULL)
        return NULL;
    if (!ZelScxpSignalingStackAddDialog(s, dialog))
    {
        ZelScxpDialogRelease(dialog);
        return NULL;
    }
    // The construction's reference now belongs to the table; AddDialog took
    // the caller's.
    return dialog;
}

ZelScxpDialog *ZelScxpSignalingStackCreateSessionDialog(ZelScxpSignalingStack *s, const char *remoteUriText,
                                                        ZelRemoteEntity *remote, ZelScxpSessionListener *listener)
{
    ZelScxpSession *session =
        ZelScxpSessionCreate(ZelScxpSignalingStackNextDialogId(s), remoteUriText, remote, listener, s);
    return Register(s, session != NULL ? &session->dialog : NULL);
}

ZelScxpDialog *ZelScxpSignalingStackCreateSubscriberDialog(ZelScxpSignalingStack *s, ZelRemoteEntity *remote,
                                                           const char *package, const ZelVector_ZelString *resources,
                                                           ZelScxpSubscriptionListener *listener)
{
    ZelScxpSubscription *o =
        ZelScxpSubscriptionCreate(ZelScxpSignalingStackNextDialogId(s), remote, package, resources, listener, s);
    return Register(s, o != NULL ? &o->dialog : NULL);
}

ZelScxpDialog *ZelScxpSignalingStackCreatePublisherDialog(ZelScxpSignalingStack *s, ZelRemoteEntity *remote,
                                                          ZelScxpPublicationOwnerListener *listener)
{
    ZelScxpPublication *o = ZelScxpPublicationCreate(ZelScxpSignalingStackNextDialogId(s), remote, listener, s);
    return Register(s, o != NULL ? &o->dialog : NULL);
}

ZelScxpDialog *ZelScxpSignalingStackCreateNotifierDialog(ZelScxpSignalingStack *s, ZelRemoteEntity *remote)
{
    ZelScxpNotifier *o = ZelScxpNotifierCreate(ZelScxpSignalingStackNextDialogId(s), remote, s);
    return Register(s, o != NULL ? &o->dialog : NULL);
}

ZelScxpDialog *ZelScxpSignalingStackCreatePublicationDialog(ZelScxpSignalingStack *s, ZelRemoteEntity *remote)
{
    ZelScxpPublicationReceiver *o = ZelScxpPublicationReceiverCreate(ZelScxpSignalingStackNextDialogId(s), remote, s);
    return Register(s, o != NULL ? &o->dialog : NULL);
}

// Listener offers ------------------------------------------------------------------

void ZelScxpSignalingStackOfferSession(ZelScxpSignalingStack *s, ZelScxpSessionHandle session,
                                       ZelScxpSessionListener **listener, const char *toUri, ZelBool focusFlag,
                                       const ZelVector_ZelString *conferenceList, ZelInt32 *result)
{
    ZelMutexLock(&s->listenerLock);
    ZelScxpSessionListener *chosen = s->defaultSessionListener;
    if (toUri != NULL && !ZelUnordered_ZelString__ZelVoidPtrEmpty(&s->sessionListeners))
    {
        ZelString key;
        if (ZelStringConstructCStr(&key, toUri, s->allocator) != NULL)
        {
            ZelListNode_ZelPair_ZelString__ZelVoidPtr *node =
                ZelUnordered_ZelString__ZelVoidPtrFind(&s->sessionListeners, &key);
            if (node != ZelUnordered_ZelString__ZelVoidPtrEnd(&s->sessionListeners))
                chosen = (ZelScxpSessionListener *)ZelUnordered_ZelString__ZelVoidPtrIteratorDeref(node)->second;
            ZelStringDestruct(&key);
        }
    }
    *listener = chosen;
    if (chosen != NULL)
        *result = chosen->ops->Initiated(chosen, session, focusFlag, conferenceList);
    ZelMutexUnlock(&s->listenerLock);
}

void ZelScxpSignalingStackOfferSubscription(ZelScxpSignalingStack *s, void *notifier,
                                            ZelScxpNotifierListener **listener, const ZelUri *subscriberUri,
                                            const char *package, const ZelVector_ZelString *resources,
                                            ZelInt32 *result)
{
    ZelMutexLock(&s->listenerLock);
    ZelScxpNotifierListener *l = s->subscriptionListener;
    *listener = l;
    if (l != NULL)
        *result = l->ops->SubscribeReceived(l, (ZelScxpNotifierHandle)notifier, subscriberUri, package, resources);
    ZelMutexUnlock(&s->listenerLock);
}

void ZelScxpSignalingStackOfferUnsubscribe(ZelScxpSignalingStack *s, void *notifier, ZelScxpNotifierListener *l,
                                           const ZelUri *subscriberUri, const char *package,
                                           const ZelVector_ZelString *resources)
{
    if (l == NULL)
        return;
    ZelMutexLock(&s->listenerLock);
    l->ops->UnsubscribeReceived(l, (ZelScxpNotifierHandle)notifier, subscriberUri, package, resources);
    ZelMutexUnlock(&s->listenerLock);
}

static void OfferRecord(ZelScxpSignalingStack *s, ZelScxpPublicationListener **listener, const void *presence,
                        ZelInt32 *result, ZelBool update)
{
    ZelMutexLock(&s->listenerLock);
    ZelScxpPublicationListener *l = s->publicationListener;
    *listener = l;
    if (l != NULL)
    {
        ZelPresenceRecord record;
        ZelPresenceRecordConstruct(&record, s->allocator);
        if (ZelPresenceRecordFromPackagePresence((const ZelPresencePackagePresence *)presence, &record))
            *result = update ? l->ops->PublicationModified(l, &record) : l->ops->PublishReceived(l, &record);
        else
            *result = 2;
        ZelPresenceRecordDestruct(&record);
    }
    ZelMutexUnlock(&s->listenerLock);
}

void ZelScxpSignalingStackOfferPublication(ZelScxpSignalingStack *s, ZelScxpPublicationListener **listener,
                                           const void *presence, ZelInt32 *result)
{
    OfferRecord(s, listener, presence, result, ZEL_FALSE);
}

void ZelScxpSignalingStackOfferPublicationUpdate(ZelScxpSignalingStack *s, ZelScxpPublicationListener **listener,
                                                 const void *presence, ZelInt32 *result)
{
    OfferRecord(s, listener, presence, result, ZEL_TRUE);
}

void ZelScxpSignalingStackOfferPublicationRemoval(ZelScxpSignalingStack *s, ZelScxpPublicationListener **listener,
                                                  const char *entity)
{
    ZelMutexLock(&s->listenerLock);
    ZelScxpPublicationListener *l = s->publicationListener;
    *listener = l;
    if (l != NULL)
        l->ops->PublicationRemoved(l, entity);
    ZelMutexUnlock(&s->listenerLock);
}

// Receiving ------------------------------------------------------------------------

// The command's own dialog id with the code: the reply to a command that
// reached no dialog.
static ZelBool AppendErrorReply(ZelVector_ZelScxpReply *replies, const ZelScxpCommand *command, ZelInt32 code,
                                ZelAllocator *allocator)
{
    ZelScxpReply reply;
    if (ZelScxpReplyConstruct(&reply, ZelProtocolHeaderInfoGetDialogId(ZelScxpCommandGetHeader(command)), code,
                              allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVector_ZelScxpReplyPushBack(replies, &reply) ? ZEL_TRUE : ZEL_FALSE;
    ZelScxpReplyDestruct(&reply);
    return ok;
}

static ZelScxpDialog *CreateDialogFor(ZelScxpSignalingStack *s, ZelRemoteEntity *remote, ZelUint32 type,
                                      ZelInt32 *code)
{
    switch (type)
    {
    case ZELSCXPCOMMANDBODY_sessionInitiate:
    {
        ZelScxpDialog *dialog =
            ZelScxpSignalingStackCreateSessionDialog(s, ZelRemoteEntityGetUri(remote), remote, NULL);
        if (dialog == NULL)
            *code = 500;
        return dialog;
    }
    case ZELSCXPCOMMANDBODY_subscribe:
    case ZELSCXPCOMMANDBODY_publish:
    {
        ZelMutexLock(&s->listenerLock);
        ZelBool listening = type == ZELSCXPCOMMANDBODY_subscribe ? s->subscriptionListener != NULL
                                                                 : s->publicationListener != NULL;
        ZelMutexUnlock(&s->listenerLock);
        if (!listening)
        {
            *code = 501;
            return NULL;
        }
        ZelScxpDialog *dialog = type == ZELSCXPCOMMANDBODY_subscribe
                                    ? ZelScxpSignalingStackCreateNotifierDialog(s, remote)
                                    : ZelScxpSignalingStackCreatePublicationDialog(s, remote);
        if (dialog == NULL)
            *code = 404;
        return dialog;
    }
    default:
        *code = 404;
        return NULL;
    }
}

// One command; false when it failed. Its reply is appended.
static ZelBool ZelScxpSignalingStackDispatchCommand(ZelScxpSignalingStack *s, ZelRemoteEntity *remote, const char *from,
                                                    const ZelScxpCommand *command, ZelVector_ZelScxpReply *replies,
                                                    ZelBool *appended)
{
    const ZelProtocolDialogId *id = ZelProtocolHeaderInfoGetDialogId(ZelScxpCommandGetHeader(command));
    ZelUint32 senderId = id->local;
    ZelUint32 type = ZelScxpCommandBodyGetType(ZelScxpCommandGetBody(command));
    ZelScxpDialog *dialog = NULL;
    ZelInt32 code = 404;
    *appended = ZEL_FALSE;
    const ZelUint32 *remoteId = ZelProtocolDialogIdGetRemote(id);
    if (remoteId != NULL)
    {
        dialog = ZelScxpSignalingStackFindDialog(*remoteId, s);
        // A dialog answers only the peer it was opened with: the sender's
        // own id alone would let any peer reach another peer's dialog.
        if (dialog != NULL && dialog->remote != remote)
        {
            ZelScxpDialogRelease(dialog);
            dialog = NULL;
        }
        if (dialog != NULL)
        {
            ZelUint32 known = ZelScxpDialogGetRemoteId(dialog);
            if (known == 0)
                ZelScxpDialogSetRemoteId(dialog, senderId);
            else if (known != senderId)
            {
                ZelScxpDialogRelease(dialog);
                dialog = NULL;
            }
        }
    }
    else
    {
        dialog = CreateDialogFor(s, remote, type, &code);
        if (dialog != NULL)
            ZelScxpDialogSetRemoteId(dialog, senderId);
    }
    if (dialog == NULL)
    {
        *appended = AppendErrorReply(replies, command, code, s->allocator);
        return ZEL_FALSE;
    }

    ZelProtocolDialogId replyId;
    ZelProtocolDialogIdConstruct(&replyId, ZelScxpDialogGetRemoteId(dialog), s->allocator);
    ZelProtocolDialogIdSetRemote(&replyId, dialog->localId);
    ZelScxpReply reply;
    ZelBool ok = ZEL_FALSE;
    if (ZelScxpReplyConstruct(&reply, &replyId, 200, s->allocator) != NULL)
    {
        if (dialog->handler != NULL)
            dialog->handler->handler(dialog, from, command, &reply);
        else
            // A publisher takes no commands; one addressed to it breaks the
            // protocol.
            ZelScxpReplySetResult(&reply, 402);
        ok = *ZelScxpReplyGetResult(&reply) == 200 ? ZEL_TRUE : ZEL_FALSE;
        *appended = ZelVector_ZelScxpReplyPushBack(replies, &reply) ? ZEL_TRUE : ZEL_FALSE;
        ZelScxpReplyDestruct(&reply);
    }
    ZelProtocolDialogIdDestruct(&replyId);
    ZelScxpDialogRelease(dialog);
    return ok;
}

static void ZelScxpSignalingStackProcessCommands(ZelScxpSignalingStack *s, ZelRemoteEntity *remote,
                                                 ZelTransaction *transaction, const ZelScxpCommands *doc)
{
    if (!ZelScxpCommandsIsVersionSupported(doc))
    {
        // No versionMismatch reply: the peer's transaction times out.
        LOG(ZEL_LOG_LEVEL_ERROR, "Invalid SCXP version used by %s", ZelRemoteEntityGetUri(remote));
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
        return;
    }
    const ZelScxpCommandsAtomic *atomic = ZelScxpCommandsGetAtomic(doc);
    ZelBool stopOnFailure = atomic != NULL && (*atomic == 2 || *atomic == 3);
    const ZelVector_ZelScxpCommand *list = ZelScxpCommandsGetCommand(doc);
    ZelUint32 n = ZelVector_ZelScxpCommandSize(list);
    ZelVector_ZelScxpReply replies;
    ZelVector_ZelScxpReplyConstructDefault(&replies, s->allocator);
    ZelBool built = ZEL_TRUE;
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelBool appended = ZEL_FALSE;
        ZelBool ok = ZelScxpSignalingStackDispatchCommand(s, remote, ZelScxpCommandsGetFromCStr(doc),
                                                          ZelVector_ZelScxpCommandAt(list, i), &replies, &appended);
        if (!appended)
            built = ZEL_FALSE;
        if (!ok && stopOnFailure)
            break;
    }

    ZelString from;
    ZelStringConstructDefault(&from, s->allocator);
    ZelMutexLock(&remote->lock);
    if (ZelStringAssign(&from, &remote->localUri) == NULL)
        built = ZEL_FALSE;
    ZelMutexUnlock(&remote->lock);
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelScxpRepliesContent content;
    ZelScxpReplies answer;
    ZelResponse response;
    ZelBool haveContent = ZEL_FALSE, haveAnswer = ZEL_FALSE, haveResponse = ZEL_FALSE;
    if (built)
        haveContent = ZelScxpRepliesContentConstructReply(&content, &replies, s->allocator) != NULL;
    if (haveContent)
        haveAnswer = ZelScxpRepliesConstruct(&answer, &from, &content, ZelScxpRepliesCurrentVersion(), s->allocator) !=
                     NULL;
    if (haveAnswer && ZelScxpRepliesSerializeDocument(&answer, ZEL_FALSE, ZEL_TRUE, &text))
        haveResponse = ZelResponseConstructCStr(&response, ZelStringCStr(&text), 0, s->allocator) != NULL;
    if (haveResponse)
    {
        ZelTransactionId id = ZelTransactionGetId(transaction);
        ZelRemoteEntitySendResponse(remote, &response, transaction);
        ZelScxpSignalingStackLogBody_(gCategory, ZEL_LOG_LEVEL_SENT, ZelStringCStr(&text));
        ZelUint32 firstType = ZelScxpCommandBodyGetType(ZelScxpCommandGetBody(ZelVector_ZelScxpCommandAt(list, 0)));
        ZelScxpSignalingStackLogReplies_(&answer, ZEL_TRUE, id, firstType);
        ZelResponseDestruct(&response);
    }
    else
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
    if (haveAnswer)
        ZelScxpRepliesDestruct(&answer);
    if (haveContent)
        ZelScxpRepliesContentDestruct(&content);
    ZelStringDestruct(&text);
    ZelStringDestruct(&from);
    ZelVector_ZelScxpReplyDestruct(&replies);
}

void ZelScxpSignalingStackProcessRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *transaction,
                                         const ZelRequest *request, void *userData)
{
    ZelScxpSignalingStack *s = (ZelScxpSignalingStack *)userData;
    const ZelString *body = ZelRequestGetUnparsed(request);
    ZelScxpCommands *doc = body != NULL ? ZelScxpCommandsParse(ZelStringCStr(body), ZelStringLength(body), s->allocator)
                                        : NULL;
    ZelTransactionId id = ZelTransactionGetId(transaction);
    if (doc == NULL || ZelVector_ZelScxpCommandSize(ZelScxpCommandsGetCommand(doc)) == 0)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Could not parse request %u", id);
        if (doc != NULL)
            ZelScxpCommandsDelete(doc);
        ZelRemoteEntitySendResponse(remote, NULL, transaction);
        return;
    }
    ZelScxpSignalingStackLogBody_(gCategory, ZEL_LOG_LEVEL_RECEIVED, ZelStringCStr(body));
    LogCommands(doc, ZEL_FALSE, id);
    ZelScxpSignalingStackProcessCommands(s, remote, transaction, doc);
    ZelScxpCommandsDelete(doc);
}

// Sending --------------------------------------------------------------------------

ZelTransaction *ZelScxpSignalingStackSendCommands_(ZelScxpSignalingStack *s, const char *fromText,
                                                   ZelRemoteEntity *remote, const ZelScxpCommand *commands,
                                                   ZelUint32 count, ZelTransactionCallback responseCallback,
                                                   void *userData)
{
    ZelScxpCommands doc;
    if (ZelScxpCommandsConstructCStr(&doc, fromText, commands, count, ZelScxpCommandsCurrentVersion(), s->allocator) ==
        NULL)
        return NULL;
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    ZelTransaction *t = NULL;
    ZelRequest request;
    if (ZelScxpCommandsSerializeDocument(&doc, ZEL_FALSE, ZEL_TRUE, &text) &&
        ZelRequestConstructCStr(&request, ZelStringCStr(&text), 0, s->allocator) != NULL)
    {
        t = ZelRemoteEntitySendRequest(remote, &request, responseCallback, userData);
        // The transaction may already be complete and gone; its id stays in
        // the request.
        if (t != NULL)
        {
            ZelScxpSignalingStackLogBody_(gCategory, ZEL_LOG_LEVEL_SENT, ZelStringCStr(&text));
            LogCommands(&doc, ZEL_TRUE, *ZelRequestGetTransactionId(&request));
        }
        ZelRequestDestruct(&request);
    }
    ZelStringDestruct(&text);
    ZelScxpCommandsDestruct(&doc);
    return t;
}

void ZelScxpSignalingStackProcessTunnelPacket_(ZelScxpSignalingStack *s, ZelScxpSessionHandle session,
                                               const char *packet)
{
    ZelCmcpSignalingStackProcessTunnelPacket(&s->cmcpStack, (void *)session, packet);
}
