// A call for the renderer to be attached to, without signalling or sockets:
// a local participant record whose callback slots the renderer fills, and a
// media session that reports the receive bandwidth and audio bit rate the
// test sets and records every request the renderer makes of the call (show
// requests to the router, selected-list sizes, self-view policy, per-source
// shows, hides and hand-backs to the router); it finds participants in the roster the test gives it.
// Its operations replace the renderer's call operations through
// ZelAppRendererSetCallOps.
//
// Threads: the reported values are atomics; the records are under a mutex,
// so renderer threads and the test may meet here.
#ifndef ZEL_CALL_FAKE_H
#define ZEL_CALL_FAKE_H

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

#include "ZelAppRenderer.h"

namespace zeltest {

struct CallFake
{
    struct SelectedShow
    {
        std::vector<ZelShowParameters> parameters;  // positions 0 to count - 1
        ZelUint32 count;
    };
    struct SourceShow
    {
        const void *source;
        ZelShowParameters parameters;
    };

    ZelLocalParticipant participant;
    std::atomic<ZelUint32> availableReceive{ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN};
    std::atomic<ZelUint32> audioBitRate{0};
    std::atomic<ZelUint32> maxReceive{ZEL_APP_RENDERER_BANDWIDTH_UNKNOWN};
    std::atomic<int> bandwidthReads{0};

    std::mutex mutex;
    std::vector<SelectedShow> selected;
    std::vector<ZelUint32> requestedSelected;
    std::vector<ZelInt32> selfViewPolicies;
    std::vector<ZelUint32> maxReceiveSet;
    std::vector<SourceShow> sourceShows;
    std::vector<const void *> sourceHides;
    std::vector<const void *> sourceAutos;
    std::vector<ZelInt32> dynamicViewPolicies;
    std::vector<ZelUint32> dynamicAudio;
    std::string conference;  // the conference's name; empty: a direct call
    // The call's remote participants (handles the test owns), for lookups.
    std::vector<const ZelRemoteParticipant *> roster;

    CallFake() { memset(&participant, 0, sizeof(participant)); }
    CallFake(const CallFake &) = delete;
    CallFake &operator=(const CallFake &) = delete;

    // Attaches renderer to this call with the fake's operations.
    bool Attach(ZelAppRenderer *renderer)
    {
        ZelAppRendererSetCallOps(renderer, &Ops(), this);
        return ZelAppRendererAttachLocalParticipant(renderer, &participant, nullptr) != ZEL_FALSE;
    }

    std::vector<SelectedShow> Selected()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return selected;
    }
    std::vector<ZelUint32> Requested()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requestedSelected;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        selected.clear();
        requestedSelected.clear();
        selfViewPolicies.clear();
        maxReceiveSet.clear();
        sourceShows.clear();
        sourceHides.clear();
        sourceAutos.clear();
    }

    static const ZelAppRendererCallOps &Ops()
    {
        static const ZelAppRendererCallOps ops = {
            [](void *c, ZelLocalParticipant *) -> ZelUint32 {
                Self(c)->bandwidthReads++;
                return Self(c)->availableReceive.load();
            },
            [](void *c, ZelLocalParticipant *) -> ZelUint32 { return Self(c)->audioBitRate.load(); },
            [](void *c, ZelLocalParticipant *) -> ZelUint32 { return Self(c)->maxReceive.load(); },
            [](void *c, ZelLocalParticipant *, ZelUint32 b) {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->maxReceiveSet.push_back(b);
            },
            [](void *c, ZelLocalParticipant *, const ZelShowParameters *p, ZelUint32 count) -> ZelBool {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->selected.push_back({std::vector<ZelShowParameters>(p, p + count), count});
                return ZEL_TRUE;
            },
            [](void *c, ZelLocalParticipant *, ZelUint32 count) {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->requestedSelected.push_back(count);
            },
            [](void *c, ZelLocalParticipant *, ZelInt32 policy) {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->selfViewPolicies.push_back(policy);
            },
            [](void *c, const ZelRemoteSource *s, const ZelShowParameters *p) -> ZelBool {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->sourceShows.push_back({s->impl, *p});
                return ZEL_TRUE;
            },
            [](void *c, const ZelRemoteSource *s) -> ZelBool {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->sourceHides.push_back(s->impl);
                return ZEL_TRUE;
            },
            [](void *c, ZelLocalParticipant *) -> ZelUint32 {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                return (ZelUint32)Self(c)->roster.size();
            },
            [](void *c, ZelLocalParticipant *, char *buffer, ZelUint32 size) -> ZelBool {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                if (Self(c)->conference.empty())
                    return ZEL_FALSE;
                snprintf(buffer, size, "%s", Self(c)->conference.c_str());
                return ZEL_TRUE;
            },
            [](void *c, ZelLocalParticipant *, ZelInt32 policy) {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->dynamicViewPolicies.push_back(policy);
            },
            [](void *c, ZelLocalParticipant *, ZelUint32 count) -> ZelBool {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->dynamicAudio.push_back(count);
                return ZEL_TRUE;
            },
            [](void *c, const ZelRemoteSource *s) -> ZelInt32 {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                Self(c)->sourceAutos.push_back(s->impl);
                return 1;
            },
            [](void *c, ZelLocalParticipant *, ZelRemoteParticipant *handle,
               const ZelUri *uri) -> ZelRemoteParticipant * {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                for (const ZelRemoteParticipant *p : Self(c)->roster)
                    if (ZelUriEqual(ZelRemoteParticipantGetUri(p), uri))
                        return ZelRemoteParticipantConstructCopy(handle, p);
                return nullptr;
            },
            [](void *c, ZelLocalParticipant *, ZelVector_ZelRemoteParticipant *out) -> ZelBool {
                std::lock_guard<std::mutex> lock(Self(c)->mutex);
                for (const ZelRemoteParticipant *p : Self(c)->roster)
                    if (!ZelVector_ZelRemoteParticipantPushBack(out, p))
                        return ZEL_FALSE;
                return ZEL_TRUE;
            },
        };
        return ops;
    }

private:
    static CallFake *Self(void *c) { return static_cast<CallFake *>(c); }
};

}  // namespace zeltest

#endif  // ZEL_CALL_FAKE_H
