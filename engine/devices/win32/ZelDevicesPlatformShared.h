// What the back ends over the platform's media services share: the engine's
// clock as the services' time source, the COM hold of their entry points, and
// system texts cut to the fixed buffers the device records keep.
#ifndef ZEL_DEVICES_PLATFORM_SHARED_H
#define ZEL_DEVICES_PLATFORM_SHARED_H

#include <memory>
#include <string>

#include "ZelBinarySemaphore.h"
#include "ZelCom.h"
#include "ZelTime.h"
#include "ZelTypes.h"
#include "media/CameraService.h"

// The clock of the services' device threads and waits: the engine's own, so
// devices follow a test's virtual time.
class ZelEngineWaiter : public media::Waiter
{
public:
    ZelEngineWaiter() { ZelBinarySemaphoreConstruct(&semaphore_); }
    ~ZelEngineWaiter() override { ZelBinarySemaphoreDestruct(&semaphore_); }
    bool WaitUntil(int64_t deadline) override { return !ZelBinarySemaphoreWaitUntil(&semaphore_, deadline); }
    void Wake() override { ZelBinarySemaphorePost(&semaphore_); }

private:
    ZelBinarySemaphore semaphore_;
};

class ZelEngineTimeSource : public media::TimeSource
{
public:
    int64_t Now() override { return ZelTimeGetCurrentMonotonicTime(); }
    std::unique_ptr<media::Waiter> NewWaiter() override { return std::make_unique<ZelEngineWaiter>(); }
};

// The calling thread's hold on COM for one entry point that creates COM
// objects: the thread must be in the engine's apartment (engine threads
// enter it before their entry function), else the entry point fails and
// the guard says why in the log.
class ZelDevicesComScope
{
public:
    ZelDevicesComScope() : held_(ZelComGuardConstruct(&guard_) != NULL) {}
    ~ZelDevicesComScope()
    {
        if (held_)
            ZelComGuardDestruct(&guard_);
    }
    ZelDevicesComScope(const ZelDevicesComScope &) = delete;
    ZelDevicesComScope &operator=(const ZelDevicesComScope &) = delete;
    bool Held() const { return held_; }

private:
    ZelComGuard guard_;
    bool held_;
};

// The one instance the back ends install.
ZelEngineTimeSource *ZelDevicesEngineTimeSource(void);

// UTF-16 system text to UTF-8 in at most size bytes with its terminator, cut
// at a character boundary.
void ZelDevicesUtf16ToUtf8(const std::u16string &text, char *out, ZelUint32 size);

// The hidden window of a manager's detector thread that receives the
// device-change notices of one device-interface class. An arrival or a
// completed removal of that class scans after 500 ms (the device settles in)
// and again 1 s later, for what the first scan missed; close destroys the
// window and destroy ends the message loop.
typedef struct ZelDeviceChangeWindow
{
    const char *windowClass;  // also the window's title
    win::GUID interfaceClass;
    void (*scan)(void *context);
    void *context;
    void *window;        // the window while it runs
    void *notification;  // its notice registration
} ZelDeviceChangeWindow;

// Creates the window on the calling thread and registers it for the
// class's notices: ZEL_DEVICE_CHANGE_WINDOW_OPEN, or which step failed
// (nothing is left behind then).
#define ZEL_DEVICE_CHANGE_WINDOW_OPEN 0u
#define ZEL_DEVICE_CHANGE_WINDOW_NO_WINDOW 1u
#define ZEL_DEVICE_CHANGE_WINDOW_NO_REGISTRATION 2u
ZelUint32 ZelDeviceChangeWindowOpen(ZelDeviceChangeWindow *change);
// Takes the window's messages until it is destroyed, then unregisters the
// notices. The window itself is destroyed by the caller (DestroyWindow is
// harmless on a window already gone).
void ZelDeviceChangeWindowRun(ZelDeviceChangeWindow *change);
void ZelDeviceChangeWindowDestroy(ZelDeviceChangeWindow *change);
// Sends the window its close message.
void ZelDeviceChangeWindowClose(void *window);

#endif  // ZEL_DEVICES_PLATFORM_SHARED_H
