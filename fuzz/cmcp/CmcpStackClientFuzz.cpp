// Packet envelopes from outside into a membership stack that holds a live
// client membership: joined (join answered, accept received) with its three
// subscriptions waiting for their replies. Each input is split at 0xFF bytes
// into envelope texts that arrive in turn through the membership's session,
// so later texts meet whatever the earlier ones changed. The stack and the
// pair are kept from input to input (CmcpKeptStack.h). The tags come from
// a fixed seed, so seeds can name the membership's remote entity:
//   srcUri "scxp:router@127.0.0.1;tag=34120E33C339E431" reaches it, and the
//   client's dialogs are 1 (membership), 2 to 4 (subscriptions).
// The focus's answer and accept that join the membership are the same texts
// for every input: each is parsed the first time and handed over as that
// parse afterwards, with the body documents decoded then
// (CmcpJoinDecodes.h).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "CmcpJoinDecodes.h"
#include "CmcpKeptStack.h"
#include "ZelCmcpMembership.h"
#include "ZelCmcpTunnelPair.h"
#include "ZelPacket.h"
#include "ZelRand48.h"
#include "ZelTimer.h"

using namespace zelcmcptest;

namespace {

void Ignore(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, ZelInt32) {}
void IgnoreFlag(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, ZelBool) {}
void IgnoreRoster(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelVector_ZelRosterParticipant *) {}
void IgnoreChange(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelVector_ZelRosterParticipant *,
                  const ZelVector_ZelRosterParticipant *, const ZelVector_ZelUri *)
{
}
void IgnoreSelected(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelUri *, ZelUint32) {}
void IgnoreMeshes(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelVector_ZelMesh *) {}
void IgnoreMeshChange(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const ZelVector_ZelMesh *,
                      const ZelVector_ZelMesh *, const ZelVector_ZelString *)
{
}
void IgnoreData(ZelCmcpMembershipListener *, ZelCmcpMembershipHandle, const char *, const char *, const char *,
                const char *)
{
}

const ZelCmcpMembershipListenerOps kOps = {Ignore,         IgnoreFlag,   Ignore,           IgnoreRoster, IgnoreChange,
                                           IgnoreSelected, IgnoreMeshes, IgnoreMeshChange, IgnoreData};
ZelCmcpMembershipListener gListener = {&kOps};

std::string Envelope(const std::string &src, const std::string &dst, const char *kind, unsigned id,
                     const std::string &body)
{
    return "<packet srcUri=\"" + src + "\" dstUri=\"" + dst + "\" version=\"2\"><" + kind + " transactionId=\"" +
           std::to_string(id) + "\">" + body + "</" + kind + "></packet>";
}

// Hands the k-th text of the join to stack as if it came through end 0 of
// pair: the first time as the text's parse, kept; later the text must be
// the same, and goes as that parse.
void Join(ZelCmcpSignalingStack *stack, TunnelPair &pair, size_t k, const std::string &text)
{
    static std::vector<std::pair<std::string, ZelPacket *>> *kept = new std::vector<std::pair<std::string, ZelPacket *>>;
    if (k == kept->size())
        kept->emplace_back(text, ZelCmcpSignalingStackParsePacketFromTunnel(stack, text.data(), (ZelUint32)text.size()));
    if (k >= kept->size() || (*kept)[k].first != text)
        std::abort();  // the kept stack no longer joins as it first did
    ZelCmcpSignalingStackProcessParsedPacketFromTunnel(stack, (void *)pair.Handle(0), (*kept)[k].second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = ZelCmcpInitialize();
    if (!initialized)
        std::abort();
    static CmcpKeptStack kept(CmcpKeptTimers(), 0x1234ABCDu, "scxp:client@127.0.0.1");
    static TunnelPair pair("scxp:router@127.0.0.1", "scxp:client@127.0.0.1");
    ZelCmcpSignalingStack *stack = kept.Begin();
    pair.Attach(0, stack);
    {
        ZelCmcpMembershipHandle m =
            ZelCmcpSignalingStackCreateMembership(stack, "conf@router", (void *)pair.Handle(0), &gListener, "mesh-1");
        if (m == nullptr || !m->ops->Join(m))
            std::abort();
        std::string join = pair.Drop(0);
        std::string focus = PacketAttribute(join, "dstUri");
        std::string client = PacketAttribute(join, "srcUri");
        {
            CmcpJoinDecodes decodes;
            Join(stack, pair, 0,
                 Envelope(focus, client, "response", 1,
                          "<replies version=\"5\"><from>f</from><reply result=\"200\"><dialogId><local>1</local>"
                          "<remote>77</remote></dialogId></reply></replies>"));
            Join(stack, pair, 1,
                 Envelope(focus, client, "request", 1,
                          "<commands version=\"5\"><from>f</from><command><dialogId><local>77</local>"
                          "<remote>1</remote></dialogId><cAcc/></command></commands>"));
        }
        const char *p = (const char *)data;
        const char *end = p + size;
        while (p <= end)
        {
            const char *cut = p;
            while (cut < end && (uint8_t)*cut != 0xFF)
                cut++;
            ZelCmcpSignalingStackProcessPacketFromTunnel(stack, (void *)pair.Handle(0), p, (ZelUint32)(cut - p));
            // What the client answered or sent counts as delivered; nothing
            // more comes back.
            while (pair.Pending() > 0)
                pair.Drop(0);
            p = cut + 1;
        }
        m->ops->Leave(m);
        m->ops->Terminate(m);
        ZelCmcpMembershipRelease(m);
        pair.FailAll();
    }
    CmcpKeptExpire();
    return 0;
}
