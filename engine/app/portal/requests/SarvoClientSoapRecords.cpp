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
    KIND_ACCESS_KEY,
    KIND_TEXT,
    KIND_ENTITY,
    KIND_ENTITY_LIST,
    KIND_CONFERENCE_ID,
    KIND_FEATURES,
    KIND_PREFIX,
    KIND_JOIN,
    KIND_PARTICIPANT_LIST,
    KIND_STATE_RESULT,
    KIND_HEADER_ONLY,
    KIND_SCHEDULED_ROOM,
    KIND_INVITE_CONTENT,
    KIND_BANNER,
    KIND_ACCESS_OPTIONS,
    KIND_RECORDING_ID,
    KIND_PROFILES,
    KIND_VERSION,
    KIND_DOWNLOAD,
};

Kind KindOf(ZelUint32 type)
{
    switch (type)
    {
    case 7:
    case 9:
    case 11:
    case 18:
    case 19:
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
    case 64:
    case 65:
    case 66:
    case 67:
    case 72:
    case 73:
    case 76:
    case 78:
    case 80:
    case 82:
    case 83:
    case 84:
    case 85:
        return KIND_RESULT;
    case 5:
    case 6:
    case 56:
        return KIND_JOIN;
    case 24:
    case 74:
        return KIND_PARTICIPANT_LIST;
    case 77:
    case 79:
        return KIND_STATE_RESULT;
    case 71:
        return KIND_HEADER_ONLY;
    case 50:
        return KIND_SCHEDULED_ROOM;
    case 51:
        return KIND_INVITE_CONTENT;
    case 61:
        return KIND_BANNER;
    case 63:
        return KIND_ACCESS_OPTIONS;
    case 68:
        return KIND_RECORDING_ID;
    case 69:
        return KIND_PROFILES;
    case 29:
    case 30:
    case 31:
    case 32:
        return KIND_ROOM_LOCK;
    case 4:
        return KIND_ACCESS_KEY;
    case 45:
    case 53:
    case 62:
    case 75:
        return KIND_TEXT;
    case 1:
        return KIND_VERSION;
    case 2:
        return KIND_DOWNLOAD;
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
    case KIND_ACCESS_KEY:
        return 276;
    case KIND_TEXT:
        return 280;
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
    case KIND_JOIN:
    case KIND_STATE_RESULT:
        return 24;
    case KIND_PARTICIPANT_LIST:
        return 45600;
    case KIND_HEADER_ONLY:
        return 16;
    case KIND_SCHEDULED_ROOM:
        return 3300;
    case KIND_INVITE_CONTENT:
        return 3020;
    case KIND_BANNER:
        return 5144;
    case KIND_ACCESS_OPTIONS:
        return 320;
    case KIND_RECORDING_ID:
        return 156;
    case KIND_PROFILES:
        return 2072;
    case KIND_VERSION:
        return 988;
    case KIND_DOWNLOAD:
        return 1064;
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

void SoapResponseCopyParticipants(ZelUint32 count, const AppYcsoapPortalEntity *entities, SoapParticipantEntry *target)
{
    for (ZelUint32 i = 0; i < count && i < APP_YCSOAP_ENTITY_LIST_SIZE; i++)
    {
        memset(&target[i], 0, sizeof(target[i]));
        SoapResponseCopyEntity(&target[i].entity, &entities[i]);
        target[i].guest = strstr(target[i].entity.extension, "Guest") != nullptr ? 1 : 0;
    }
}

ZelUint32 SarvoClientPrivateSoapResponseSize(ZelUint32 type) { return SizeOf(KindOf(type)); }

void SarvoClientPrivateMapRoomAccessOptionNames(SarvoClientPrivateSoapResponse *response,
                                                const SoapParameterRecord *parameters)
{
    // Each option lands in the field of its number, cut to the field; a later
    // option of the same number overwrites an earlier one.
    const AppYcsoapAccessOptionsRecord &options = parameters->op.accessOptions;
    ZelUint32 count = options.optionCount > APP_YCSOAP_ACCESS_OPTION_LIST_SIZE ? APP_YCSOAP_ACCESS_OPTION_LIST_SIZE
                                                                               : options.optionCount;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const AppYcsoapAccessOption &option = options.options[i];
        switch (option.kind)
        {
        case 1:
            PutText(response, 24, option.value, 257);
            break;
        case 2:
            PutText(response, 281, option.value, 17);
            break;
        case 3:
            PutText(response, 298, option.value, 5);
            break;
        case 4:
            PutText(response, 303, option.value, 15);
            break;
        default:
            SOAP_LOG(ZEL_LOG_LEVEL_ERROR, "SOAP response has unexpected room access option name = %d",
                     (int)option.kind);
            break;
        }
    }
}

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
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        unsigned char *bytes = reinterpret_cast<unsigned char *>(response);
        if (parameters->type == 62)
        {
            PutText(response, 20, parameters->op.moderatorUrl.moderatorUrl, 257);
            bytes[277] = (unsigned char)Flag(parameters->op.moderatorUrl.hasModeratorPin);
        }
        else if (success && parameters->type == 53)
            PutText(response, 20, parameters->op.token.authToken, 257);
        else if (success && parameters->type == 45 && parameters->op.webcastUrl.webcastUrlMade)
        {
            PutText(response, 20, ZelStringCStr(&parameters->op.webcastUrl.webcastUrl), 257);
            bytes[277] = (unsigned char)Flag(parameters->op.webcastUrl.hasWebcastPin);
        }
        else if (success && parameters->type == 75 && parameters->op.pageUrl.pageUrlMade)
            PutText(response, 20, ZelStringCStr(&parameters->op.pageUrl.pageUrl), 257);
        break;
    }
    case KIND_ENTITY:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        SarvoClientPortalEntity entity;
        SoapResponseCopyEntity(&entity, parameters->type == 25   ? &parameters->op.room.entity
                                        : parameters->type == 10 ? &parameters->op.link.entity
                                                                 : &parameters->op.entity.entity);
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
    case KIND_JOIN:
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        PutWord(response, 20, (ZelUint32)header.faultKind);
        break;
    case KIND_PARTICIPANT_LIST:
    {
        const AppYcsoapParticipantsRecord &list = parameters->op.participants;
        ZelUint32 count = list.count > 0 ? (ZelUint32)list.count : 0;
        if (count > APP_YCSOAP_ENTITY_LIST_SIZE)
            count = APP_YCSOAP_ENTITY_LIST_SIZE;
        PutWord(response, 16, list.total > 0 ? (ZelUint32)list.total : 0);
        PutWord(response, 20, parameters->startIndex);
        PutWord(response, 24, SarvoClientPrivateMapResultCode(result));
        PutWord(response, 28, count);
        for (ZelUint32 i = 0; i < count; i++)
        {
            SoapParticipantEntry entry;
            SoapResponseCopyParticipants(1, &list.entities[i], &entry);
            memcpy(reinterpret_cast<unsigned char *>(response) + 32 + i * sizeof(entry), &entry, sizeof(entry));
        }
        break;
    }
    case KIND_STATE_RESULT:
        reinterpret_cast<unsigned char *>(response)[16] = parameters->requestedState;
        PutWord(response, 20, SarvoClientPrivateMapResultCode(result));
        break;
    case KIND_HEADER_ONLY:
        break;
    case KIND_SCHEDULED_ROOM:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (!success)
            break;
        const AppYcsoapScheduledRoomRecord &room = parameters->op.scheduledRoom;
        PutText(response, 20, room.extension, 17);
        PutText(response, 37, room.pin, 5);
        PutText(response, 42, room.inviteContent, 1500);
        PutText(response, 1542, room.inviteSubject, 1500);
        PutText(response, 3042, room.roomUrl, 257);
        break;
    }
    case KIND_INVITE_CONTENT:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (!success)
            break;
        // Byte for byte: a text that fills its 1500 bytes has no terminator.
        const AppYcsoapInviteContentRecord &invite = parameters->op.inviteContent;
        unsigned char *bytes = reinterpret_cast<unsigned char *>(response);
        memcpy(bytes + 20, invite.content, strnlen(invite.content, sizeof invite.content));
        memcpy(bytes + 1520, invite.subject, strnlen(invite.subject, sizeof invite.subject));
        break;
    }
    case KIND_BANNER:
    {
        PutWord(response, 4180, SarvoClientPrivateMapResultCode(result));
        if (!success)
            break;
        const AppYcsoapBannerRecord &banner = parameters->op.banner;
        PutText(response, 16, banner.loginBanner, 2048);
        PutText(response, 2064, banner.welcomeBanner, 2048);
        PutText(response, 4112, banner.passwordExpiryDate, 64);
        ZelUint32 attempts = banner.attemptCount > APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE ? APP_YCSOAP_LOGIN_ATTEMPT_LIST_SIZE
                                                                                       : banner.attemptCount;
        PutWord(response, 4176, attempts);
        for (ZelUint32 i = 0; i < attempts; i++)
        {
            PutText(response, 4184 + 192 * i, banner.attempts[i].result, 64);
            PutText(response, 4184 + 192 * i + 64, banner.attempts[i].sourceAddress, 64);
            PutText(response, 4184 + 192 * i + 128, banner.attempts[i].attemptTime, 64);
        }
        break;
    }
    case KIND_ACCESS_OPTIONS:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (!success)
            break;
        SarvoClientPrivateMapRoomAccessOptionNames(response, parameters);
        break;
    }
    case KIND_DOWNLOAD:
    {
        PutWord(response, 16, parameters->downloadState);
        memcpy(reinterpret_cast<unsigned char *>(response) + 24, &parameters->downloadProgress, 8);
        PutWord(response, 32, (ZelUint32)parameters->downloadFile);
        memcpy(reinterpret_cast<unsigned char *>(response) + 36, parameters->downloadPath, 512);
        break;
    }
    case KIND_VERSION:
        // No result field: the reply flag, the version tag and the installer.
        reinterpret_cast<unsigned char *>(response)[16] = parameters->requestedState != 0 ? 1 : 0;
        PutText(response, 17, parameters->op.version.currentTag, 32);
        PutText(response, 49, parameters->op.version.installerUri, 936);
        break;
    case KIND_RECORDING_ID:
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (success)
            PutWord(response, 20, (ZelUint32)parameters->op.participants.recorderId);
        break;
    case KIND_PROFILES:
    {
        PutWord(response, 16, SarvoClientPrivateMapResultCode(result));
        if (!success)
            break;
        const AppYcsoapRecordingProfilesRecord &profiles = parameters->op.profiles;
        ZelUint32 count = profiles.profileCount > 0 ? (ZelUint32)profiles.profileCount : 0;
        if (count > APP_YCSOAP_RECORDING_PROFILE_LIST_SIZE)
            count = APP_YCSOAP_RECORDING_PROFILE_LIST_SIZE;
        PutWord(response, 20, count);
        for (ZelUint32 i = 0; i < count; i++)
        {
            PutText(response, 24 + 128 * i, profiles.profiles[i].recorderPrefix, 64);
            PutText(response, 24 + 128 * i + 64, profiles.profiles[i].description, 64);
        }
        break;
    }
    default:
        break;
    }
    return size;
}
