// The portal client's fixed-size copy of one portal entity (a member, a
// room or a legacy device) and the tables that turn the portal's status
// texts into numbers. Operations that return one entity fill one record;
// list replies fill an array of 32.
#ifndef APP_YCSOAP_ENTITY_H
#define APP_YCSOAP_ENTITY_H

#include "YcsoapSchema.h"
#include "ZelTypes.h"

#define APP_YCSOAP_ENTITY_LIST_SIZE 32
// The entity type of a text the table does not know: one the application
// treats as unknown.
#define APP_YCSOAP_ENTITY_TYPE_UNKNOWN 0

typedef struct AppYcsoapPortalEntity
{
    char entityId[129];
    char participantId[129];
    ZelUint32 entityType;
    char ownerId[129];
    char displayName[128];
    char extension[64];
    char emailAddress[128];
    char tenant[128];
    char language[6];
    ZelUint32 memberStatus;
    ZelUint32 memberMode;
    ZelUint8 canCallDirect;
    ZelUint8 canJoinMeeting;
    ZelUint32 roomStatus;
    char roomAddress[257];
    ZelUint8 roomLocked;
    ZelUint8 roomHasPin;
    char roomPin[17];
    ZelUint8 roomHasModeratorPin;
    char moderatorPin[17];
    ZelUint8 canControl;
    ZelUint8 inMyContacts;
    ZelUint8 audio;
    ZelUint8 video;
    ZelUint8 appShare;
} AppYcsoapPortalEntity;

// Copies source into destination (fields whose element is absent keep their
// value unless a default applies); a null source changes nothing.
void AppYcsoapCopyEntity(AppYcsoapPortalEntity *destination, const YcsoapEntityParam *source);
// Copies the list's first items into destination; the number filled (at most
// 32; 0 for a null or empty list).
ZelUint32 AppYcsoapCopyEntityList(const ZelVector_YcsoapEntityParam *source,
                                  AppYcsoapPortalEntity destination[APP_YCSOAP_ENTITY_LIST_SIZE]);

// The status tables: exact, case-sensitive comparisons.
ZelUint32 AppYcsoapMemberStatusFromText(const char *text);  // unknown: 2 (Offline)
ZelUint32 AppYcsoapMemberModeFromText(const char *text);    // unknown: 1 (Available)
ZelUint32 AppYcsoapEntityTypeFromText(const char *text);    // unknown: 0
ZelUint32 AppYcsoapRoomStatusFromText(const char *text);    // unknown: 1 (Empty)

#endif  // APP_YCSOAP_ENTITY_H
