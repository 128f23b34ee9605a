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
    static inline bool entered = false;
    static inline bool released = false;

    static ZelBool Operation(AppLogic *, const void *, ZelUint32)
    {
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        // A failing test lets it go after a minute of real time.
        changed.wait_for(hold, std::chrono::minutes(1), [] { return released; });
        return ZEL_TRUE;
    }
    // Returns once the event thread is held.
    static bool Hold()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            entered = released = false;
        }
        if (!AppLogicSetInEventOperation(kEvent, &Operation) || !SarvoClientSendEvent(kEvent, nullptr, 0))
            return false;
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::minutes(1), [] { return entered; });
    }
    static void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};
