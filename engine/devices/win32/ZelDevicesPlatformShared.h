// What the back ends over the platform's media services share: the engine's
// clock as the services' time source, and system texts cut to the fixed
// buffers the device records keep.
#ifndef ZEL_DEVICES_PLATFORM_SHARED_H
#define ZEL_DEVICES_PLATFORM_SHARED_H

#include <memory>
#include <string>

#include "ZelBinarySemaphore.h"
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

// The one instance the back ends install.
ZelEngineTimeSource *ZelDevicesEngineTimeSource(void);

// UTF-16 system text to UTF-8 in at most size bytes with its terminator, cut
// at a character boundary.
void ZelDevicesUtf16ToUtf8(const std::u16string &text, char *out, ZelUint32 size);

#endif  // ZEL_DEVICES_PLATFORM_SHARED_H
