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

#include "ZelAudioBackEnd.h"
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
        if (!T::VirtualInUse() || Count(manager) != 1)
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
            if (T::VirtualInUse() && Count(manager) == 0)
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
        if (!T::GetDefaultDeviceId(manager, &id))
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
        if (!T::VirtualInUse() || Count(manager) == 0)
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
        if (T::GetDevices(manager, &devices))
        {
            RemoveDevices(manager, &devices);
            AddDevices(manager, &devices);
            UpdateVirtualDevice(manager);
        }
        ZelVector_ZelAudioDeviceDescriptionDestruct(&devices);
        ZelMutexUnlock(&manager->lock);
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
