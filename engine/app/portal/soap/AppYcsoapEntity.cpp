/*
 * Copies one entity from a parsed portal reply into a flat, fixed-size record, turning its status
 * words into numbers through small tables. The list copy runs the single copy once for each item.
 * A record is updated in place: an absent text or status element leaves the old value, while the
 * flags outside the room mode are rewritten on each call, so a reused record can hold a mix of old
 * and new data.
 */
#include "AppYcsoapEntity.h"

#include <string.h>

#include "AppYcsoapFrame.h"

namespace {

struct TextValue
{
    const char *text;
    ZelUint32 value;
};

// Scans the table in order and returns the value of the first exact match. Null and unmatched text
// both give otherwise: with kMemberStatus and 2, "Busy" gives 3 while "busy" gives 2.
ZelUint32 Lookup(const TextValue *table, size_t count, const char *text, ZelUint32 otherwise)
{
    if (text != nullptr)
        for (size_t i = 0; i < count; i++)
            if (strcmp(table[i].text, text) == 0)
                return table[i].value;
    return otherwise;
}

const TextValue kMemberStatus[] = {{"Online", 1},      {"Offline", 2},      {"Busy", 3},         {"BusyInOwnRoom", 4},
                                   {"Ringing", 5},     {"RingAccepted", 6}, {"RingRejected", 7}, {"RingNoAnswer", 8},
                                   {"Alerting", 9},    {"AlertCancelled", 10}};
const TextValue kMemberMode[] = {{"Available", 1}, {"Away", 2}, {"DoNotDisturb", 3}};
const TextValue kEntityType[] = {{"Member", 1}, {"Room", 2}, {"Legacy", 3}};
const TextValue kRoomStatus[] = {{"Empty", 1}, {"Full", 2}, {"Occupied", 3}};

// A flag that reads 1 when the element is absent.
ZelUint8 FlagOrOne(const ZelUint8 *flag) { return flag == nullptr ? 1 : (*flag != 0 ? 1 : 0); }

// Taking the array by reference lets N follow the field's declared size, so a resized field needs
// no change here. The null test matters because AppYcsoapCopy turns null into "", which would
// erase the value already held.
template <size_t N>
void CopyIfPresent(char (&to)[N], const char *from)
{
    if (from != nullptr)
        AppYcsoapCopy(to, N, from);
}

}  // namespace

ZelUint32 AppYcsoapMemberStatusFromText(const char *text)
{
    return Lookup(kMemberStatus, sizeof kMemberStatus / sizeof kMemberStatus[0], text, 2);
}

ZelUint32 AppYcsoapMemberModeFromText(const char *text)
{
    return Lookup(kMemberMode, sizeof kMemberMode / sizeof kMemberMode[0], text, 1);
}

ZelUint32 AppYcsoapEntityTypeFromText(const char *text)
{
    return Lookup(kEntityType, sizeof kEntityType / sizeof kEntityType[0], text, APP_YCSOAP_ENTITY_TYPE_UNKNOWN);
}

ZelUint32 AppYcsoapRoomStatusFromText(const char *text)
{
    return Lookup(kRoomStatus, sizeof kRoomStatus / sizeof kRoomStatus[0], text, 1);
}

void AppYcsoapCopyEntity(AppYcsoapPortalEntity *d, const YcsoapEntityParam *s)
{
    if (d == nullptr || s == nullptr)
        return;
    CopyIfPresent(d->entityId, YcsoapEntityParamGetEntityIDCStr(s));
    CopyIfPresent(d->participantId, YcsoapEntityParamGetParticipantIDCStr(s));
    // Without this test an absent element would reach the table as null and overwrite a known type
    // with APP_YCSOAP_ENTITY_TYPE_UNKNOWN. The member status, member mode and room status below
    // are guarded for the same reason.
    if (YcsoapEntityParamGetEntityTypeCStr(s) != nullptr)
        d->entityType = AppYcsoapEntityTypeFromText(YcsoapEntityParamGetEntityTypeCStr(s));
    CopyIfPresent(d->ownerId, YcsoapEntityParamGetOwnerIDCStr(s));
    CopyIfPresent(d->displayName, YcsoapEntityParamGetDisplayNameCStr(s));
    CopyIfPresent(d->extension, YcsoapEntityParamGetExtensionCStr(s));
    CopyIfPresent(d->emailAddress, YcsoapEntityParamGetEmailAddressCStr(s));
    CopyIfPresent(d->tenant, YcsoapEntityParamGetTenantCStr(s));
    CopyIfPresent(d->language, YcsoapEntityParamGetLanguageCStr(s));
    if (YcsoapEntityParamGetMemberStatusCStr(s) != nullptr)
        d->memberStatus = AppYcsoapMemberStatusFromText(YcsoapEntityParamGetMemberStatusCStr(s));
    if (YcsoapEntityParamGetMemberModeCStr(s) != nullptr)
        d->memberMode = AppYcsoapMemberModeFromText(YcsoapEntityParamGetMemberModeCStr(s));
    // Unlike the texts, these flags do not keep their earlier value: an absent element sets them
    // to 1.
    d->canCallDirect = FlagOrOne(YcsoapEntityParamGetCanCallDirect(s));
    d->canJoinMeeting = FlagOrOne(YcsoapEntityParamGetCanJoinMeeting(s));
    if (YcsoapEntityParamGetRoomStatusCStr(s) != nullptr)
        d->roomStatus = AppYcsoapRoomStatusFromText(YcsoapEntityParamGetRoomStatusCStr(s));
    const YcsoapRoomModeParam *mode = YcsoapEntityParamGetRoomMode(s);
    if (mode != nullptr)
    {
        CopyIfPresent(d->roomAddress, YcsoapRoomModeParamGetRoomURLCStr(mode));
        const ZelUint8 *locked = YcsoapRoomModeParamGetIsLocked(mode);
        // Inside the room mode an absent flag reads as 0, the opposite of FlagOrOne. Without a
        // room mode element none of these room fields is touched.
        d->roomLocked = locked != nullptr && *locked != 0 ? 1 : 0;
        const ZelUint8 *hasPin = YcsoapRoomModeParamGetHasPIN(mode);
        // The element is accepted in two spellings. HasPin is consulted only when HasPIN is
        // absent, so a HasPIN of 0 is final.
        if (hasPin == nullptr)
            hasPin = YcsoapRoomModeParamGetHasPin(mode);
        d->roomHasPin = hasPin != nullptr && *hasPin != 0 ? 1 : 0;
        CopyIfPresent(d->roomPin, YcsoapRoomModeParamGetRoomPINCStr(mode));
        const ZelUint8 *hasModeratorPin = YcsoapRoomModeParamGetHasModeratorPIN(mode);
        d->roomHasModeratorPin = hasModeratorPin != nullptr && *hasModeratorPin != 0 ? 1 : 0;
        CopyIfPresent(d->moderatorPin, YcsoapRoomModeParamGetModeratorPINCStr(mode));
    }
    d->canControl = FlagOrOne(YcsoapEntityParamGetCanControl(s));
    // No reply element feeds this field; each copy resets it to 0.
    d->inMyContacts = 0;
    d->audio = FlagOrOne(YcsoapEntityParamGetAudio(s));
    d->video = FlagOrOne(YcsoapEntityParamGetVideo(s));
    d->appShare = FlagOrOne(YcsoapEntityParamGetAppshare(s));
}

ZelUint32 AppYcsoapCopyEntityList(const ZelVector_YcsoapEntityParam *source,
                                  AppYcsoapPortalEntity destination[APP_YCSOAP_ENTITY_LIST_SIZE])
{
    if (source == nullptr)
        return 0;
    ZelUint32 count = ZelVector_YcsoapEntityParamSize(source);
    // Keeps the loop inside the destination array: a list of 40 fills 32 records and drops the
    // last 8. Records from count onward are left as they were.
    if (count > APP_YCSOAP_ENTITY_LIST_SIZE)
        count = APP_YCSOAP_ENTITY_LIST_SIZE;
    for (ZelUint32 i = 0; i < count; i++)
        AppYcsoapCopyEntity(&destination[i], ZelVector_YcsoapEntityParamAt(source, i));
    return count;
}
