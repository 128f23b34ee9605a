// Holds the logic's event thread inside a private IN event's operation
// until released, so a test decides what is queued behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AppLogicCommands.h"
#include "SarvoClient.h"

struct EventThreadHold
{
    static constexpr ZelUint32 kEvent = 201600;
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    // Each hold has its number: an operation waits for the release of its
    // own hold, so a hold that follows a release at once cannot catch the
    // last operation before it has left.
    static inline unsigned holds = 0, entered = 0, released = 0;

    static ZelBool Operation(AppLogic *, const void *, ZelUint32)
    {
        std::unique_lock<std::mutex> hold(lock);
        const unsigned mine = ++entered;
        changed.notify_all();
        // A failing test lets it go after a minute of real time.
        changed.wait_for(hold, std::chrono::minutes(1), [mine] { return released >= mine; });
        return ZEL_TRUE;
    }
    // Returns once the event thread is held.
    static bool Hold()
    {
        unsigned mine;
        {
            std::lock_guard<std::mutex> guard(lock);
            mine = ++holds;
        }
        if (!AppLogicSetInEventOperation(kEvent, &Operation) || !SarvoClientSendEvent(kEvent, nullptr, 0)) {
            std::lock_guard<std::mutex> guard(lock);
            --holds;
            return false;
        }
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::minutes(1), [mine] { return entered >= mine; });
    }
    static void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = holds;
        changed.notify_all();
    }
    // Returns once the event thread has handled everything queued before,
    // without sending anything the logic acts on (a cancel ends a guest
    // sign-in under way).
    static bool Drain()
    {
        if (!Hold())
            return false;
        Release();
        return true;
    }
};
