// A focus application for the membership tests: it sets itself as a
// stack's member and subscription listener and drives the engine's own
// server member. It admits or refuses joins, accepts inside the join's
// decision or later, fills the roster, the selected participants and the
// meshes on request, answers other packages' subscriptions with a chosen
// code, and writes one line per listener call. It keeps a reference on
// every member it heard of until it goes.
#ifndef ZEL_CMCP_FOCUS_APP_H
#define ZEL_CMCP_FOCUS_APP_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCmcpServerMember.h"

namespace zelcmcptest {

class FocusApp;

struct FocusMemberPart
{
    ZelCmcpMemberListener base;
    FocusApp *app;
};

struct FocusSubscriptionPart
{
    ZelCmcpSubscriptionListener base;
    FocusApp *app;
};

class FocusApp
{
public:
    FocusApp();
    ~FocusApp();
    FocusApp(const FocusApp &) = delete;
    FocusApp &operator=(const FocusApp &) = delete;

    // Sets (or clears) both listeners on stack.
    void Serve(ZelCmcpSignalingStack *stack);
    static void Unserve(ZelCmcpSignalingStack *stack);

    ZelCmcpMemberListener *MemberListener() { return &member_.base; }
    ZelCmcpSubscriptionListener *SubscriptionListener() { return &subscription_.base; }

    // The script.
    std::atomic<bool> admit{true};
    std::atomic<bool> acceptInside{false};  // accept from inside the join's decision
    std::atomic<bool> rejectInside{false};  // reject from inside the join's decision
    std::atomic<bool> verdict{true};        // of the view-request slots
    std::atomic<int> subscribeAnswer{0};
    // Fillers for a new subscriber's full state; unset: the slot says no.
    std::function<bool(ZelVector_ZelRosterParticipant *)> roster;
    std::function<bool(ZelVector_ZelUri *)> selected;
    std::function<bool(ZelVector_ZelMesh *)> meshes;

    std::vector<std::string> Lines();
    void Clear();
    // Members heard of in slot 0, in order.
    size_t MemberCount();
    ZelCmcpServerMemberHandle Member(size_t i);
    // Subscribers of other packages that were offered.
    ZelCmcpServerSubscriberHandle Subscriber(size_t i);

    // Fillers with a small full state: alice with a camera, alice selected,
    // mesh-1 with focus f1.
    void FillExampleState();

    // Drops the references on members and subscribers; before their stack
    // goes.
    void ReleaseAll();

    // Called by the listener slots.
    void Add(const std::string &line);
    void Heard(ZelCmcpServerMemberHandle member);
    void Offered(ZelCmcpServerSubscriberHandle subscriber);

private:
    FocusMemberPart member_;
    FocusSubscriptionPart subscription_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<ZelCmcpServerMemberHandle> members_;
    std::vector<ZelCmcpServerSubscriberHandle> subscribers_;
};

// Records for the fillers.
void AddParticipant(ZelVector_ZelRosterParticipant *roster, const char *uri, const char *name,
                    const std::vector<std::pair<const char *, ZelUint32>> &sources = {});
void AddUri(ZelVector_ZelUri *uris, const char *uri);
// A mesh: gateway (null: none), members as {id, name, contact or null},
// left member ids.
void AddMesh(ZelVector_ZelMesh *meshes, const char *id, const char *gateway,
             const std::vector<std::vector<const char *>> &members, const std::vector<const char *> &left = {});

}  // namespace zelcmcptest

#endif  // ZEL_CMCP_FOCUS_APP_H
