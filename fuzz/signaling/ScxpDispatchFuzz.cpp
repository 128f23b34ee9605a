// Commands documents from outside dispatched through a started SCXP stack:
// each input is split at 0xFF bytes into request bodies that one peer sends
// in turn, so that later documents reach the dialogs earlier ones opened.
// Every listener takes what it is offered. The first 64 bodies are sent and
// the rest of the input is not read: the largest tables a request fills
// (the stack's dialogs, 16 buckets at first, and a remote entity's
// transactions, 50) both grow within that many, and no other count in the
// stack needs more; mutated inputs held hundreds of bodies, most of them
// empty, each costing a whole envelope.
//
// Building a stack starts two threads (the remote-deleting threads of the
// SCXP stack and of its membership stack) and joining them again costs far
// more than an input, so one stack is kept from input to input on the
// virtual clock. After each input its timers run out what the input left
// open. Dialogs still open then (an accepted session, a subscription within
// its time) are taken out of the stack's table as its destruction takes
// them, except after the first such input and every kDestroyOpenEvery-th,
// when the stack is destroyed with them in; a stack that still holds a
// dialog or a remote entity afterwards, or whose tables have grown, is
// replaced by a fresh one, so every input meets a stack as freshly built:
// no remote entity remembering earlier transaction numbers, and dialog
// numbers from 1. (Destroying the stack for every open dialog took a tenth
// of the inputs, each costing more than an input in thread joins and
// starts.)
#include <string.h>

#include <string>

#include "StackFuzz.h"
#include "ZelCmcpSignalingStack.h"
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

// The peer every request comes from.
const char kPeerUri[] = "scxp:peer@127.0.0.1:6000;transport=UDP";
// Request bodies read from one input.
const unsigned kMaxBodies = 64;
// Of the inputs that leave a dialog open, one in this many has the stack
// destroyed with it.
const unsigned kDestroyOpenEvery = 8;

// The stack with its transport, listening as scxp:fuzz@127.0.0.1:5000 over
// a transport without a network.
class KeptScxpStack
{
public:
    KeptScxpStack()
    {
        ZelTransportPlugInConstruct(&table_, StackFuzzCreateSocket, nullptr, StackFuzzDestroySocket, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, "UDP", 0, 1, 1);
        transport_.plugIn = &table_;
        if (ZelTimerManagerConstruct(&timers_, 16, 1, ZelAllocatorGetDefault()) == nullptr)
            std::abort();
        ZelIpAddress ip;
        ZelIpAddressConstructFromCStr(&ip, "127.0.0.1");
        ZelSocketAddress socketAddress;
        ZelSocketAddressConstruct(&socketAddress, &ip, 6000);
        ZelTransportAddressConstructFromSocketAddress(&source_, &transport_, &socketAddress);
        Build();
    }
    KeptScxpStack(const KeptScxpStack &) = delete;
    KeptScxpStack &operator=(const KeptScxpStack &) = delete;

    // Hands one datagram to the stack as if it came from the peer. After the
    // first, the input holds the peer's remote entity (found, or made as the
    // stack makes it for a datagram from the peer) to its end, as a dialog
    // or an open transaction would: a request the stack declines leaves the
    // entity with nothing holding it, and it went to the deleting thread
    // after each such datagram only to be made again for the next one.
    void Receive(const std::string &packet)
    {
        socket_->receiver->plugIn->ProcessPacket(socket_->receiver, &socket_->base, (const ZelUint8 *)packet.data(),
                                                 (ZelUint32)packet.size(), &transport_, &source_, nullptr);
        if (peer_ == nullptr)
            peer_ = ZelProtocolStackGetRemoteByUri(&stack_.protocolStack, kPeerUri, &transport_, &source_);
    }

    // After an input: the timers run out what it left open and what its
    // open dialogs held, and the remote entities released are deleted
    // before the input ends (libFuzzer counts a free after the input as a
    // leak to look for, a whole-heap scan each time); connections the stack
    // let go of are freed; a stack still holding anything is rebuilt.
    void Finish()
    {
        if (peer_ != nullptr)
            ZelProtocolStackReleaseRemote(&stack_.protocolStack, peer_);
        peer_ = nullptr;
        RunOut();
        if (DialogCount() != 0 && openAfterInput_++ % kDestroyOpenEvery != 0)
        {
            DropDialogs();
            RunOut();
        }
        if (!Empty())
        {
            ZelScxpSignalingStackDestruct(&stack_);
            Build();
        }
        else
        {
            stack_.nextDialogId = 1;
            stack_.cmcpStack.nextDialogId = 1;
        }
        StackFuzzFreeDestroyedConnections();
    }

private:
    // The timers run out, and the remote entities released are deleted.
    void RunOut()
    {
        FuzzExpireTimers(&timers_);
        ZelProtocolStackWaitForReleases(&stack_.protocolStack);
        ZelProtocolStackWaitForReleases(&stack_.cmcpStack.protocolStack);
    }

    ZelUint32 DialogCount()
    {
        ZelMutexLock(&stack_.dialogLock);
        ZelUint32 count = ZelUnordered_ZelUint__ZelVoidPtrSize(&stack_.dialogs);
        ZelMutexUnlock(&stack_.dialogLock);
        return count;
    }

    // Every dialog in the stack's table loses the table's reference.
    void DropDialogs()
    {
        for (;;)
        {
            ZelMutexLock(&stack_.dialogLock);
            ZelListNode_ZelPair_ZelUint__ZelVoidPtr *first = ZelUnordered_ZelUint__ZelVoidPtrBegin(&stack_.dialogs);
            bool none = first == ZelUnordered_ZelUint__ZelVoidPtrEnd(&stack_.dialogs);
            ZelUint32 id = none ? 0 : ZelUnordered_ZelUint__ZelVoidPtrIteratorDeref(first)->first;
            ZelMutexUnlock(&stack_.dialogLock);
            if (none)
                return;
            ZelScxpSignalingStackRemoveDialog(&stack_, id);
        }
    }

    // Nothing held, and every table at the size it was built with.
    bool Empty()
    {
        ZelMutexLock(&stack_.dialogLock);
        bool empty = ZelUnordered_ZelUint__ZelVoidPtrSize(&stack_.dialogs) == 0 &&
                     ZelUnordered_ZelUint__ZelVoidPtrBucketCount(&stack_.dialogs) == builtBuckets_[0];
        ZelMutexUnlock(&stack_.dialogLock);
        ZelMutexLock(&stack_.protocolStack.lock);
        empty = empty && ZelUnordered_ZelString__ZelVoidPtrSize(&stack_.protocolStack.remotes) == 0 &&
                ZelUnordered_ZelString__ZelVoidPtrBucketCount(&stack_.protocolStack.remotes) == builtBuckets_[1];
        ZelMutexUnlock(&stack_.protocolStack.lock);
        ZelMutexLock(&stack_.cmcpStack.protocolStack.lock);
        empty = empty && ZelUnordered_ZelString__ZelVoidPtrSize(&stack_.cmcpStack.protocolStack.remotes) == 0 &&
                ZelUnordered_ZelString__ZelVoidPtrBucketCount(&stack_.cmcpStack.protocolStack.remotes) == builtBuckets_[2];
        ZelMutexUnlock(&stack_.cmcpStack.protocolStack.lock);
        return empty && ZelCmcpSignalingStackDialogCount(&stack_.cmcpStack) == 0;
    }

    void Build()
    {
        if (ZelScxpSignalingStackConstruct(&stack_, &timers_, ZelAllocatorGetDefault()) == nullptr)
            std::abort();
        ZelIpAddress ip;
        ZelIpAddressConstructFromCStr(&ip, "127.0.0.1");
        ZelSocketAddress socketAddress;
        ZelSocketAddressConstruct(&socketAddress, &ip, 5000);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromSocketAddress(&local, &transport_, &socketAddress);
        ZelUri uri;
        ZelUriConstructCStr(&uri, "scxp:fuzz@127.0.0.1:5000;transport=UDP", ZelAllocatorGetDefault());
        if (!ZelScxpSignalingStackAddListener(&stack_, &uri, &local) || !ZelScxpSignalingStackStart(&stack_))
            std::abort();
        ZelUriDestruct(&uri);
        ZelTransportAddressDestruct(&local);
        ZelScxpSignalingStackHandle api = ZelScxpSignalingStackGetInterface(&stack_);
        (*api)->SetSessionListener(api, &gSessions, nullptr);
        (*api)->SetSubscriptionListener(api, &gNotifier, nullptr);
        (*api)->SetPublicationListener(api, &gPublications);
        ZelProtocolStackListener *listener =
            (ZelProtocolStackListener *)*ZelVector_ZelVoidPtrAt(&stack_.protocolStack.listeners, 0);
        socket_ = (StackFuzzSocket *)listener->socket;
        builtBuckets_[0] = ZelUnordered_ZelUint__ZelVoidPtrBucketCount(&stack_.dialogs);
        builtBuckets_[1] = ZelUnordered_ZelString__ZelVoidPtrBucketCount(&stack_.protocolStack.remotes);
        builtBuckets_[2] = ZelUnordered_ZelString__ZelVoidPtrBucketCount(&stack_.cmcpStack.protocolStack.remotes);
    }

    ZelTransportPlugIn table_;
    ZelTransport transport_;
    ZelTimerManager timers_;
    ZelScxpSignalingStack stack_;
    StackFuzzSocket *socket_ = nullptr;
    ZelTransportAddress source_;
    ZelRemoteEntity *peer_ = nullptr;
    ZelUint32 builtBuckets_[3] = {};
    unsigned openAfterInput_ = 0;  // inputs that left a dialog open
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = ZelScxpSignalingStackInitialize();
    if (!initialized)
        std::abort();
    // Kept for the whole run, never destroyed (like the other kept stacks).
    static KeptScxpStack *kept = [] {
        FuzzUseVirtualClock();
        return new KeptScxpStack;
    }();
    // The envelope before the transaction number, built once.
    static const std::string head =
        std::string("<packet srcUri=\"") + kPeerUri +
        "\" dstUri=\"scxp:fuzz@127.0.0.1:5000;transport=UDP\" version=\"2\"><request transactionId=\"";
    // The bodies are found with memchr: a loop of the target's own over
    // every byte had its comparisons traced.
    std::string packet;
    const char *at = (const char *)data, *end = at + size;
    for (unsigned transaction = 1; transaction <= kMaxBodies; transaction++)
    {
        const char *stop = at < end ? (const char *)memchr(at, 0xFF, (size_t)(end - at)) : nullptr;
        if (stop == nullptr)
            stop = end;
        packet.assign(head);
        packet += std::to_string(transaction);
        packet += "\">";
        packet.append(at, (size_t)(stop - at));
        packet += "</request></packet>";
        kept->Receive(packet);
        if (stop == end)
            break;
        at = stop + 1;
    }
    kept->Finish();
    return 0;
}
