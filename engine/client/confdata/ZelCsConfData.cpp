// The conference-data object and module.
#include "ZelCsConfData.h"

#include <string.h>

#include "ZelCsConfDataInternal.h"
#include "ZelCsUtils.h"
#include "ZelInitTable.h"
#include "ZelOs.h"
#include "ZelUtils.h"
#include "ZelXmlParser.h"
#include "ZelXsdParser.h"

// Starts and stops the conference-data module and runs the object that holds the four stores.
// Module start goes through a table of dependencies under one reference count, and the first start
// also fills the version string and the four numbers that the compatibility test reads later.
// Object construction builds the stores one after another and undoes the finished ones when a
// later one fails. Each event checks its arguments and passes them to the four stores through one
// fan-out macro, whose failures reach only the log.
ZelInt32 g_zelCsConfDataLogCategory = ZEL_LOG_CATEGORY_INVALID;

namespace
{

ZelInt32 s_refCount = 0;
ZelString s_version;
// True while s_version holds a constructed string, so that the stop path destructs it exactly
// once.
bool s_versionBuilt = false;
// Zero until the first start fills them, and left as they are at stop.
ZelUint32 s_numbers[4];

// Start and stop functions in pairs, with the base layers first. Every start, unwind and stop
// passes this same table with the same counter, and that is what keeps them matched.
const ZelInitTablePair kModuleTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelXmlParserInitialize, ZelXmlParserUninitialize},
    {ZelXsdParserInitialize, ZelXsdParserUninitialize},
    {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
};
const ZelUint32 kModuleTableSize = sizeof kModuleTable / sizeof kModuleTable[0];

}  // namespace

ZelBool ZelCsConfDataInitialize(void)
{
    if (!ZelInitTableInitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount))
        return ZEL_FALSE;
    // A count above 1 means an earlier start already registered the category and built the
    // version. Going on would construct s_version over a live string.
    if (s_refCount != 1)
        return ZEL_TRUE;
    g_zelCsConfDataLogCategory = ZelLogRegisterCategory("ZelCsConfData", "Conference Data");
    if (ZelStringConstructCStr(&s_version, ZEL_CS_CONF_DATA_VERSION, ZelAllocatorGetMalloc()) == NULL)
    {
        // The count was already raised, so a failed start has to give it back. Otherwise the next
        // call would see a count of 2 and skip the set-up.
        ZelInitTableUninitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount);
        return ZEL_FALSE;
    }
    s_versionBuilt = true;
    if (!ZelCsConfDataVersionParse(ZelStringCStr(&s_version), &s_numbers[0], &s_numbers[1], &s_numbers[2],
                                   &s_numbers[3]))
    {
        // The string goes first, while the runtime it was built on is still started.
        ZelStringDestruct(&s_version);
        s_versionBuilt = false;
        ZelInitTableUninitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelCsConfDataUninitialize(void)
{
    // A stop without a matching start is ignored, so it cannot take the count below zero.
    if (s_refCount <= 0)
        return;
    // Only the last stop drops the string. With a count of 2 it stays in place for the remaining
    // user.
    if (s_refCount == 1 && s_versionBuilt)
    {
        ZelStringDestruct(&s_version);
        s_versionBuilt = false;
    }
    ZelInitTableUninitializeRefCounted(kModuleTable, kModuleTableSize, &s_refCount);
}

const char *ZelCsConfDataGetVersion(void) { return ZEL_CS_CONF_DATA_VERSION; }

const ZelString *ZelCsConfDataGetModuleVersionString(void) { return &s_version; }

void ZelCsConfDataGetVersionNumbers(ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third, ZelUint32 *fourth)
{
    ZelUint32 *outs[] = {major, minor, third, fourth};
    for (int i = 0; i < 4; ++i)
        if (outs[i] != NULL)
            *outs[i] = s_numbers[i];
}

ZelBool ZelCsConfDataVersionParse(const char *text, ZelUint32 *major, ZelUint32 *minor, ZelUint32 *third,
                                  ZelUint32 *fourth)
{
    ZelUint32 *outs[] = {major, minor, third, fourth};
    // Zeroed before any test, so the outs are readable even after a false answer and absent parts
    // read as 0.
    for (ZelUint32 *out : outs)
        if (out != NULL)
            *out = 0;
    // With an empty first part turned away here, the loop always gets through its first round, and
    // the return at the end needs no condition.
    if (text == NULL || *text == '.' || *text == '\0')
        return ZEL_FALSE;
    const char *p = text;
    for (int i = 0; i < 4; ++i)
    {
        const char *end = strchr(p, '.');
        if (end == NULL)
            end = p + strlen(p);
        if (end == p)
            break;  // two dots in a row or a trailing dot
        ZelUint32 value = 0;
        // Stops at the first character that is not a digit, so "7b" reads as 7. The sum is
        // unsigned and wraps for a part above 4294967295.
        for (const char *d = p; d < end && *d >= '0' && *d <= '9'; ++d)
            value = value * 10u + (ZelUint32)(*d - '0');
        if (outs[i] != NULL)
            *outs[i] = value;
        // Has to come before the step below, because at the last part end + 1 lies past the
        // terminator.
        if (*end == '\0')
            break;
        p = end + 1;
    }
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataVersionIsCompatible(const char *text)
{
    ZelUint32 major;
    ZelUint32 minor;
    return ZelCsConfDataVersionParse(text, &major, &minor, NULL, NULL) && major == s_numbers[0] &&
           minor == s_numbers[1];
}

// Each failure branch destructs the stores already built, newest first. A store added to the
// object needs its step in every later branch, and also in the clear, the destruct and the fan-out
// macro.
ZelCsConfData *ZelCsConfDataConstruct(ZelCsConfData *data)
{
    if (data == NULL)
        return NULL;
    ZelAllocator *allocator = ZelAllocatorGetMalloc();
    if (ZelCsConfDataCameraDataConstruct(&data->camera, allocator) == NULL)
        return NULL;
    if (ZelCsConfDataRecorderDataConstruct(&data->recorder, allocator) == NULL)
    {
        ZelCsConfDataCameraDataDestruct(&data->camera);
        return NULL;
    }
    if (ZelCsConfDataRouterDataConstruct(&data->router, allocator) == NULL)
    {
        ZelCsConfDataRecorderDataDestruct(&data->recorder);
        ZelCsConfDataCameraDataDestruct(&data->camera);
        return NULL;
    }
    if (ZelCsConfDataParticipantDataConstruct(&data->participant, allocator) == NULL)
    {
        ZelCsConfDataRouterDataDestruct(&data->router);
        ZelCsConfDataRecorderDataDestruct(&data->recorder);
        ZelCsConfDataCameraDataDestruct(&data->camera);
        return NULL;
    }
    return data;
}

void ZelCsConfDataClear(ZelCsConfData *data)
{
    if (data == NULL)
        return;
    ZelCsConfDataCameraDataClear(&data->camera);
    ZelCsConfDataRecorderDataClear(&data->recorder);
    ZelCsConfDataRouterDataClear(&data->router);
    ZelCsConfDataParticipantDataClear(&data->participant);
}

void ZelCsConfDataDestruct(ZelCsConfData *data)
{
    if (data == NULL)
        return;
    ZelCsConfDataClear(data);
    ZelCsConfDataCameraDataDestruct(&data->camera);
    ZelCsConfDataRecorderDataDestruct(&data->recorder);
    ZelCsConfDataRouterDataDestruct(&data->router);
    ZelCsConfDataParticipantDataDestruct(&data->participant);
}

// Each store in the fixed order; a failure is logged with the operation's
// own text and never stops the stores after it.
#define ZEL_CS_CONF_DATA_FAN_OUT(prefix, Op, ...)                                                                  \
    do                                                                                                             \
    {                                                                                                              \
        if (!ZelCsConfDataCameraData##Op(&data->camera, __VA_ARGS__))                                              \
            ZEL_CS_CONF_DATA_ERROR(prefix ": CameraData" #Op " failed.");                                          \
        if (!ZelCsConfDataRecorderData##Op(&data->recorder, __VA_ARGS__))                                          \
            ZEL_CS_CONF_DATA_ERROR(prefix ": RecorderData" #Op " failed.");                                        \
        if (!ZelCsConfDataRouterData##Op(&data->router, __VA_ARGS__))                                              \
            ZEL_CS_CONF_DATA_ERROR(prefix ": RouterData" #Op " failed.");                                          \
        if (!ZelCsConfDataParticipantData##Op(&data->participant, __VA_ARGS__))                                    \
            ZEL_CS_CONF_DATA_ERROR(prefix ": ParticipantData" #Op " failed.");                                     \
    } while (0)

ZelBool ZelCsConfDataEndpointAdded(ZelCsConfData *data, ZelCsConfDataMessage *result)
{
    if (data == NULL)
        return ZEL_FALSE;
    // The macro uses the local named data and pastes the operation's name into both the four
    // function names and the log texts.
    ZEL_CS_CONF_DATA_FAN_OUT("ConfDataEndpointAdded", EndpointAdded, result);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataEndpointLeft(ZelCsConfData *data, const ZelString *participantUri, ZelCsConfDataMessage *result,
                                  ZelBool *updated)
{
    if (data == NULL || participantUri == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    *updated = ZEL_FALSE;
    // *updated is cleared once, ahead of the four calls, so that it gathers their answers. A store
    // may set it to true but must not write false, which would wipe out an earlier store's true.
    ZEL_CS_CONF_DATA_FAN_OUT("ConfDataEndpointLeft", EndpointLeft, participantUri, result, updated);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataCascadeAdded(ZelCsConfData *data, const ZelString *cascadeId, ZelCsConfDataMessage *result)
{
    if (data == NULL || cascadeId == NULL || result == NULL)
        return ZEL_FALSE;
    ZEL_CS_CONF_DATA_FAN_OUT("ConfDataCascadeAdded", CascadeAdded, cascadeId, result);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataCascadeLeft(ZelCsConfData *data, const ZelString *focusId, ZelCsConfDataMessage *result,
                                 ZelBool *updated)
{
    if (data == NULL || focusId == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    *updated = ZEL_FALSE;
    // These texts have always named the publish operation; they are kept so.
    ZEL_CS_CONF_DATA_FAN_OUT("ConfDataPublish", CascadeLeft, focusId, result, updated);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataRecvdNotify(ZelCsConfData *data, const ZelCsConfDataMessage *message, const ZelString *focusId,
                                 const ZelString *cascadeId, ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (data == NULL || message == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    *updated = ZEL_FALSE;
    ZEL_CS_CONF_DATA_FAN_OUT("ConfDataRecvdNotify", RecvdNotify, message, focusId, cascadeId, result, updated);
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataRecvdPublish(ZelCsConfData *data, const ZelCsConfDataMessage *message,
                                  const ZelString *participantUri, ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (data == NULL || message == NULL || participantUri == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    *updated = ZEL_FALSE;
    ZEL_CS_CONF_DATA_FAN_OUT("ConfDataRecvdPublish", RecvdPublish, message, participantUri, result, updated);
    return ZEL_TRUE;
}
