// Packet envelopes from outside into a membership stack that acts as a
// focus: its member and subscription listeners are set (the tests' focus
// application, admitting and accepting every join and filling the full
// state of new subscribers), and it holds a member that a client stack
// joined through the tests' tunnel-owner pair, with the member's three
// subscribers. Each input is split at 0xFF bytes into envelope texts that
// arrive in turn through the member's session; whatever either side sends
// afterwards is delivered (a bounded number of packets), so later texts
// meet what the earlier ones changed. Both stacks and the pair are kept from
// input to input (CmcpKeptStack.h). The tags come from fixed seeds, so
// seeds can name the member's remote entity:
//   srcUri "scxp:client@127.0.0.1;tag=5EABE89216962848" reaches it; the
//   server's dialogs are 1 (member) and 2 to 4 (its subscribers), the
//   client's 1 (membership) and 2 to 4 (subscriptions).
//
// The join is most of an input's work, and a text that is no envelope
// changes nothing in either stack: the server parses each text first, the
// join is made before the first packet is handed over, and an input without
// one never joins (nor runs the clock on: it left nothing for the timers).
// Every join must exchange the very texts the first one did, so the kept
// stacks start each join as they started the first; from the second on,
// each of those texts is handed over as the parse it had then, and each body
// document inside is the one decoded then (CmcpJoinDecodes.h).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CmcpJoinDecodes.h"
#include "CmcpKeptStack.h"
#include "ZelCmcpFocusApp.h"
#include "ZelCmcpMembership.h"
#include "ZelCmcpRecordingListener.h"
#include "ZelCmcpTunnelPair.h"
#include "ZelPacket.h"
#include "ZelRand48.h"
#include "ZelTimer.h"

using namespace zelcmcptest;

namespace {

// The focus and the client membership, joined; the member is focus's first.
// The server's listeners are the focus's while it lasts.
struct Conference
{
    ZelCmcpSignalingStack *server;
    FocusApp focus;
    Heard heard;
    ZelCmcpMembershipHandle membership = nullptr;

    Conference(ZelCmcpSignalingStack *client, ZelCmcpSignalingStack *server, TunnelPair *pair) : server(server)
    {
        focus.acceptInside = true;
        focus.FillExampleState();
        focus.Serve(server);
        membership = ZelCmcpSignalingStackCreateMembership(client, "conf@router", (void *)pair->Handle(0), &heard.base,
                                                           "mesh-1");
        if (membership == nullptr || !membership->ops->Join(membership))
            std::abort();
        Exchange(pair);
        if (ZelCmcpMembershipGetState(membership) != ZEL_CMCPMEMBERSHIPSTATE_JOINED || focus.MemberCount() != 1)
            std::abort();
    }
    ~Conference() { FocusApp::Unserve(server); }
    Conference(const Conference &) = delete;
    Conference &operator=(const Conference &) = delete;

    // Delivers the join's packets. The first join's texts go as texts, and
    // are kept with their parses; every later join must send the very same
    // texts, and each goes as the parse of its first sending.
    static void Exchange(TunnelPair *pair)
    {
        CmcpJoinDecodes decodes;
        static std::vector<std::string> *texts = nullptr;
        static std::vector<ZelPacket *> *parsed = nullptr;
        if (texts == nullptr)
        {
            texts = new std::vector<std::string>;
            parsed = new std::vector<ZelPacket *>;
            while (pair->Pending() > 0)
                texts->push_back(pair->Deliver(0));
            for (const std::string &text : *texts)
            {
                parsed->push_back(ZelPacketParseCStr(text.c_str(), ZelAllocatorGetDefault()));
                if (parsed->back() == nullptr)
                    std::abort();
            }
            return;
        }
        size_t k = 0;
        for (; pair->Pending() > 0; k++)
        {
            if (k == texts->size() || !pair->PeekIs(0, (*texts)[k]))
                std::abort();  // the kept stacks no longer join as they first did
            pair->Deliver(0, (*parsed)[k]);
        }
        if (k != texts->size())
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = ZelCmcpInitialize();
    if (!initialized)
        std::abort();
    static CmcpKeptStack keptClient(CmcpKeptTimers(), 0x1234ABCDu, "scxp:client@127.0.0.1");
    static CmcpKeptStack keptServer(CmcpKeptTimers(), 0x5678EF01u, "scxp:router@127.0.0.1");
    static TunnelPair pair("scxp:router@127.0.0.1", "scxp:client@127.0.0.1");
    ZelCmcpSignalingStack &client = *keptClient.Begin();
    ZelCmcpSignalingStack &server = *keptServer.Begin();
    pair.Attach(0, &client);
    pair.Attach(1, &server);
    {
        std::optional<Conference> joined;
        const char *p = (const char *)data;
        const char *end = p + size;
        while (p <= end)
        {
            const char *cut = p;
            while (cut < end && (uint8_t)*cut != 0xFF)
                cut++;
            // As ZelCmcpSignalingStackProcessPacketFromTunnel, with the join
            // between the parse and the packet.
            ZelPacket *packet = ZelCmcpSignalingStackParsePacketFromTunnel(&server, p, (ZelUint32)(cut - p));
            if (packet != nullptr)
            {
                if (!joined)
                    joined.emplace(&client, &server, &pair);
                ZelCmcpSignalingStackProcessParsedPacketFromTunnel(&server, (void *)pair.Handle(1), packet);
                ZelPacketFree(packet);
            }
            pair.DeliverAll(64);
            // Whatever the exchange left waiting arrives nowhere.
            while (pair.Pending() > 0)
                pair.Drop(0);
            p = cut + 1;
        }
        if (!joined)
            return 0;
        // The focus's own operations on whatever state the input left.
        ZelCmcpServerMemberHandle member = joined->focus.Member(0);
        member->ops->NotifySelectedParticipants(member, nullptr);
        member->ops->NotifyConferenceFoci(member, nullptr, nullptr, nullptr);
        member->ops->SendGenericData(member, nullptr, nullptr, "chat", "bye");
        member->ops->Leave(member);
        member->ops->Terminate(member);
        ZelCmcpMembershipHandle m = joined->membership;
        m->ops->Terminate(m);
        ZelCmcpMembershipRelease(m);
        pair.FailAll();
        joined->focus.ReleaseAll();
    }
    CmcpKeptExpire();
    return 0;
}
