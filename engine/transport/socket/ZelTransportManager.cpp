// The transport manager.
#include "ZelTransportManager.h"

#include "ZelLog.h"
#include "ZelTransport.h"

static ZelTransportManager s_defaultManager;
static ZelBool s_defaultManagerValid = ZEL_FALSE;

#define ZEL_TM_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelTransportManagerGetLogCategory(), __VA_ARGS__)

ZelTransportManager *ZelTransportManagerConstruct(ZelTransportManager *manager, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&manager->mutex) == NULL)
        return NULL;
    if (ZelUnorderedMapConstruct(ZelString, ZelVoidPtr)(&manager->map, ZelStringHash, 17, allocator, allocator) ==
        NULL)
    {
        ZelMutexDestruct(&manager->mutex);
        return NULL;
    }
    manager->allocator = allocator;
    return manager;
}

void ZelTransportManagerDestruct(ZelTransportManager *manager)
{
    ZelUnorderedMapDestruct(ZelString, ZelVoidPtr)(&manager->map);
    ZelMutexDestruct(&manager->mutex);
}

ZelTransportManager *ZelTransportManagerGetDefault(void)
{
    return s_defaultManagerValid ? &s_defaultManager : NULL;
}

ZelBool ZelTransportManagerRegisterTransport(ZelTransportManager *manager, ZelTransport *transport)
{
    const char *name = ZelTransportGetName(transport);
    ZelPair_ZelString__ZelVoidPtr pair;
    if (ZelStringConstructCStr(&pair.first, name, manager->allocator) == NULL)
    {
        ZEL_TM_LOG(ZEL_LOG_LEVEL_ERROR, "Could not register transport %s", name);
        return ZEL_FALSE;
    }
    pair.second = transport;
    ZelBool inserted = ZEL_FALSE;
    ZelMutexLock(&manager->mutex);
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *node =
        ZelUnorderedMapInsert(ZelString, ZelVoidPtr)(&manager->map, &pair, &inserted);
    ZelMutexUnlock(&manager->mutex);
    ZelStringDestruct(&pair.first);
    if (node == NULL)
    {
        ZEL_TM_LOG(ZEL_LOG_LEVEL_ERROR, "Could not register transport %s", name);
        return ZEL_FALSE;
    }
    if (!inserted)
    {
        ZEL_TM_LOG(ZEL_LOG_LEVEL_WARNING, "Transport %s already registered.", name);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelTransportManagerUnregisterTransport(ZelTransportManager *manager, ZelTransport *transport)
{
    const char *name = ZelTransportGetName(transport);
    ZelString key;
    // An in-place key of the caller's text would need no memory; a failed
    // copy is treated like an unknown name.
    if (ZelStringConstructCStr(&key, name, manager->allocator) == NULL)
    {
        ZEL_TM_LOG(ZEL_LOG_LEVEL_WARNING, "Unregister failed: type %s not registered", name);
        return;
    }
    ZelMutexLock(&manager->mutex);
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = ZelUnorderedMapFind(ZelString, ZelVoidPtr)(&manager->map, &key);
    if (node == ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&manager->map))
        ZEL_TM_LOG(ZEL_LOG_LEVEL_WARNING, "Unregister failed: type %s not registered", name);
    else if (node->value.second != transport)
        ZEL_TM_LOG(ZEL_LOG_LEVEL_WARNING, "Unregister failed: Not the transport registered for type %s", name);
    else
        ZelUnorderedMapErase(ZelString, ZelVoidPtr)(&manager->map, node);
    ZelMutexUnlock(&manager->mutex);
    ZelStringDestruct(&key);
}

ZelTransport *ZelTransportManagerGetTransport(ZelTransportManager *manager, const char *name)
{
    ZelString key;
    ZelTransport *transport = NULL;
    if (ZelStringConstructCStr(&key, name, manager->allocator) != NULL)
    {
        ZelMutexLock(&manager->mutex);
        ZelListNode_ZelPair_ZelString__ZelVoidPtr *node =
            ZelUnorderedMapFind(ZelString, ZelVoidPtr)(&manager->map, &key);
        if (node != ZelUnorderedMapEnd(ZelString, ZelVoidPtr)(&manager->map))
            transport = (ZelTransport *)node->value.second;
        ZelMutexUnlock(&manager->mutex);
        ZelStringDestruct(&key);
    }
    if (transport == NULL)
        ZEL_TM_LOG(ZEL_LOG_LEVEL_ERROR, "No transport registered for type %s", name);
    return transport;
}

ZelBool ZelTransportManagerInitialize(void)
{
    if (ZelLogRegisterCategory("ZelTransportManager", "The manager of transport plug-ins.") == ZEL_LOG_CATEGORY_INVALID)
        return ZEL_FALSE;
    if (ZelTransportManagerConstruct(&s_defaultManager, ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    s_defaultManagerValid = ZEL_TRUE;
    return ZEL_TRUE;
}

void ZelTransportManagerUninitialize(void)
{
    if (!s_defaultManagerValid)
        return;
    s_defaultManagerValid = ZEL_FALSE;
    ZelTransportManagerDestruct(&s_defaultManager);
}
