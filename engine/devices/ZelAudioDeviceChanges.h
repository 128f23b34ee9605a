// The device-change handling both audio managers share: a scan reconciles
// the manager's device list with the devices present now (gone ones
// removed, new ones added, the virtual "Same as system" device first and
// switched to the system default), and every change reaches each listener.
// The listeners' side too: the first start scans and starts the tracking,
// the last stop ends it and frees the devices, and each handle reads the
// list under the manager's lock.
//
// T describes one manager: its internal manager, handle and device types,
// the device vector and listener list, the device and tracking operations,
// its event numbers and its log texts. The manager's lock is held around
// every device-change operation here.
#ifndef ZEL_AUDIO_DEVICE_CHANGES_H
#define ZEL_AUDIO_DEVICE_CHANGES_H

#include <string.h>

#include <new>

#include "ZelAllocator.h"
#include "ZelAudioBackEnd.h"
#include "ZelAudioCommonDirectSound.h"
#include "ZelAudioDeviceManagerCoreAudio.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"

// The listener list and handle plumbing of a manager description: H is the
// handle type (its list is ZelList_<H>Ptr, kept in the manager's
// "listeners"), field the handle's pointer to the internal manager.
#define ZEL_AUDIO_DEVICE_CHANGES_LISTENERS(H, field)                                          \
    typedef H Handle;                                                                         \
    static ZelListNode_##H##Ptr *ListenersBegin(Manager *manager)                             \
    {                                                                                         \
        return ZelList_##H##PtrBegin(&manager->listeners);                                    \
    }                                                                                         \
    static ZelListNode_##H##Ptr *ListenersEnd(Manager *manager)                               \
    {                                                                                         \
        return ZelList_##H##PtrEnd(&manager->listeners);                                      \
    }                                                                                         \
    static ZelListNode_##H##Ptr *ListenersNext(ZelListNode_##H##Ptr *node)                    \
    {                                                                                         \
        return ZelList_##H##PtrIteratorNext(node);                                            \
    }                                                                                         \
    static ZelListNode_##H##Ptr *ListenersInsert(Manager *manager, Handle **element)          \
    {                                                                                         \
        return ZelList_##H##PtrInsert(&manager->listeners, ListenersEnd(manager), element);   \
    }                                                                                         \
    static void ListenersErase(Manager *manager, ZelListNode_##H##Ptr *node)                  \
    {                                                                                         \
        ZelList_##H##PtrErase(&manager->listeners, node);                                     \
    }                                                                                         \
    static Manager *ManagerOf(Handle *handle)                                                 \
    {                                                                                         \
        return handle->field;                                                                 \
    }                                                                                         \
    static void SetManagerOf(Handle *handle, Manager *manager)                                \
    {                                                                                         \
        handle->field = manager;                                                              \
    }                                                                                         \
    static void ListenersConstruct(Manager *manager, ZelAllocator *allocator)                 \
    {                                                                                         \
        ZelList_##H##PtrConstruct(&manager->listeners, allocator);                            \
    }                                                                                         \
    static void ListenersDestruct(Manager *manager)                                           \
    {                                                                                         \
        ZelList_##H##PtrDestruct(&manager->listeners);                                        \
    }

template <class T>
struct ZelAudioDeviceChanges
{
    typedef typename T::Manager Manager;
    typedef typename T::Device Device;

    static ZelUint32 Count(Manager *manager) { return ZelVector_ZelVoidPtrSize(T::Devices(manager)); }

    static Device *At(Manager *manager, ZelUint32 i)
    {
        return (Device *)*ZelVector_ZelVoidPtrAt(T::Devices(manager), i);
    }

    static void Notify(Manager *manager, typename T::Event event, Device *device)
    {
        for (auto *node = T::ListenersBegin(manager); node != T::ListenersEnd(manager); node = T::ListenersNext(node))
        {
            auto *handle = node->value;
            if (handle->callback != NULL)
                handle->callback(handle, event, device, handle->userData);
        }
    }

    static void Free(Manager *manager, Device *device)
    {
        T::Destruct(device);
        ZelAllocatorDeallocate(manager->allocator, device, sizeof(Device));
    }

    // Frees every device and empties the list.
    static void FreeAll(Manager *manager)
    {
        for (ZelUint32 i = 0; i < Count(manager); ++i)
            Free(manager, At(manager, i));
        ZelVector_ZelVoidPtrClear(T::Devices(manager));
    }

    // Takes the device at i out of the list, announces its removal and frees
    // it; a log call given is made before the announcement or, when the
    // manager logs removals late, after it.
    static void Remove(Manager *manager, ZelUint32 i, void (*log)(Device *) = NULL)
    {
        Device *device = At(manager, i);
        if (log != NULL && !T::kLogRemovalAfterNotice)
            log(device);
        ZelVector_ZelVoidPtrErase(T::Devices(manager), ZelVector_ZelVoidPtrAt(T::Devices(manager), i));
        Notify(manager, T::kRemoved, device);
        if (log != NULL && T::kLogRemovalAfterNotice)
            log(device);
        Free(manager, device);
    }

    // Every device not among the descriptions goes, then the virtual device
    // when it is the only one left.
    static void RemoveDevices(Manager *manager, const ZelVector_ZelAudioDeviceDescription *devices)
    {
        for (ZelUint32 i = 0; i < Count(manager);)
        {
            Device *device = At(manager, i);
            ZelBool listed = ZEL_FALSE;
            for (const ZelAudioDeviceDescription *d = devices->begin; d != devices->end && !listed; ++d)
                listed = ZelStringEqual(&d->id, &device->id);
            if (device->isVirtual || listed)
            {
                ++i;
                continue;
            }
            Remove(manager, i, T::LogRemoved);
        }
        if (!T::UsesEndpointService() || Count(manager) != 1)
            return;
        Device *last = At(manager, 0);
        if (last->isVirtual)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, T::Category(), T::kVirtualRemovedText, T::Name(last),
                           T::PhysicalId(last));
            Remove(manager, 0);
        }
        else
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), T::kNotVirtualText, T::Name(last), T::Id(last));
        }
    }

    // Adds one device and announces it; false (nothing added) on failure.
    static ZelBool AddDevice(Manager *manager, const char *name, const char *id, const char *manufacturer,
                             ZelBool isVirtual)
    {
        Device *device = (Device *)ZelAllocatorAllocate(manager->allocator, sizeof(Device));
        if (device == NULL)
            return ZEL_FALSE;
        if (T::Construct(manager, device, name, id, manufacturer, isVirtual) == NULL)
        {
            ZelAllocatorDeallocate(manager->allocator, device, sizeof(Device));
            return ZEL_FALSE;
        }
        void *element = device;
        if (!ZelVector_ZelVoidPtrPushBack(T::Devices(manager), &element))
        {
            Free(manager, device);
            return ZEL_FALSE;
        }
        Notify(manager, T::kAdded, device);
        return ZEL_TRUE;
    }

    static void LogAdded(ZelBool added, const char *name, const char *id)
    {
        if (added)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, T::Category(), T::kAddedText, name, id);
        else
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), T::kUnableToAddText, name, id);
    }

    // Every description not yet known becomes a device; the first one over
    // the endpoint service brings the virtual device before it.
    static void AddDevices(Manager *manager, const ZelVector_ZelAudioDeviceDescription *devices)
    {
        for (const ZelAudioDeviceDescription *d = devices->begin; d != devices->end; ++d)
        {
            ZelBool known = ZEL_FALSE;
            for (ZelUint32 i = 0; i < Count(manager) && !known; ++i)
                known = ZelStringEqual(&At(manager, i)->id, &d->id);
            if (known)
                continue;
            const char *name = ZelStringCStr(&d->name);
            const char *id = ZelStringCStr(&d->id);
            if (T::UsesEndpointService() && Count(manager) == 0)
            {
                ZelBool added = AddDevice(manager, "Same as system", "0", "Default OS device", ZEL_TRUE);
                if (T::kVirtualLoggedAsDescribed)
                    LogAdded(added, name, id);
                else
                    LogAdded(added, "Same as system", "0");
            }
            LogAdded(AddDevice(manager, name, id, ZelStringCStr(&d->manufacturer), ZEL_FALSE), name, id);
        }
    }

    // The first non-virtual device of the system default.
    static Device *DefaultDevice(Manager *manager)
    {
        ZelString id;
        ZelStringConstructDefault(&id, manager->allocator);
        Device *found = NULL;
        if (!GetDefaultDeviceId(manager, &id))
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, T::Category(), "Failed to get default device id");
        else
            for (ZelUint32 i = 0; i < Count(manager) && found == NULL; ++i)
                if (!At(manager, i)->isVirtual && ZelStringEqual(&At(manager, i)->id, &id))
                    found = At(manager, i);
        ZelStringDestruct(&id);
        return found;
    }

    // Points the virtual device at the system default when that moved.
    static void UpdateVirtualDevice(Manager *manager)
    {
        if (!T::UsesEndpointService() || Count(manager) == 0)
            return;
        Device *virtualDevice = At(manager, 0);
        if (virtualDevice == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, T::Category(), "%s", T::kNoFirstDeviceText);
            return;
        }
        if (!virtualDevice->isVirtual)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), T::kNotVirtualText, T::Name(virtualDevice),
                           T::Id(virtualDevice));
            return;
        }
        Device *target = DefaultDevice(manager);
        if (target == NULL)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), "%s", T::kNoDefaultText);
            return;
        }
        if (T::IsCurrent(virtualDevice, target))
            return;
        if (T::Switch(virtualDevice, target))
            Notify(manager, T::kSwitched, virtualDevice);
        else
            T::LogSwitchFailed(virtualDevice, target);
    }

    // One scan: the devices present now, then the three steps.
    static void Update(Manager *manager)
    {
        ZelMutexLock(&manager->lock);
        ZelVector_ZelAudioDeviceDescription devices;
        ZelVector_ZelAudioDeviceDescriptionConstructDefault(&devices, manager->allocator);
        if (GetDevices(manager, &devices))
        {
            RemoveDevices(manager, &devices);
            AddDevices(manager, &devices);
            UpdateVirtualDevice(manager);
        }
        ZelVector_ZelAudioDeviceDescriptionDestruct(&devices);
        ZelMutexUnlock(&manager->lock);
    }

    // The devices present now and the system default's id: from the
    // endpoint service's device manager, or the legacy back end's lists.
    static ZelBool GetDevices(Manager *manager, ZelVector_ZelAudioDeviceDescription *devices)
    {
        if (T::UsesEndpointService())
            return ZelAudioDeviceManagerCoreAudioGetDevices(T::BackEnd(manager), devices, T::kDirection);
        return ZelAudioCommonDirectSoundGetDevices_(devices, T::kDirection);
    }

    static ZelBool GetDefaultDeviceId(Manager *manager, ZelString *id)
    {
        if (T::UsesEndpointService())
            return ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(T::BackEnd(manager), T::kDirection, id);
        return ZelAudioCommonDirectSoundGetDefaultDeviceId_(T::kDirection, id);
    }

    // The legacy back end's tracking: a notification window on a thread of
    // its own that rescans on every audio interface change, and at its end
    // takes out what T::RemoveAllAtDetectorEnd says.
    static ZelBool StartLegacyDetector(ZelAudioDirectSoundDetector *detector, Manager *manager)
    {
        detector->windowClass = T::kDetectorWindowClass;
        detector->threadName = T::kDetectorThreadName;
        detector->scan = [](void *m) { Update((Manager *)m); };
        detector->removeAll = [](void *m) { T::RemoveAllAtDetectorEnd((Manager *)m); };
        detector->manager = manager;
        return ZelAudioDirectSoundDetectorStart(detector, T::Category(), T::kDetectorNoThreadText,
                                                T::kDetectorNoStartText);
    }

    // The tracking of device changes: the endpoint service's notices, or
    // the legacy back end's detector window.
    static ZelBool StartDeviceTracking(ZelAudioDirectSoundDetector *detector, Manager *manager)
    {
        if (T::UsesEndpointService())
            return ZelAudioDeviceManagerCoreAudioStartDeviceDetector_(T::BackEnd(manager), T::kDirection);
        return StartLegacyDetector(detector, manager);
    }

    static void StopDeviceTracking(ZelAudioDirectSoundDetector *detector, Manager *manager)
    {
        if (T::UsesEndpointService())
            ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(T::BackEnd(manager), T::kDirection);
        else
            ZelAudioDirectSoundDetectorStop(detector);
    }

    // The internal manager's life. What every manager has (its allocator,
    // the two locks, the listener list and the device vector) is made and
    // unmade here; T::ConstructOwn makes the manager's own parts after the
    // locks, and the manager joins the endpoint service (where it uses it)
    // once the lists exist. Null on any failure, with what was made unmade
    // in reverse.
    static Manager *CreateInternal(void)
    {
        ZelAllocator *allocator = ZelAllocatorGetDefault();
        void *block = ZelAllocatorAllocate(allocator, sizeof(Manager));
        if (block == NULL)
            return NULL;
        Manager *manager = new (block) Manager();
        manager->allocator = allocator;
        manager->listenerCount = 0;
        T::InitOwn(manager);
        ZelBool made = ZEL_FALSE;
        if (ZelMutexConstruct(&manager->lock) != NULL)
        {
            if (ZelMutexConstruct(&manager->startStopLock) != NULL)
            {
                if (T::ConstructOwn(manager))
                {
                    T::ListenersConstruct(manager, allocator);
                    ZelVector_ZelVoidPtrConstructDefault(T::Devices(manager), allocator);
                    made = !T::UsesEndpointService() || T::AttachToEndpointService(manager);
                    if (!made)
                    {
                        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, T::Category(), "Failed to construct Core Audio");
                        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), "%s", T::kNoPlatformText);
                        ZelVector_ZelVoidPtrDestruct(T::Devices(manager));
                        T::ListenersDestruct(manager);
                        T::DestructOwn(manager);
                    }
                }
                else if (T::kNoStartStopLockText != NULL)
                {
                    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), "%s", T::kNoStartStopLockText);
                }
                if (!made)
                    ZelMutexDestruct(&manager->startStopLock);
            }
            else if (T::kNoStartStopLockText != NULL)
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, T::Category(), "%s", T::kNoStartStopLockText);
            }
            if (!made)
                ZelMutexDestruct(&manager->lock);
        }
        if (made)
            return manager;
        manager->~Manager();
        ZelAllocatorDeallocate(allocator, manager, sizeof(Manager));
        return NULL;
    }

    static void DestroyInternal(Manager *manager)
    {
        ZelAllocator *allocator = manager->allocator;
        if (T::BackEnd(manager) != NULL)
            ZelAudioDeviceManagerCoreAudioDetach(T::kDirection);
        FreeAll(manager);
        ZelVector_ZelVoidPtrDestruct(T::Devices(manager));
        T::ListenersDestruct(manager);
        T::DestructOwn(manager);
        ZelMutexDestruct(&manager->startStopLock);
        ZelMutexDestruct(&manager->lock);
        manager->~Manager();
        ZelAllocatorDeallocate(allocator, manager, sizeof(Manager));
    }

    // A handle's start and stop over the module's manager (null while the
    // module is not initialised: the start fails, the stop does nothing).
    template <class Callback>
    static ZelBool StartHandle(Manager *manager, typename T::Handle *handle, Callback callback, void *userData)
    {
        if (manager == NULL)
            return ZEL_FALSE;
        handle->callback = callback;
        handle->userData = userData;
        return Start(manager, handle);
    }

    static void StopHandle(Manager *manager, typename T::Handle *handle)
    {
        if (manager != NULL)
            Stop(manager, handle);
    }

    // Adds a listener; the first one scans and starts the tracking. A
    // started handle hears every device present as added. False (the
    // tracking stopped again when it was just started) on failure.
    static ZelBool Start(Manager *manager, typename T::Handle *handle)
    {
        ZelMutexLock(&manager->startStopLock);
        if (manager->listenerCount == 0)
        {
            Update(manager);
            if (!T::StartTracking(manager))
            {
                ZelMutexUnlock(&manager->startStopLock);
                return ZEL_FALSE;
            }
        }
        ZelMutexLock(&manager->lock);
        typename T::Handle *element = handle;
        if (T::ListenersInsert(manager, &element) == NULL)
        {
            ZelMutexUnlock(&manager->lock);
            if (manager->listenerCount == 0)
                T::StopTracking(manager);
            ZelMutexUnlock(&manager->startStopLock);
            return ZEL_FALSE;
        }
        T::SetManagerOf(handle, manager);
        manager->listenerCount++;
        if (handle->callback != NULL)
            for (ZelUint32 i = 0; i < Count(manager); ++i)
                handle->callback(handle, T::kAdded, At(manager, i), handle->userData);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, T::Category(), T::kStartedText, (unsigned long)manager->listenerCount);
        ZelMutexUnlock(&manager->lock);
        ZelMutexUnlock(&manager->startStopLock);
        return ZEL_TRUE;
    }

    // The handle hears every device removed, last first.
    static void AnnounceRemovals(Manager *manager, typename T::Handle *handle)
    {
        if (handle->callback != NULL)
            for (ZelUint32 i = Count(manager); i > 0; --i)
                handle->callback(handle, T::kRemoved, At(manager, i - 1), handle->userData);
    }

    // Removes a listener; the last one stops the tracking and frees the
    // devices. A handle that was not started is not counted off.
    static void Stop(Manager *manager, typename T::Handle *handle)
    {
        ZelMutexLock(&manager->startStopLock);
        ZelMutexLock(&manager->lock);
        T::SetManagerOf(handle, NULL);
        if (T::kUnstartedHandleHearsRemovals)
            AnnounceRemovals(manager, handle);
        unsigned long position = 0;
        ZelBool found = ZEL_FALSE;
        for (auto *node = T::ListenersBegin(manager); node != T::ListenersEnd(manager); node = T::ListenersNext(node))
        {
            position++;
            if (node->value == handle)
            {
                T::ListenersErase(manager, node);
                found = ZEL_TRUE;
                break;
            }
        }
        if (found)
        {
            if (!T::kUnstartedHandleHearsRemovals)
                AnnounceRemovals(manager, handle);
            manager->listenerCount--;
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, T::Category(), T::kStoppedText, position);
        }
        ZelBool last = found && manager->listenerCount == 0;
        ZelMutexUnlock(&manager->lock);
        if (last)
        {
            T::StopTracking(manager);
            ZelMutexLock(&manager->lock);
            FreeAll(manager);
            ZelMutexUnlock(&manager->lock);
        }
        ZelMutexUnlock(&manager->startStopLock);
    }

    // A handle's reads: 0 or null before its start.
    static ZelUint32 CountOf(typename T::Handle *handle)
    {
        Manager *manager = T::ManagerOf(handle);
        if (manager == NULL)
            return 0;
        ZelMutexLock(&manager->lock);
        ZelUint32 n = Count(manager);
        ZelMutexUnlock(&manager->lock);
        return n;
    }

    static Device *AtOf(typename T::Handle *handle, ZelUint32 index)
    {
        Manager *manager = T::ManagerOf(handle);
        if (manager == NULL)
            return NULL;
        ZelMutexLock(&manager->lock);
        void **element = ZelVector_ZelVoidPtrAtChecked(T::Devices(manager), index);
        Device *device = element != NULL ? (Device *)*element : NULL;
        ZelMutexUnlock(&manager->lock);
        return device;
    }

    static Device *DefaultDeviceOf(typename T::Handle *handle)
    {
        Manager *manager = T::ManagerOf(handle);
        if (manager == NULL)
            return NULL;
        ZelMutexLock(&manager->lock);
        Device *device = DefaultDevice(manager);
        ZelMutexUnlock(&manager->lock);
        return device;
    }
};

#endif  // ZEL_AUDIO_DEVICE_CHANGES_H
