// Commands documents from outside dispatched through a started SCXP stack:
// each input is split at 0xFF bytes into request bodies that one peer sends
// in turn, so that later documents reach the dialogs earlier ones opened.
// Every listener takes what it is offered.
#include <string>

#include "StackFuzz.h"
#include "ZelScxpSession.h"
#include "ZelScxpSignalingStack.h"
#include "ZelScxpSubscription.h"

namespace {

ZelInt32 AcceptSession(ZelScxpSessionListener *, ZelScxpSessionHandle, ZelBool, const ZelVector_ZelString *)
{
    return 0;
}
void Ignore(ZelScxpSessionListener *, ZelScxpSessionHandle) {}
void IgnoreReason(ZelScxpSessionListener *, ZelScxpSessionHandle, ZelScxpTerminationReason) {}
void IgnoreFlag(ZelScxpSessionListener *, ZelScxpSessionHandle, ZelBool) {}
void IgnoreShow(ZelScxpSessionListener *, ZelScxpSessionHandle, ZelUint32, const ZelShowParameters *) {}
void IgnoreHide(ZelScxpSessionListener *, ZelScxpSessionHandle, ZelUint32) {}
void IgnoreGeneric(ZelScxpSessionListener *, ZelScxpSessionHandle, const char *, const char *, ZelUint32) {}

const ZelScxpSessionListenerOps kSessionOps = {AcceptSession, Ignore,     IgnoreReason, Ignore,       IgnoreFlag,
                                               IgnoreFlag,    IgnoreShow, IgnoreHide,   IgnoreGeneric};
ZelScxpSessionListener gSessions = {&kSessionOps};

ZelInt32 AcceptSubscribe(ZelScxpNotifierListener *, ZelScxpNotifierHandle, const ZelUri *, const char *,
                         const ZelVector_ZelString *)
{
    return 0;
}
void IgnoreUnsubscribe(ZelScxpNotifierListener *, ZelScxpNotifierHandle, const ZelUri *, const char *,
                       const ZelVector_ZelString *)
{
}
const ZelScxpNotifierListenerOps kNotifierOps = {AcceptSubscribe, IgnoreUnsubscribe};
ZelScxpNotifierListener gNotifier = {&kNotifierOps};

ZelInt32 AcceptRecord(ZelScxpPublicationListener *, const ZelPresenceRecord *)
{
    return 0;
}
void IgnoreRemoval(ZelScxpPublicationListener *, const char *) {}
const ZelScxpPublicationListenerOps kPublicationOps = {AcceptRecord, AcceptRecord, IgnoreRemoval};
ZelScxpPublicationListener gPublications = {&kPublicationOps};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = ZelScxpSignalingStackInitialize();
    if (!initialized)
        std::abort();
    ZelTransportPlugIn table;
    ZelTransportPlugInConstruct(&table, StackFuzzCreateSocket, nullptr, StackFuzzDestroySocket, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, "UDP", 0, 1, 1);
    ZelTransport transport;
    transport.plugIn = &table;
    ZelTimerManager timers;
    ZelScxpSignalingStack stack;
    if (ZelTimerManagerConstruct(&timers, 16, 1, ZelAllocatorGetDefault()) == nullptr ||
        ZelScxpSignalingStackConstruct(&stack, &timers, ZelAllocatorGetDefault()) == nullptr)
        std::abort();
    ZelIpAddress ip;
    ZelIpAddressConstructFromCStr(&ip, "127.0.0.1");
    ZelSocketAddress socketAddress;
    ZelSocketAddressConstruct(&socketAddress, &ip, 5000);
    ZelTransportAddress local, source;
    ZelTransportAddressConstructFromSocketAddress(&local, &transport, &socketAddress);
    ZelSocketAddressConstruct(&socketAddress, &ip, 6000);
    ZelTransportAddressConstructFromSocketAddress(&source, &transport, &socketAddress);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:fuzz@127.0.0.1:5000;transport=UDP", ZelAllocatorGetDefault());
    if (!ZelScxpSignalingStackAddListener(&stack, &uri, &local) || !ZelScxpSignalingStackStart(&stack))
        std::abort();
    ZelUriDestruct(&uri);
    ZelTransportAddressDestruct(&local);
    ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&stack);
    (*api)->SetSessionListener(api, &gSessions, nullptr);
    (*api)->SetSubscriptionListener(api, &gNotifier, nullptr);
    (*api)->SetPublicationListener(api, &gPublications);

    ZelProtocolStackListener *listener =
        (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack.protocolStack.listeners, 0);
    StackFuzzSocket *socket = (StackFuzzSocket *)listener->socket;
    size_t start = 0;
    unsigned transaction = 1;
    for (size_t i = 0; i <= size; i++)
    {
        if (i < size && data[i] != 0xFF)
            continue;
        std::string packet = "<packet srcUri=\"scxp:peer@127.0.0.1:6000;transport=UDP\" "
                             "dstUri=\"scxp:fuzz@127.0.0.1:5000;transport=UDP\" version=\"2\"><request transactionId=\"" +
                             std::to_string(transaction++) + "\">" +
                             std::string((const char *)data + start, i - start) + "</request></packet>";
        socket->receiver->plugIn->ProcessPacket(socket->receiver, &socket->base, (const ZelUint8 *)packet.data(),
                                                (ZelUint32)packet.size(), &transport, &source, nullptr);
        start = i + 1;
    }
    ZelScxpSignalingStackDestruct(&stack);
    for (StackFuzzConnection *c : StackFuzzConnections())
        delete c;
    StackFuzzConnections().clear();
    ZelTransportAddressDestruct(&source);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
