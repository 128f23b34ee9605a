// Building the response records and the value maps.
#include "SarvoClientSoapRecords.h"

#include <string.h>

#include "AppLogic.h"
#include "ZelLog.h"
#include "ZelStr.h"

#define SOAP_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// Response kinds.
enum Kind
{
    KIND_NONE,
    KIND_RESULT,
    KIND_ROOM_LOCK,
    KIND_STATE_RESULT,
    KIND_HEADER_ONLY,
    KIND_ACCESS_KEY,
    KIND_TEXT,
    KIND_START_MY,
    KIND_ENTITY,
    KIND_ENTITY_LIST,
    KIND_CONFERENCE_ID,
    KIND_FEATURES,
    KIND_PREFIX,
};

Kind KindOf(ZelUint32 type)
{
    switch (type)
    {
    case 7:
    case 9:
    case 11:
    case 18:
    case 21:
    case 22:
    case 23:
    case 26:
    case 27:
    case 28:
    case 33:
    case 35:
    case 36:
    case 37:
    case 38:
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 46:
    case 47:
    case 48:
    case 49:
    case 72:
    case 73:
        return KIND_RESULT;
    case 29:
    case 30:
    case 31:
    case 32:
        return KIND_ROOM_LOCK;
    case 4:
        return KIND_ACCESS_KEY;
    case 53:
        return KIND_TEXT;
    case 10:
    case 20:
    case 25:
    case 59:
        return KIND_ENTITY;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
        return KIND_ENTITY_LIST;
    case 52:
        return KIND_CONFERENCE_ID;
    case 54:
    case 55:
        return KIND_FEATURES;
    case 70:
        return KIND_PREFIX;
    default:
        return KIND_NONE;
    }
}

ZelUint32 SizeOf(Kind kind)
{
    switch (kind)
    {
    case KIND_RESULT:
    case KIND_ROOM_LOCK:
        return 20;
    case KIND_STATE_RESULT:
        return 24;
    case KIND_HEADER_ONLY:
        return 16;
    case KIND_ACCESS_KEY:
        return 276;
    case KIND_TEXT:
        return 280;
    case KIND_START_MY:
        return 20;
    case KIND_ENTITY:
        return 1184;
    case KIND_ENTITY_LIST:
        return 37280;
    case KIND_CONFERENCE_ID:
        return 152;
    case KIND_FEATURES:
        return 160;
    case KIND_PREFIX:
        return 40;
    default:
        return 0;
    }
}

void PutWord(void *base, size_t offset, ZelUint32 value)
{
    unsigned char *p = static_cast<unsigned char *>(base) + offset;
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(value >> (8 * i));
}

// A text cut to size - 1 characters and terminated.
void PutText(void *base, size_t offset, const char *text, ZelUint32 size)
{
    ZelStrLCpy(static_cast<char *>(base) + offset, text != nullptr ? text : "", size);
}

ZelUint32 Flag(ZelUint8 value) { return value != 0 ? 1 : 0; }

}  // namespace

ZelUint32 SarvoClientPrivateMapResultCode(ZelUint32 result)
{
    if (result == 500 || (result >= 1000 && result <= 1019) || (result >= 1021 && result <= 1024) || result == 1026)
        return result;
    SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "SOAP response has unexpected result = %d", (int)result);
    return SARVO_CLIENT_PORTAL_FAILURE;
}

ZelUint32 SarvoClientPrivateMapPortalFeaturesNames(ZelUint32 feature)
{
    if (feature >= 1 && feature <= 16)
        return feature;
    SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "SOAP response has unexpected portal feature name = %d", (int)feature);
    return 17;
}

ZelUint32 SoapInterfaceMapClientType(ZelUint32 clientType)
{
    return clientType <= 10 && clientType != 2 ? clientType : 2;
}

ZelUint32 PortalRequestCombinedError(ZelUint32 pluginError, ZelUint32 httpStatus, ZelUint32 result)
{
    if (pluginError >= 1 && pluginError <= 99)
        return pluginError;
    const bool http = (pluginError >= 100 && pluginError <= 599) || (httpStatus >= 100 && httpStatus <= 599);
    if (http)
    {
        if (pluginError == 200 || httpStatus == 200)
            return 0;
        if (pluginError == 301 || httpStatus == 301)
            return 302;
        if (pluginError != 500 && httpStatus != 500)
            return httpStatus;
        return result == SARVO_CLIENT_PORTAL_SUCCESS ? 500 : result;
    }
    if (pluginError >= 2000 && pluginError <= 2999)
        return pluginError;
    return 65535;
}

void SoapResponseCopyEntity(SarvoClientPortalEntity *target, const AppYcsoapPortalEntity *entity)
{
    memset(target, 0, sizeof(*target));
    ZelStrLCpy(target->entityID, entity->entityId, sizeof(target->entityID));
    ZelStrLCpy(target->participantID, entity->participantId, sizeof(target->participantID));
    target->EntityType = entity->entityType >= 1 && entity->entityType <= 3 ? entity->entityType : 3;
    ZelStrLCpy(target->ownerID, entity->ownerId, sizeof(target->ownerID));
    ZelStrLCpy(target->displayName, entity->displayName, sizeof(target->displayName));
    ZelStrLCpy(target->extension, entity->extension, sizeof(target->extension));
    ZelStrLCpy(target->emailAddress, entity->emailAddress, sizeof(target->emailAddress));
    ZelStrLCpy(target->tenant, entity->tenant, sizeof(target->tenant));
    ZelStrLCpy(target->Language, entity->language, sizeof(target->Language));
    target->MemberStatus = entity->memberStatus >= 1 && entity->memberStatus <= 10 ? entity->memberStatus : 2;
    target->MemberMode = entity->memberMode >= 1 && entity->memberMode <= 3 ? entity->memberMode : 3;
    target->canCallDirect = (ZelUint8)Flag(entity->canCallDirect);
    target->canJoinMeeting = (ZelUint8)Flag(entity->canJoinMeeting);
    target->RoomStatus = entity->roomStatus >= 1 && entity->roomStatus <= 3 ? entity->roomStatus : 3;
    ZelStrLCpy(target->roomURL, entity->roomAddress, sizeof(target->roomURL));
    target->isLocked = (ZelUint8)Flag(entity->roomLocked);
    target->hasPIN = (ZelUint8)Flag(entity->roomHasPin);
    ZelStrLCpy(target->roomPIN, entity->roomPin, sizeof(target->roomPIN));
    target->hasModeratorPIN = (ZelUint8)Flag(entity->roomHasModeratorPin);
    ZelStrLCpy(target->moderatorPIN, entity->moderatorPin, sizeof(target->moderatorPIN));
    target->canControl = (ZelUint8)Flag(entity->canControl);
    target->audio = (ZelUint8)Flag(entity->audio);
    target->video = (ZelUint8)Flag(entity->video);
    target->appshare = (ZelUint8)Flag(entity->appShare);
}

void SoapResponseCopyEntityList(ZelUint32 count, const AppYcsoapPortalEntity *entities,
                                SarvoClientPortalEntity *target)
{
    for (ZelUint32 i = 0; i < count && i < APP_YCSOAP_ENTITY_LIST_SIZE; i++)
        SoapResponseCopyEntity(&target[i], &entities[i]);
}

ZelUint32 SarvoClientPrivateSoapResponseSize(ZelUint32 type) { return SizeOf(KindOf(type)); }

ZelUint32 SarvoClientPrivateMakeSoapResponse(SarvoClientPrivateSoapResponse *response,
                                             const SoapParameterRecord *parameters)
{
    const Kind kind = KindOf(parameters->type);
    const ZelUint32 size = SizeOf(kind);
    if (size == 0)
    {
        SOAP_LOG(ZEL_LOG_LEVEL_INFO, "Make Soap response for %d is not handled", (int)parameters->type);
        return 0;
    }
    memset(response, 0, size);
    ZelUint32 type = parameters->type;
    if (type == 6)
        type = 5;
    else if (type == 14)
        type = 13;
    else if (type == 19)
        type = 18;
    const AppYcsoapRecordHeader &header = parameters->op.header;
    response->type = type;
    response->pluginError = (ZelUint32)header.result;
    response->httpStatus = (ZelUint32)header.httpStatus;
    response->requestId = parameters->requestId;
    const ZelUint32 result = (ZelUint32)header.faultCode;
    const bool success = result == SARVO_CLIENT_PORTAL_SUCCESS;
    switch (kind)
    {
    case KIND_RESULT:
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        break;
    case KIND_ROOM_LOCK:
        PutWord(response, 16,
                PortalRequestCombinedError((ZelUint32)header.result, (ZelUint32)header.httpStatus, result));
        break;
    case KIND_ACCESS_KEY:
        PutText(response, 16, parameters->op.accessKey.key, 257);
        break;
    case KIND_TEXT:
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (success)
            PutText(response, 20, parameters->op.token.authToken, 257);
        break;
    case KIND_ENTITY:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        SarvoClientPortalEntity entity;
        SoapResponseCopyEntity(&entity, &parameters->op.entity.entity);
        memcpy(reinterpret_cast<unsigned char *>(response) + 20, &entity, sizeof(entity));
        break;
    }
    case KIND_ENTITY_LIST:
    {
        const AppYcsoapSearchRecord &search = parameters->op.search;
        ZelUint32 count = search.count > 0 ? (ZelUint32)search.count : 0;
        if (count > APP_YCSOAP_ENTITY_LIST_SIZE)
            count = APP_YCSOAP_ENTITY_LIST_SIZE;
        PutWord(response, 16, search.total > 0 ? (ZelUint32)search.total : 0);
        PutWord(response, 20, parameters->type == 15 ? 0 : parameters->startIndex);
        PutWord(response, 24, count);
        PutWord(response, 28, SarvoClientPrivateMapResultCode(result));
        for (ZelUint32 i = 0; i < count; i++)
        {
            SarvoClientPortalEntity entity;
            SoapResponseCopyEntity(&entity, &search.entities[i]);
            memcpy(reinterpret_cast<unsigned char *>(response) + 32 + i * sizeof(entity), &entity, sizeof(entity));
        }
        break;
    }
    case KIND_CONFERENCE_ID:
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (success)
            PutText(response, 20, parameters->op.conferenceId.conferenceId, 129);
        break;
    case KIND_FEATURES:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (!success)
            break;
        const AppYcsoapPortalFeaturesRecord &features = parameters->op.features;
        ZelUint32 count = features.featureCount;
        if (count > SARVO_CLIENT_PORTAL_FEATURES_MAX)
            count = SARVO_CLIENT_PORTAL_FEATURES_MAX;
        PutWord(response, 20, count);
        for (ZelUint32 i = 0; i < count; i++)
        {
            PutWord(response, 24 + 8 * i, SarvoClientPrivateMapPortalFeaturesNames(features.features[i].feature));
            reinterpret_cast<unsigned char *>(response)[28 + 8 * i] = (unsigned char)features.features[i].enable;
        }
        break;
    }
    case KIND_PREFIX:
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        PutText(response, 20, parameters->op.prefix.portalPrefix, 17);
        break;
    default:
        break;
    }
    return size;
}
