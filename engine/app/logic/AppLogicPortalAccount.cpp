// The portal account in the logic: room links, history, self account,
// communication status and the sign-in cancel.
#include "AppLogicPortalAccount.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAutoLogin.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicEvents.h"
#include "AppLogicSignIn.h"
#include "PortalDataCache.h"
#include "SarvoClient.h"
#include "SarvoClientRecordFields.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelStr.h"

// Carries the host's portal traffic between byte records and portal requests: a host event is
// checked, repacked at fixed offsets into a zeroed request and sent with the current credentials,
// and the answer's callback turns the result into an outgoing or internal event. Answers that
// change the account go back through internal events, so a reachable portal leads to the features,
// the endpoint details and the self account being requested before the host hears the status.
// Shared state is held in atomics (reachability, join flags, feature-known flags) and in one
// mutex-guarded sign-in record. The register function at the end must run before these events and
// requests can reach their handlers.
#define ACCOUNT_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

using sarvo_record::PutWord;
using sarvo_record::ReadWord;

// The self-account record itself is the request module's
// (AppLogicSetSelfAccountRecord / AppLogicGetSelfAccountRecord).
struct Account
{
    // Set and cleared by the communication status handler and cleared when the account is
    // forgotten. The self-account handler reads it to decide whether a delayed status may now be
    // sent.
    std::atomic<bool> reachable{false};
    // In this order: local privacy, microphone mute, speaker mute; 1 means on or muted. Writers
    // reduce the host's bytes to 0 or 1 first, so a reader never sees another value.
    std::atomic<ZelUint8> joinFlags[3];
    // A features request answered the list (it may be empty).
    std::atomic<bool> userFeaturesKnown{false};
    // Kept apart from the user flag because a guest session has a feature list of its own, which
    // can be forgotten while the user's list stays.
    std::atomic<bool> guestFeaturesKnown{false};
};
// Static storage zeroes the join flags, which have no initializer of their own, so a read before
// the first join gives 0, 0, 0.
Account s_account;

// Turns a null text into an empty string, so callers can test the configuration's answers with
// empty() and copy them without a null check of their own.
std::string Text(const char *text) { return text != nullptr ? text : ""; }

// Reads a fixed-width text field. The text ends at the first NUL or at the field's width, so a
// 17-byte field with no NUL gives 17 characters and never runs into the next field. Only the field
// is bounded here: the caller must already have checked that the block reaches offset + width.
std::string ReadText(const unsigned char *base, size_t offset, size_t width)
{
    return std::string(reinterpret_cast<const char *>(base) + offset, strnlen(reinterpret_cast<const char *>(base) + offset, width));
}

// The counterpart of ReadText for building records. The width is that of the whole field and
// bounds the copy, so a long text cannot spill into the field behind it.
void PutText(unsigned char *base, size_t offset, const std::string &text, size_t width)
{
    ZelStrLCpy(reinterpret_cast<char *>(base) + offset, text.c_str(), (ZelUint32)width);
}

// The current credentials: the guest session's record or the configuration.
struct Current
{
    // The password is a plain copy. Whoever receives this struct has to pass it to Wipe before the
    // struct goes out of scope.
    std::string portal, user, password, version;
};

// Takes all four texts from one source, never a mix: the session's sign-in record when there is
// one, otherwise the configuration. The result carries the password even when the caller wants
// only the user or the version.
Current CurrentCredentials(AppLogic *logic)
{
    Current c;
    // The record is copied under its lock: the contact cache's thread asks
    // too, while the event thread may be replacing it.
    SarvoClientPortalSignInRecord record;
    if (AppLogicCopySessionSignIn(logic, &record))
    {
        // The record's fields are read with their array size as the limit, so a field filled to
        // its last byte without a NUL is still read correctly.
        c.portal = std::string(record.portalAddress, strnlen(record.portalAddress, sizeof record.portalAddress));
        c.user = std::string(record.userName, strnlen(record.userName, sizeof record.userName));
        c.password = std::string(record.password, strnlen(record.password, sizeof record.password));
        c.version = std::string(record.portalVersion, strnlen(record.portalVersion, sizeof record.portalVersion));
        // The local record holds the password too and is about to go out of scope. Writing through
        // a volatile pointer keeps the optimizer from dropping these stores as dead.
        volatile char *p = record.password;
        for (size_t i = 0; i < sizeof record.password; i++)
            p[i] = 0;
        return c;
    }
    // The configuration's getters go through Text, so a setting that comes back as null becomes an
    // empty string.
    c.portal = Text(AppConfigurationGetPortalAddress(&appConfig));
    c.user = Text(AppConfigurationGetUserID(&appConfig));
    c.password = Text(AppConfigurationGetPassword(&appConfig));
    c.version = Text(AppConfigurationGetPortalVersion(&appConfig));
    return c;
}

// Overwrites the characters in place and leaves the length as it was, so a test for an empty
// password must come before the wipe, as in AppLogicHasCurrentPassword. An empty string gives a
// null pointer and the loop does not run.
void Wipe(std::string &secret)
{
    volatile char *p = secret.empty() ? nullptr : &secret[0];
    for (size_t i = 0; p != nullptr && i < secret.size(); i++)
        p[i] = 0;
}

// Sends a filled request with the current credentials and tells whether it was made. The caller
// sets the type and the fields first. On false, callers that owe the host a result have to send
// the failure themselves. The callback may be null when the caller does not handle the answer.
bool MakeRequest(AppLogic *logic, SarvoClientPrivateSoapRequest *request, SarvoClientSoapReplyCallback callback)
{
    Current c = CurrentCredentials(logic);
    const ZelBool made = SarvoClientSoapInterfaceMakeSoapRequestSized(logic, request, sizeof(*request), c.portal.c_str(),
                                                                      c.user.c_str(), c.password.c_str(), callback);
    // Only after the call, because the call is given a pointer into this string.
    Wipe(c.password);
    return made != ZEL_FALSE;
}

// Starts from all zeros, so a field the caller leaves out is an empty text, a 0 flag or a 0 number
// rather than stack contents.
SarvoClientPrivateSoapRequest NewRequest(ZelUint32 type)
{
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = type;
    return request;
}

const char *OnOff(ZelUint8 flag, const char *on, const char *off) { return flag ? on : off; }

// The host part of a portal address: scheme, user part, port and path
// dropped, lower case.
std::string HostOf(const char *address)
{
    // The cuts below depend on their order. As an example, u@HOST:443/x loses /x, then u@, then
    // :443, and ends as host.
    std::string text = Text(address);
    // The scheme goes first; otherwise the path cut below would stop at the scheme's own slashes
    // and leave only the scheme.
    const size_t slashes = text.find("//");
    if (slashes != std::string::npos)
        text = text.substr(slashes + 2);
    // The path, query and fragment go before the user part is looked for, so an @ inside a path is
    // not taken for the end of a user name. With none of the three characters present, the search
    // gives npos and the whole text stays.
    text = text.substr(0, text.find_first_of("/?#"));
    const size_t at = text.rfind('@');
    if (at != std::string::npos)
        text = text.substr(at + 1);
    // A bracketed IPv6 address has colons of its own, so it is cut after the bracket: [::1]:443
    // gives [::1]. Without a closing bracket, npos + 1 wraps to 0 and the host becomes empty,
    // which AppLogicIsUsersPortal treats as no match.
    if (!text.empty() && text[0] == '[')
        text = text.substr(0, text.find(']') + 1);
    else
        text = text.substr(0, text.find(':'));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char &ch : text)
        ch = (char)tolower((unsigned char)ch);
    return text;
}

bool PortalVersionNeedsNoToken(const char *version)
{
    return strstr(version, "2.1.") != nullptr || strstr(version, "2.0.") != nullptr ||
           strstr(version, "2.2.") != nullptr || strstr(version, "2.3") != nullptr;
}

// Sends the two-byte status block, status first and token flag second. A status of 1 is followed
// by the sign-in complete event, so the host gets the token flag before it hears that the sign-in
// is done.
void SendCommunicationStatus(AppLogic *logic, ZelUint8 status, ZelUint8 token)
{
    ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Sending portal communication status (%d) with token = %d", (int)status, (int)token);
    ZelUint8 block[2] = {status, token};
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, block, sizeof block);
    if (status == 1)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Sending SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE");
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SIGN_IN_COMPLETE, nullptr, 0);
    }
}

// The my-account answer (request type 20): the entity follows the header.
bool AppLogicSetMyAccountData(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    // Only a portal result of exactly the my-account answer's size is used. Every path returns
    // true, whether the answer was taken or ignored.
    if (eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT || data == nullptr || size != 1184)
        return true;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // The result word sits at 16, and the entity starts behind it at 20.
    if (ReadWord(bytes, 16) != SARVO_CLIENT_PORTAL_SUCCESS)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "SOAP request to self account data is failed");
        return true;
    }
    // The entity is handed on as an internal event instead of being stored here.
    // InternalSelfAccount picks it up, and LogicProcessSelfAccountData stores it and sends a
    // status that was waiting for it.
    if (!AppLogicSendInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, bytes + 20, sizeof(SarvoClientPortalEntity),
                                   logic))
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to send self account data!");
    return true;
}

// Answers from the user's list with 0 for enabled and 1 for disabled, the reverse of the enabled
// byte. The caller's own value comes back when no list was received or the type is not listed, so
// the caller decides how a missing feature counts.
ZelUint32 FeatureValue(ZelUint32 type, ZelUint32 unknown)
{
    SarvoClientPortalFeatures features;
    SoapInterfaceGetPortalFeatures(ZEL_FALSE, &features);
    if (!s_account.userFeaturesKnown.load())
        return unknown;
    // Bounded by the array as well as by the count, so a count above the maximum cannot lead past
    // the last entry.
    for (ZelUint32 i = 0; i < features.count && i < SARVO_CLIENT_PORTAL_FEATURES_MAX; i++)
        if (features.features[i].feature == type)
            return features.features[i].enabled ? 0 : 1;
    return unknown;
}

}  // namespace

// Moves a running sign-in to cancelled and wakes the thread waiting on the manager connection, if
// there is one. It does nothing when no sign-in runs, and calling it twice releases the semaphore
// once at most for the same wait.
void AppLogicCancelSignIn(AppLogic *logic)
{
    ZelUint32 state = logic->loginState.load();
    // A failed exchange reloads state with the present value, so the loop looks again at whether
    // the sign-in went idle meanwhile. After a successful exchange state still holds the former
    // value, which is why the idle test below does not mistake a cancelled sign-in for an idle
    // one.
    while (state != APP_LOGIN_IDLE && state != APP_LOGIN_CANCELLED &&
           !logic->loginState.compare_exchange_weak(state, APP_LOGIN_CANCELLED))
    {
    }
    if (state == APP_LOGIN_IDLE)
        return;
    ZelUint32 waiting = 1;
    // The waiter's state goes from 1 to 2 for one caller only, and only that caller releases the
    // semaphore. The strong form matters: a spurious failure would skip the release and leave the
    // waiter asleep.
    if (logic->epmpWaiter.state.compare_exchange_strong(waiting, 2))
        ZelSemaphoreRelease(&logic->epmpWaiter.semaphore);
}

// Compares hosts alone, so scheme, port, path and letter case make no difference. An empty
// configured host matches nothing; without that test two empty addresses would count as the same
// portal.
ZelBool AppLogicIsUsersPortal(const char *configuredPortal, const char *linkPortal)
{
    const std::string configured = HostOf(configuredPortal);
    return !configured.empty() && configured == HostOf(linkPortal) ? ZEL_TRUE : ZEL_FALSE;
}

// Fills privacy, microphone mute and speaker mute, in that order, as the last accepted join
// request left them. The array must have room for three bytes.
void AppLogicGetJoinFlags(ZelUint8 flags[3])
{
    for (int i = 0; i < 3; i++)
        flags[i] = s_account.joinFlags[i].load();
}

// Joins a room by its link, either as the signed-in user (request 58, current credentials) or as a
// guest (request 57, the link's portal and no credentials). A record that is too short is dropped
// silently; the other refusals are told to the host through a room link event with the reason.
void OnGuiRoomLinkEx(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (data == nullptr || size < SARVO_CLIENT_ROOM_LINK_EX_SIZE)
        return;
    const unsigned char *r = static_cast<const unsigned char *>(data);
    const ZelUint32 state = logic->loginState.load();
    // A link is taken only while no sign-in runs. A cancelled sign-in that has not yet returned to
    // idle also counts as busy.
    if (state != APP_LOGIN_IDLE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Attempted to join Conf via Room Link when loginState = %i", (int)state);
        SoapInterfaceSendRoomLinkEvent(logic, 0, "", SARVO_CLIENT_SIGN_IN_BUSY);
        return;
    }
    // The fields lie back to back: portal 0 to 256, key 257 to 384, name 385 to 512, PIN 513 to
    // 529. Two bytes of padding bring the client type to 532, then the reference follows at 536,
    // the three flags at 600 to 602 and the location at 603.
    const std::string portal = ReadText(r, 0, 257), key = ReadText(r, 257, 128), name = ReadText(r, 385, 128),
                      pin = ReadText(r, 513, 17), reference = ReadText(r, 536, 64), location = ReadText(r, 603, 40);
    const ZelUint32 clientType = ReadWord(r, 532);
    if (portal.empty() || key.empty())
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Attempted to join Conf via Room Link with zero length portalUri or roomKey");
        SoapInterfaceSendRoomLinkEvent(logic, 0, "", SARVO_CLIENT_SIGN_IN_NO_ADDRESS);
        return;
    }
    // The signed-in user joins only rooms of the own portal, by host.
    const bool asUser = AppLogicGetEndpointStatus(logic) == APP_MANAGER_ACTIVE &&
                        AppLogicIsUsersPortal(AppConfigurationGetPortalAddress(&appConfig), portal.c_str());
    // Both request types share the start of the record: client type at 8, portal at 12 and key at
    // 269 (12 + 257). From 397 on they differ, so the rest is written per branch.
    SarvoClientPrivateSoapRequest request = NewRequest(asUser ? 58u : 57u);
    unsigned char *b = reinterpret_cast<unsigned char *>(&request);
    PutWord(b, 8, clientType);
    PutText(b, 12, portal, 257);
    PutText(b, 269, key, 128);
    // Any nonzero byte counts as set. The flags are reduced to 0 or 1 here, before they are logged
    // and stored.
    const ZelUint8 privacy = r[600] != 0, mic = r[601] != 0, speaker = r[602] != 0;
    if (asUser)
    {
        // For the user the PIN follows the key directly at 397 (269 + 128), and the reference at
        // 414 (397 + 17). No name is sent.
        PutText(b, 397, pin, 17);
        PutText(b, 414, reference, 64);
        MakeRequest(logic, &request, nullptr);
    }
    else
    {
        // Only a guest has to bring a name. The check comes before AppLogicGuestRoadBegin, so this
        // refusal leaves no guest road open.
        if (name.empty())
        {
            ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Attempted to join Conf via Room Link with zero length displaytName");
            SoapInterfaceSendRoomLinkEvent(logic, 0, "", SARVO_CLIENT_SIGN_IN_NO_NAME);
            return;
        }
        // The guest's name takes 397 to 524 and pushes the PIN to 525 and the reference to 542.
        // The location comes at 609, behind the three flag bytes that this type has at 606.
        PutText(b, 397, name, 128);
        PutText(b, 525, pin, 17);
        PutText(b, 542, reference, 64);
        PutText(b, 609, location, 40);
        // From here the host's cancel finds the guest road, also before its
        // thread runs.
        AppLogicGuestRoadBegin(logic);
        // Sent straight to the link's portal with empty user and password, not through
        // MakeRequest, which would use the current account. If no request was made, no answer will
        // come, so the guest road is closed again at once.
        if (!SarvoClientSoapInterfaceMakeSoapRequestSized(logic, &request, sizeof request, portal.c_str(), "", "",
                                                          nullptr))
            AppLogicGuestRoadEnd(logic);
    }
    // Reached only by a link that passed the checks; the refusals above leave the flags of the
    // previous join in place.
    s_account.joinFlags[0].store(privacy);
    s_account.joinFlags[1].store(mic);
    s_account.joinFlags[2].store(speaker);
    ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO,
                "Request to join to conference using room link with %s local mic %s and local speaker %s. Joining as %s",
                OnOff(privacy, "Privacy On", "Privacy Off"), OnOff(mic, "muted", "unmuted"),
                OnOff(speaker, "muted", "unmuted"), asUser ? "signed-in user" : "guest user");
}

// Fills the history record: a fixed number of equal slots, then the count word behind the last
// slot. The size must match exactly, because the count's position follows from the whole layout.
ZelUint32 GetPortalHistory(void *record, ZelUint32 size)
{
    if (record == nullptr || size != SARVO_CLIENT_PORTAL_HISTORY_SIZE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    unsigned char *b = static_cast<unsigned char *>(record);
    // Clears the slots beyond the count too, so the host reads them as empty texts.
    memset(b, 0, size);
    ZelUint32 count = AppConfigurationGetNumOfPortalHistory(&appConfig);
    // The configuration may hold more entries than the record has slots; without the limit the
    // loop would write over the count word and past the block.
    if (count > SARVO_CLIENT_PORTAL_HISTORY_ENTRIES)
        count = SARVO_CLIENT_PORTAL_HISTORY_ENTRIES;
    for (ZelUint32 i = 0; i < count; i++)
        PutText(b, i * SARVO_CLIENT_PORTAL_HISTORY_ENTRY, Text(AppConfigurationGetPortalHistoryAt(&appConfig, i)),
                SARVO_CLIENT_PORTAL_HISTORY_ENTRY);
    PutWord(b, SARVO_CLIENT_PORTAL_HISTORY_ENTRIES * SARVO_CLIENT_PORTAL_HISTORY_ENTRY, count);
    return SARVO_CLIENT_REQUEST_OK;
}

// Replaces the whole stored history with the record's entries, in the record's order. A count of 0
// just clears it.
ZelUint32 SetPortalHistory(const void *record, ZelUint32 size)
{
    if (record == nullptr || size != SARVO_CLIENT_PORTAL_HISTORY_SIZE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const unsigned char *b = static_cast<const unsigned char *>(record);
    ZelUint32 count = ReadWord(b, SARVO_CLIENT_PORTAL_HISTORY_ENTRIES * SARVO_CLIENT_PORTAL_HISTORY_ENTRY);
    // The count comes from the caller's block, so it is limited before it is used to index slots.
    if (count > SARVO_CLIENT_PORTAL_HISTORY_ENTRIES)
        count = SARVO_CLIENT_PORTAL_HISTORY_ENTRIES;
    AppConfigurationClearPortalHistory(&appConfig);
    // Reads one byte less than the slot, so even a slot filled to its end gives a text that fits a
    // slot again with its terminator.
    for (ZelUint32 i = 0; i < count; i++)
        AppConfigurationAddPortalHistory(&appConfig,
                                         ReadText(b, i * SARVO_CLIENT_PORTAL_HISTORY_ENTRY, SARVO_CLIENT_PORTAL_HISTORY_ENTRY - 1).c_str());
    return SARVO_CLIENT_REQUEST_OK;
}

// Puts the portal and user just used at the head of the history. It reads the old list, builds a
// new one with this entry first and the others behind it, and writes it back. A used pair moves to
// the front instead of being listed twice: with A, B, C stored, using B gives B, A, C.
void LogicProcessUpdatePortalHistory(const void *data, AppLogic *logic)
{
    if (data == nullptr || logic == nullptr)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "LogicProcessUpdatePortalHistory: Invalid paramaters");
        return;
    }
    unsigned char old[SARVO_CLIENT_PORTAL_HISTORY_SIZE];
    if (GetPortalHistory(old, sizeof old) != SARVO_CLIENT_REQUEST_OK)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to retrieve PortalHistory");
        return;
    }
    const unsigned char *d = static_cast<const unsigned char *>(data);
    std::string portal = ReadText(d, 0, 257);
    // The service path is not part of the portal's identity here. Without the cut, the same portal
    // typed with and without it would fill two entries.
    const size_t services = portal.find("/services");
    if (services != std::string::npos)
        portal = portal.substr(0, services);
    std::string entry = "portal=" + portal + "&un=" + ReadText(d, 257, 128);
    // Cut to what a slot can hold, so that the comparisons with stored entries also work for long
    // texts. An uncut entry would never equal its stored form and would be added on each sign-in.
    entry = entry.substr(0, SARVO_CLIENT_PORTAL_HISTORY_ENTRY - 1);
    const ZelUint32 oldCount = ReadWord(old, SARVO_CLIENT_PORTAL_HISTORY_ENTRIES * SARVO_CLIENT_PORTAL_HISTORY_ENTRY);
    // Already at the head: the list would come out the same, so the configuration is not
    // rewritten.
    if (oldCount > 0 && ReadText(old, 0, SARVO_CLIENT_PORTAL_HISTORY_ENTRY) == entry)
        return;
    unsigned char fresh[SARVO_CLIENT_PORTAL_HISTORY_SIZE] = {};
    PutText(fresh, 0, entry, SARVO_CLIENT_PORTAL_HISTORY_ENTRY);
    ZelUint32 count = 1;
    // Two limits end the copy: the old entries run out, or the new list is full. With a full list
    // and a new pair, the oldest entry falls off the end.
    for (ZelUint32 i = 0; i < oldCount && count < SARVO_CLIENT_PORTAL_HISTORY_ENTRIES; i++)
    {
        const std::string previous = ReadText(old, i * SARVO_CLIENT_PORTAL_HISTORY_ENTRY, SARVO_CLIENT_PORTAL_HISTORY_ENTRY);
        // The old place of this entry is skipped without raising the count, so no empty slot
        // remains between the others.
        if (previous == entry)
            continue;
        PutText(fresh, count * SARVO_CLIENT_PORTAL_HISTORY_ENTRY, previous, SARVO_CLIENT_PORTAL_HISTORY_ENTRY);
        count++;
    }
    PutWord(fresh, SARVO_CLIENT_PORTAL_HISTORY_ENTRIES * SARVO_CLIENT_PORTAL_HISTORY_ENTRY, count);
    if (SetPortalHistory(fresh, sizeof fresh) != SARVO_CLIENT_REQUEST_OK)
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to update PortalHistory");
}

// The answer goes to AppLogicGetPortalFeaturesResponse, which follows up with the portal prefix
// and the endpoint details.
void AppLogicRequestPortalFeatures(AppLogic *logic)
{
    SarvoClientPrivateSoapRequest request = NewRequest(54);
    MakeRequest(logic, &request, AppLogicGetPortalFeaturesResponse);
}

void AppLogicRequestAuthenticationToken(AppLogic *logic)
{
    // Request identifier and validity time stay 0: the portal's own validity.
    SarvoClientPrivateSoapRequest request = NewRequest(53);
    // The endpoint's identifier goes to offset 12 of the token request. The answer comes back
    // through AppLogicGenerateAuthenticationTokenResponse, which reports the portal as reachable
    // or not.
    ZelStrLCpy(reinterpret_cast<char *>(&request) + 12, AppLogicGetEndpointId(logic), 129);
    MakeRequest(logic, &request, AppLogicGenerateAuthenticationTokenResponse);
}

// Works through a reachability report on the way to telling the host. When the portal is
// reachable, it first asks for what is still missing (features, endpoint details, prefix, self
// account). It sends the status itself only when the self account is known or the portal is
// unreachable.
void LogicProcessPortalCommunicationStatus(const void *block, AppLogic *logic)
{
    if (block == nullptr)
        return;
    // A guest session and a setup without a server address get no communication status, and
    // nothing is requested for them.
    if (AppLogicGetManager(logic)->guestMode.load() || Text(AppConfigurationGetServerAddress(&appConfig)).empty())
        return;
    char version[256];
    ZelStrLCpy(version, Text(AppConfigurationGetPortalVersion(&appConfig)).c_str(), sizeof version);
    ZelUint8 status = 0, token = 0;
    if (static_cast<const ZelUint8 *>(block)[0] == 1)
    {
        s_account.reachable.store(true);
        status = 1;
        // The token flag tells the host whether this portal's version works with tokens: version
        // 2.1.5 gives 0, version 3.1.0 gives 1.
        token = PortalVersionNeedsNoToken(version) ? 0 : 1;
        if (AppLogicArePortalFeaturesKnown(logic, ZEL_FALSE))
        {
            // A missing feature counts as 1 (disabled) here, so the details are sent only when the
            // portal lists the feature as enabled.
            if (FeatureValue(SARVO_CLIENT_FEATURE_ENDPOINT_DETAILS, 1) == 0)
            {
                ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Initiating request to set endpoint details");
                SarvoClientPrivateSoapRequest details = NewRequest(72);
                ZelStrLCpy(reinterpret_cast<char *>(&details) + 16, AppLogicGetEndpointId(logic), 256);
                MakeRequest(logic, &details, nullptr);
            }
            // The result is 0 for enabled, 1 for disabled and 2 for not listed. Only a definite 1
            // skips the prefix; an unlisted scheduled room still needs it.
            const ZelUint32 scheduled = FeatureValue(1, 2);
            char prefix[17] = {};
            SoapInterfaceGetPortalPrefix(prefix, sizeof prefix);
            if (scheduled != 0 && scheduled != 2)
                ACCOUNT_LOG(ZEL_LOG_LEVEL_DEBUG, "Scheduled room is disabled - so not retrieving portal prefix");
            else if (prefix[0] != '\0')
                ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Portal Prefix %s is valid", prefix);
            else
            {
                ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Portal Prefix is invalid - retrieve it");
                SarvoClientPrivateSoapRequest request = NewRequest(70);
                MakeRequest(logic, &request, nullptr);
            }
        }
        else
        {
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Retrieving portal features");
            AppLogicRequestPortalFeatures(logic);
        }
        SarvoClientPortalEntity self;
        // The host is not told yet while the own entity is unknown. The my-account answer ends in
        // LogicProcessSelfAccountData, which sends the delayed status; that is why the function
        // returns here, after reachable has been set.
        if (!AppLogicGetSelfAccountRecord(logic, &self))
        {
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Initiating request for my account");
            SarvoClientPrivateSoapRequest request = NewRequest(20);
            MakeRequest(logic, &request, AppLogicSetMyAccountData);
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO,
                        "Sending portal communication status (%d) with token = %d is delayed until enity id is retrieved",
                        (int)status, (int)token);
            return;
        }
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Starting cache for my contacts");
        PortalDataCacheSendRequest(logic, 1, 3);
    }
    else
        s_account.reachable.store(false);
    // An unreachable portal is reported with both bytes 0 and needs no self account.
    SendCommunicationStatus(logic, status, token);
}

// Stores the own account and then sends the communication status that was held back for it. The
// record is stored in any case; what follows depends on whether the portal is reachable, the token
// has arrived and the manager connection is not inactive.
void LogicProcessSelfAccountData(AppLogic *logic, const SarvoClientPortalEntity *record)
{
    if (record == nullptr)
        return;
    SarvoClientPortalEntity previous;
    // Asked before the new record is stored; afterwards a record would always be found and the
    // contact cache would never be started from here.
    const bool first = !AppLogicGetSelfAccountRecord(logic, &previous);
    AppLogicSetSelfAccountRecord(logic, record);
    // Only the first record starts the contact cache, and only outside a running sign-in. A later
    // refresh of the same account leaves the cache alone.
    if (first && logic->loginState.load() == APP_LOGIN_IDLE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Starting to cache my contacts");
        PortalDataCacheSendRequest(logic, 1, 3);
    }
    ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Saved my account data");
    // No reachability report has come in, or the last one was negative, so no status is waiting
    // for this record.
    if (!s_account.reachable.load())
        return;
    const char *version = AppConfigurationGetPortalVersion(&appConfig);
    const ZelUint8 token = PortalVersionNeedsNoToken(Text(version).c_str()) ? 0 : 1;
    // In this sign-in type the token comes separately. Until it is in the configuration, a status
    // of 1 would also send the sign-in complete event too early.
    if (logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC && Text(AppConfigurationGetAuthToken(&appConfig)).empty())
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Delaying sending portal communication status as we are in Cac mode and have not "
                                        "received token");
        return;
    }
    // An inactive endpoint gets only a log line, because a status of 1 would tell the host that
    // the sign-in is complete.
    if (AppLogicGetEndpointStatus(logic) != APP_MANAGER_INACTIVE)
        SendCommunicationStatus(logic, 1, token);
    else
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO,
                    "No Sending portal communication status (%d) with token = %d as endpointStatus = "
                    "SARVO_CLIENT_ENDPOINT_STATUS_INACTIVE",
                    1, (int)token);
}

// CurrentCredentials always brings the password along, so this getter and the two below wipe it
// before they copy out the one text they were asked for.
void AppLogicGetCurrentPortalAddress(AppLogic *logic, char *out, ZelUint32 size)
{
    Current c = CurrentCredentials(logic);
    Wipe(c.password);
    ZelStrLCpy(out, c.portal.c_str(), size);
}

void AppLogicGetCurrentUserId(AppLogic *logic, char *out, ZelUint32 size)
{
    Current c = CurrentCredentials(logic);
    Wipe(c.password);
    ZelStrLCpy(out, c.user.c_str(), size);
}

void AppLogicGetCurrentPortalVersion(AppLogic *logic, char *out, ZelUint32 size)
{
    Current c = CurrentCredentials(logic);
    Wipe(c.password);
    ZelStrLCpy(out, c.version.c_str(), size);
}

// Tells only whether a password is there, so callers need not handle the password itself. The
// answer is taken before the wipe.
ZelBool AppLogicHasCurrentPassword(AppLogic *logic)
{
    Current c = CurrentCredentials(logic);
    const bool have = !c.password.empty();
    Wipe(c.password);
    return have ? ZEL_TRUE : ZEL_FALSE;
}

// Gathers portal, user, password and own entity for the contact cache. The output keeps a plain
// copy of the password, which is then the caller's to clear.
void AppLogicGetCacheSignIn(AppLogic *logic, PortalDataCacheSignIn *texts)
{
    // The constructed test has to come before the lock: the mutex is part of the configuration and
    // cannot be used before it is built. The texts stay untouched in that case.
    if (logic == nullptr || texts == nullptr || !appConfig.constructed)
        return;
    // The cache thread takes the account's settings together, under the
    // configuration's lock (a guest session's record under its own).
    ZelMutexLock(&appConfig.lock);
    Current c = CurrentCredentials(logic);
    // Released before the copying starts, since from here on only local strings are read. The
    // entity identifier below is fetched outside this lock.
    ZelMutexUnlock(&appConfig.lock);
    ZelStrLCpy(texts->portalAddress, c.portal.c_str(), sizeof texts->portalAddress);
    ZelStrLCpy(texts->user, c.user.c_str(), sizeof texts->user);
    ZelStrLCpy(texts->password, c.password.c_str(), sizeof texts->password);
    Wipe(c.password);
    AppLogicGetSelfEntityId(logic, texts->selfEntityId, sizeof texts->selfEntityId);
}

// Gives the user bound to the manager connection, or the current credentials' user when no bound
// name is recorded. Outside an active connection the result is an empty text. The buffer must hold
// at least one byte, because the terminator is written before any check.
void AppLogicGetSignedInUserId(AppLogic *logic, char *out, ZelUint32 size)
{
    out[0] = '\0';
    if (AppLogicGetEndpointStatus(logic) != APP_MANAGER_ACTIVE)
        return;
    AppLogicManager *m = AppLogicGetManager(logic);
    const std::string bound(m->boundUserId, strnlen(m->boundUserId, sizeof m->boundUserId));
    if (!bound.empty())
        ZelStrLCpy(out, bound.c_str(), size);
    else
        AppLogicGetCurrentUserId(logic, out, size);
}

// Byte 0 tells whether the account is known, and the entity follows at 4. An unknown account is
// not an error: the host gets an all-zero block and the OK result.
ZelUint32 GetSelfAccountData(void *out, AppLogic *logic, ZelUint32 size)
{
    if (out == nullptr || size != SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    unsigned char *b = static_cast<unsigned char *>(out);
    memset(b, 0, size);
    SarvoClientPortalEntity self;
    if (AppLogicGetSelfAccountRecord(logic, &self))
    {
        b[0] = 1;
        memcpy(b + 4, &self, sizeof self);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

// Asks the portal to invalidate the other tokens, unless the version contains one of the older
// marks. The list is that of PortalVersionNeedsNoToken plus 3.0., so a 3.0.x portal counts as
// using tokens but does not get this request.
void OnGenerateAllLogout(AppLogic *logic)
{
    char version[256];
    AppLogicGetCurrentPortalVersion(logic, version, sizeof version);
    for (const char *old : {"3.0.", "2.1.", "2.0.", "2.2.", "2.3"})
        if (strstr(version, old) != nullptr)
        {
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Older portal version and therefore not attempting to invalidate other tokens");
            return;
        }
    SarvoClientPrivateSoapRequest request = NewRequest(73);
    MakeRequest(logic, &request, nullptr);
}

// Posts one byte as an internal event. It arrives in InternalCommunicationStatus, so the follow-up
// requests are made by the event's handler and not inside the portal callback that reports.
ZelBool AppLogicSendEventPortalCommunicationStatus(AppLogic *logic, ZelUint8 reachable)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, &reachable, 1, logic);
}

bool AppLogicGenerateAuthenticationTokenResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || data == nullptr || eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT ||
        size != 280)
        return true;
    // The token request doubles as a reachability test: success becomes 1, any other result 0.
    const ZelUint8 reachable = ReadWord(static_cast<const unsigned char *>(data), 16) == SARVO_CLIENT_PORTAL_SUCCESS;
    if (!AppLogicSendEventPortalCommunicationStatus(logic, reachable))
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to send generate auth token response!");
    OnGenerateAllLogout(logic);
    return true;
}

namespace {

// Packs the 12-byte result block the host gets for room settings and conference control. The
// request identifier comes first, so the host can match the result to its request.
void SendResult(AppLogic *logic, ZelUint32 event, ZelUint32 requestId, ZelUint32 kind, ZelUint32 result)
{
    unsigned char block[12];
    PutWord(block, 0, requestId);
    PutWord(block, 4, kind);
    PutWord(block, 8, result);
    AppLogicSendOutEvent(logic, event, block, sizeof block);
}

// The shared test of a fixed-size answer. Checking the size here lets the callers read the words
// at 12 and 16 without further checks.
bool IsResult(uint32_t eventId, const void *data, uint32_t size, uint32_t wanted)
{
    return eventId == SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT && data != nullptr && size == wanted;
}

// Each kind of room has its own callback, because the value 1 or 2 sent on to the host is fixed by
// the callback and not read from the answer. This one stands for the own room.
bool OwnRoomSettingsAnswer(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || !IsResult(eventId, data, size, 20))
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(data);
    SendResult(logic, SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT, ReadWord(b, 12), 1, ReadWord(b, 16));
    return true;
}

// The same for the current conference's room, reported with 2.
bool CurrentRoomSettingsAnswer(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || !IsResult(eventId, data, size, 20))
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(data);
    SendResult(logic, SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT, ReadWord(b, 12), 2, ReadWord(b, 16));
    return true;
}

// The finished control request's command: the state answers (77, 79)
// carry the requested state at 16 and the result at 20, the others the
// result at 16.
bool ControlAllAnswer(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT || data == nullptr ||
        size < 20)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(data);
    // The command numbers are the host's own, so this switch has to stay the reverse of the kTypes
    // table and the speaker branch in OnGuiConferenceControlAllParticipants.
    const ZelUint32 type = ReadWord(b, 0);
    ZelUint32 command = 0, result = size >= 20 ? ReadWord(b, 16) : SARVO_CLIENT_PORTAL_FAILURE;
    switch (type)
    {
    case 76:
        command = 1;
        break;
    case 77:
    case 79:
        // These answers are one word longer. One of only 20 bytes would pass the first check but
        // has no result at 20.
        if (size < 24)
            return true;
        // The requested state picks the command of the pair: type 77 with a set byte is command 2
        // and with 0 command 3; type 79 gives 5 or 6 in the same way.
        command = type == 77 ? (b[16] ? 2 : 3) : (b[16] ? 5 : 6);
        result = ReadWord(b, 20);
        break;
    case 78:
        command = 4;
        break;
    case 80:
        command = 7;
        break;
    case 83:
        command = 8;
        break;
    case 85:
        command = 9;
        break;
    default:
        // A type that belongs to no command is reported as command 0 and failed, whatever the
        // answer's own result says.
        result = SARVO_CLIENT_PORTAL_FAILURE;
        break;
    }
    SendResult(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT, ReadWord(b, 12), command, result);
    return true;
}

bool ControlParticipantAnswer(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT || data == nullptr ||
        size < 20)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(data);
    const ZelUint32 type = ReadWord(b, 0);
    // Type 82 is the host's command 8 and type 84 its command 9. For any other type the command is
    // 0 and the result a failure.
    const ZelUint32 command = type == 82 ? 8 : type == 84 ? 9 : 0;
    const ZelUint32 result = command != 0 ? ReadWord(b, 16) : SARVO_CLIENT_PORTAL_FAILURE;
    SendResult(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_PARTICIPANT_RESULT, ReadWord(b, 12), command, result);
    return true;
}

}  // namespace

// Locks or unlocks a room, either the own default room (kind 1) or the room of the current
// conference (kind 2). The PIN is optional: a 12-byte record has none, a 20-byte one gives up to 8
// characters, and more than 17 bytes are not read. A well-sized request that is not sent gets a
// result event at the end.
void OnGuiControlConferenceRoomSettings(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (logic == nullptr || data == nullptr || size < 12)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return;
    }
    const unsigned char *r = static_cast<const unsigned char *>(data);
    const ZelUint32 requestId = ReadWord(r, 0), kind = ReadWord(r, 4), setting = ReadWord(r, 8);
    // The setting's data: the room's moderator PIN.
    const std::string pin = ReadText(r, 12, size - 12 < 17 ? size - 12 : 17);
    // Stays false in each refusing branch below, so a single place after the checks sends the
    // not-sent result.
    bool made = false;
    if (kind == 1 || kind == 2)
    {
        // Filled only for the own room. For the current conference it stays empty, and so does the
        // entity field of the request.
        char entity[129] = {};
        const ZelUint32 state = logic->callState.load();
        if (kind == 1)
            AppLogicGetSelfEntityId(logic, entity, sizeof entity);
        if (kind == 1 && entity[0] == '\0')
            ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Ignoring the request to change default room setting because the entity ID is unknown");
        else if (kind == 2 && state != APP_STATE_JOINED)
            ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring the request to change currect active room setting received in state = %d",
                        (int)state);
        else if (setting != 1 && setting != 2)
            ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Unsupported room setting identification = %d", (int)setting);
        else
        {
            // Own room: 30 lock, 32 unlock; the current conference's room:
            // 29 lock, 31 unlock.
            const ZelUint32 type = (kind == 1 ? 30u : 29u) + (setting == 2 ? 2u : 0u);
            SarvoClientPrivateSoapRequest request = NewRequest(type);
            // The host's identifier travels with the request; the answer callbacks read an
            // identifier at 12 and pass it back to the host.
            request.requestId = requestId;
            unsigned char *b = reinterpret_cast<unsigned char *>(&request);
            PutText(b, 8, entity, 129);
            PutText(b, 137, pin, 17);
            made = MakeRequest(logic, &request, kind == 1 ? OwnRoomSettingsAnswer : CurrentRoomSettingsAnswer);
        }
    }
    else
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Unsupported room type identification = %d", (int)kind);
    if (!made)
        SendResult(logic, SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT, requestId, setting,
                   SARVO_CLIENT_ROOM_SETTINGS_NOT_SENT);
}

// Turns the host's command for a whole conference into one of three request layouts. With valid
// pointers and a full-size record, the host gets a failure event at once when the command is
// unknown or the request cannot be made; otherwise ControlAllAnswer reports the result.
void OnGuiConferenceControlAllParticipants(const void *data, AppLogic *logic, ZelUint32 size)
{
    if (logic == nullptr || data == nullptr)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Control all participants request received with NULL pointers, logic:[%d], request[%d]",
                    logic != nullptr, data != nullptr);
        return;
    }
    if (size < SARVO_CLIENT_CONTROL_ALL_SIZE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return;
    }
    const unsigned char *r = static_cast<const unsigned char *>(data);
    const ZelUint32 requestId = ReadWord(r, 0), command = ReadWord(r, 4);
    const std::string pin = ReadText(r, 8, 17), conference = ReadText(r, 25, 129);
    // Indexed by the command, with an unused entry 0. Only commands 1 to 7 may be looked up; the
    // range test below guards this table and kTypes alike.
    static const char *const kLines[] = {
        nullptr,
        "Request received from application to drop all participants from conference",
        "Request received from application to server mute all participants of conference",
        "Request received from application to server unmute all participants of conference",
        "Request received from application to client mute (silence) all participants of conference",
        "Request received from application to trun on server privacy for all participants of conference",
        "Request received from application to trun off server privacy for all participants of conference",
        "Request received from application to turn on user controllable privacy for all participants of conference",
    };
    SarvoClientPrivateSoapRequest request = NewRequest(0);
    request.requestId = requestId;
    unsigned char *b = reinterpret_cast<unsigned char *>(&request);
    if (command >= 1 && command <= 7)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "%s", kLines[command]);
        // The mute pair 2 and 3 shares type 77, and the privacy pair 5 and 6 shares type 79. Each
        // pair is told apart by the state byte in the request.
        static const ZelUint32 kTypes[] = {0, 76, 77, 77, 78, 79, 79, 80};
        request.type = kTypes[command];
        // These two types have the state byte at 8, which moves the PIN to 9 and the conference to
        // 26. The other types begin with the PIN at 8 and the conference at 25.
        if (request.type == 77 || request.type == 79)
        {
            // Set for the first of each pair: command 2 (mute) and command 5 (privacy on) write 1,
            // commands 3 and 6 write 0.
            b[8] = command == 2 || command == 5 ? 1 : 0;
            PutText(b, 9, pin, 17);
            PutText(b, 26, conference, 129);
        }
        else
        {
            PutText(b, 8, pin, 17);
            PutText(b, 25, conference, 129);
        }
    }
    else if (command == 8 || command == 9)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO,
                    "Request received from application to server %s speaker for all participants of conference",
                    command == 8 ? "mute" : "unmute");
        request.type = command == 8 ? 83 : 85;
        // The speaker requests have a layout of their own, the same as for a single participant:
        // conference at 8, a second 129-byte text at 137, the state at 266 and the PIN at 267. The
        // text at 137 stays empty here, since no participant is picked out.
        PutText(b, 8, conference, 129);
        // The byte is 0 for mute and 1 for unmute, the opposite sense of the state byte of type 77
        // above.
        b[266] = command == 8 ? 0 : 1;
        PutText(b, 267, pin, 17);
    }
    else
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring unknown control command (%d) is in control meeting request.", (int)command);
        // No request goes out for an unknown command, so the failure is sent here and carries the
        // host's own command number back.
        SendResult(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT, requestId, command,
                   SARVO_CLIENT_PORTAL_FAILURE);
        return;
    }
    if (!MakeRequest(logic, &request, ControlAllAnswer))
        SendResult(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT, requestId, command,
                   SARVO_CLIENT_PORTAL_FAILURE);
}

// Only the speaker commands 8 and 9 lead to a request. Commands 1 to 7 are logged by name, unknown
// ones by number, and both are answered with a failure so that the host does not wait for a
// result.
void OnGuiConferenceControlParticipant(const void *data, AppLogic *logic, ZelUint32 size)
{
    if (logic == nullptr || data == nullptr || size < SARVO_CLIENT_CONTROL_PARTICIPANT_SIZE)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return;
    }
    const unsigned char *r = static_cast<const unsigned char *>(data);
    const ZelUint32 requestId = ReadWord(r, 0), command = ReadWord(r, 4);
    static const char *const kNames[] = {nullptr,
                                         "SARVO_CLIENT_DROP",
                                         "SARVO_CLIENT_AUDIO_MUTE_SERVER",
                                         "SARVO_CLIENT_AUDIO_UNMUTE_SERVER",
                                         "SARVO_CLIENT_AUDIO_MUTE_CLIENT",
                                         "SARVO_CLIENT_PRIVACY_ON_SERVER",
                                         "SARVO_CLIENT_PRIVACY_OFF_SERVER",
                                         "SARVO_CLIENT_PRIVACY_ON_CLIENT"};
    bool made = false;
    if (command >= 1 && command <= 7)
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Participant control command %s not implemented yet.", kNames[command]);
    else if (command == 8 || command == 9)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Request received from application to server %s speaker for participant of conference",
                    command == 8 ? "mute" : "unmute");
        SarvoClientPrivateSoapRequest request = NewRequest(command == 8 ? 82 : 84);
        request.requestId = requestId;
        unsigned char *b = reinterpret_cast<unsigned char *>(&request);
        // The order of the fields changes between the records: the host's has the PIN at 8, then
        // the texts at 25 and 154, while the request has the two texts at 8 and 137 and the PIN
        // last, at 267.
        PutText(b, 8, ReadText(r, 25, 129), 129);
        PutText(b, 137, ReadText(r, 154, 129), 129);
        b[266] = command == 8 ? 0 : 1;
        PutText(b, 267, ReadText(r, 8, 17), 17);
        made = MakeRequest(logic, &request, ControlParticipantAnswer);
    }
    else
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Ignoring unknown control command (%d) is in control meeting request.", (int)command);
    if (!made)
        SendResult(logic, SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_PARTICIPANT_RESULT, requestId, command,
                   SARVO_CLIENT_PORTAL_FAILURE);
}

namespace {

struct PortalService
{
    // One row joins the host's service number, the private request type and the name for the log.
    // It is read in both directions: by service when a request comes in, by type when the answer
    // goes out.
    SarvoClientPortalService service;
    ZelUint32 type;
    const char *name;
};
// Each type appears only once, which the way back needs: AppLogicPortalServiceResponse finds the
// service by the type alone. A new service needs just a row here, plus one in kJoinFlags if its
// request carries join flags.
const PortalService kPortalServices[] = {
    {SARVO_CLIENT_SERVICE_TYPE_DIRECT_CALL, 18, "SARVO_CLIENT_SERVICE_TYPE_DIRECT_CALL"},
    {SARVO_CLIENT_SERVICE_SEARCH, 12, "SARVO_CLIENT_SERVICE_SEARCH"},
    {SARVO_CLIENT_SERVICE_INVITE_TO_CONFERENCE, 23, "SARVO_CLIENT_SERVICE_INVITE_TO_CONFERENCE"},
    {SARVO_CLIENT_SERVICE_DROP_PARTICIPANT, 33, "SARVO_CLIENT_SERVICE_DROP_PARTICIPANT"},
    {SARVO_CLIENT_SERVICE_JOIN_CONFERENCE, 5, "SARVO_CLIENT_SERVICE_JOIN_CONFERENCE"},
    {SARVO_CLIENT_SERVICE_GET_CONFERENCE_ID, 52, "SARVO_CLIENT_SERVICE_GET_CONFERENCE_ID"},
};

// Requests that carry the three join flags, where, and the line they log.
struct JoinFlags
{
    // The offset is that of the privacy byte; the microphone and speaker bytes follow directly
    // behind it.
    ZelUint32 type, offset;
    // Used as the format of the log call, so each line needs exactly three %s, for privacy,
    // microphone and speaker.
    const char *line;
};
// The offsets follow from each request's own layout. For type 58 the reference ends at 478 (414 +
// 64), for type 57 at 606 (542 + 64), as OnGuiRoomLinkEx writes them.
const JoinFlags kJoinFlags[] = {
    {5, 282, "Request to join to conference with %s local mic %s and local speaker %s"},
    {6, 217, "Request to join to conference by name with %s local mic %s and local speaker %s"},
    {7, 72, "Request to join to users self default room with %s local mic %s and local speaker %s"},
    {18, 270, "Request to make a direct call with %s local mic %s and local speaker %s"},
    {19, 136, "Request to make a direct call by name with %s local mic %s local speaker %s"},
    {56, 609, "Request to join to IPC conference with %s local mic %s and local speaker %s"},
    {57, 606, "Request to join to guest link with %s local mic %s and local speaker %s"},
    {58, 478, "Request to join with room key with %s local mic %s and local speaker %s"},
};

}  // namespace

// Maps the host's service number to the request type. An unknown number gives a marker value that
// the caller must test before it uses the result as a type.
ZelUint32 GetPrivateFuncForPortalService(ZelUint32 service)
{
    for (const PortalService &s : kPortalServices)
        if (static_cast<ZelUint32>(s.service) == service)
        {
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Received SARVO_CLIENT_IN_EVENT_PORTAL_SERVICE  / %s", s.name);
            return s.type;
        }
    ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown Portal service request of type :  (%d)", (int)service);
    return SARVO_CLIENT_PORTAL_SERVICE_UNKNOWN;
}

// The gate for requests that may start a call. False means the request must not be sent; true lets
// it go on, with the join flags already taken from it if its type carries them. A null request has
// nothing to refuse and passes.
ZelBool LogicHandleSoapRequestForConference(AppLogic *logic, const SarvoClientPrivateSoapRequest *request)
{
    if (request == nullptr)
        return ZEL_TRUE;
    // A request that starts a call is refused while the last call ends.
    if (logic != nullptr && !LogicIsItSafeToEnterCallState(request, request->type, logic))
        return ZEL_FALSE;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(request);
    for (const JoinFlags &f : kJoinFlags)
    {
        // Types outside the table start no flag change, so a search, for example, leaves the flags
        // of the last join as they were.
        if (f.type != request->type)
            continue;
        const ZelUint8 privacy = b[f.offset] != 0, mic = b[f.offset + 1] != 0, speaker = b[f.offset + 2] != 0;
        s_account.joinFlags[0].store(privacy);
        s_account.joinFlags[1].store(mic);
        s_account.joinFlags[2].store(speaker);
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, f.line, OnOff(privacy, "Privacy On", "Privacy Off"), OnOff(mic, "muted", "unmuted"),
                    OnOff(speaker, "muted", "unmuted"));
        break;
    }
    return ZEL_TRUE;
}

// Runs the same gate for a raw host block. A block too short to hold even the type word is treated
// like no request.
ZelBool LogicHandleHostSoapRequest(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (block == nullptr || size < 4)
        return LogicHandleSoapRequestForConference(logic, nullptr);
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    // Copied into a full, zeroed request because the gate reads flags at offsets up to 611. With a
    // shorter block those bytes read as 0 instead of lying beyond its end.
    memcpy(&request, block, size < sizeof request ? size : sizeof request);
    return LogicHandleSoapRequestForConference(logic, &request);
}

// Returns a portal service's answer to the host under the service number the host used. An answer
// whose type is not in kPortalServices is logged and dropped.
bool AppLogicPortalServiceResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT || data == nullptr || size < 16)
        return true;
    const unsigned char *b = static_cast<const unsigned char *>(data);
    const ZelUint32 type = ReadWord(b, 0);
    const PortalService *found = nullptr;
    for (const PortalService &s : kPortalServices)
        if (s.type == type)
            found = &s;
    if (found == nullptr)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Unknown Portal service response of type :  (%d)", (int)type);
        return true;
    }
    // The service, then the response's own fields (its 16-byte header
    // dropped).
    std::vector<unsigned char> record(SARVO_CLIENT_PORTAL_SERVICE_RECORD_SIZE, 0);
    PutWord(record.data(), 0, found->service);
    // The body is limited both by what arrived and by what fits behind the service word. An answer
    // of 16 bytes has an empty body; one too long for the record loses its end. The host gets the
    // full record size either way, padded with zeros.
    const size_t body = size - 16 < record.size() - 4 ? size - 16 : record.size() - 4;
    memcpy(record.data() + 4, b + 16, body);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, record.data(), (ZelUint32)record.size());
    return true;
}

// Sends one of the portal services with the current credentials. The host's record has the same
// layout as the private request, except that its first word is a service number instead of a type.
void OnGuiPortalService(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (logic == nullptr || data == nullptr || size < 4)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return;
    }
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    memcpy(&request, data, size < sizeof request ? size : sizeof request);
    // Replaces the service number that the copy above put into the type word. This has to happen
    // before the gate, which picks the flag offsets by type.
    request.type = GetPrivateFuncForPortalService(ReadWord(static_cast<const unsigned char *>(data), 0));
    if (request.type == SARVO_CLIENT_PORTAL_SERVICE_UNKNOWN || !LogicHandleSoapRequestForConference(logic, &request))
        return;
    const ZelUint32 type = request.type;
    // Returning here keeps the logic from waiting for a call that was never requested.
    if (!MakeRequest(logic, &request, AppLogicPortalServiceResponse))
        return;
    // A join or a direct call waits for the manager's calling command.
    if (type == 5 || type == 18 || type == 19)
        AppLogicEnterWaitCalling(logic);
}

namespace {

const char *FeatureName(ZelUint32 type)
{
    static const char *const kNames[] = {"none",         "SCHEDULED_ROOM",   "GUEST",           "IPC_OUTBOUND",
                                         "IPC_INBOUND",  "MODERATOR_URL",    "TLS_TUNNELING",   "LOGIN_BANNER",
                                         "WELCOME_BANNER", "PRIVATE_CHAT",   "GROUP_CHAT",      "CDR_VERSION_2_1",
                                         "ENDPOINT_DETAILS", "16_TILES",     "HTML_CHANGE_PASSWORD",
                                         "ROUTER_PARTICIPANT_INFORMATION", "MODERATED_CONFERENCE"};
    // The table has 17 names, 0 to 16, in the order of the type numbers; the test keeps a portal's
    // newer types from indexing past it.
    return type <= 16 ? kNames[type] : "Unknown";
}

// The enabled byte of a listed type, or -1.
int Listed(const SarvoClientPortalFeatures &list, ZelUint32 type)
{
    // The first entry of a type decides if it is listed twice. The -1 keeps a feature that is not
    // listed apart from one that is listed as disabled, which gives 0.
    for (ZelUint32 i = 0; i < list.count && i < SARVO_CLIENT_PORTAL_FEATURES_MAX; i++)
        if (list.features[i].feature == type)
            return list.features[i].enabled;
    return -1;
}

bool GuestSession(AppLogic *logic) { return AppLogicGetManager(logic)->guestMode.load() != 0; }

// The guest list for kind 2, or for any kind but 1 in a guest session.
SarvoClientPortalFeatures Chosen(AppLogic *logic, ZelUint32 kind)
{
    SarvoClientPortalFeatures list;
    // Kind 1 forces the user's list and kind 2 the guest's. Another kind, such as 0, follows the
    // session that is running.
    SoapInterfaceGetPortalFeatures(kind == 2 || (kind != 1 && GuestSession(logic)) ? ZEL_TRUE : ZEL_FALSE, &list);
    return list;
}

}  // namespace

// A null list is allowed and logs only the first and last line.
void LogPortalFeatures(const SarvoClientPortalFeatures *list, ZelBool guest)
{
    ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "ListPortalFeature for guest=%d", guest ? 1 : 0);
    for (ZelUint32 i = 0; list != nullptr && i < list->count && i < SARVO_CLIENT_PORTAL_FEATURES_MAX; i++)
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "...PortalFeature: (%d,  %s) = %d", (int)list->features[i].feature,
                    FeatureName(list->features[i].feature), (int)list->features[i].enabled);
    ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "..........");
}

// The value of a feature in the running session: the listed enabled byte if there is one,
// otherwise a default. For most types the default is the caller's fallback; the TLS tunneling and
// CDR version features have rules of their own.
ZelUint8 AppLogicGetPortalFeature(AppLogic *logic, ZelUint32 type, ZelUint8 fallback)
{
    const bool guest = GuestSession(logic);
    SarvoClientPortalFeatures list;
    SoapInterfaceGetPortalFeatures(guest ? ZEL_TRUE : ZEL_FALSE, &list);
    // For these two features a list without them means off, so the caller's fallback is not used.
    const bool zeroWhenMissing = type == SARVO_CLIENT_FEATURE_TLS_TUNNELING || type == SARVO_CLIENT_FEATURE_CDR_VERSION_2_1;
    if (!AppLogicArePortalFeaturesKnown(logic, guest ? ZEL_TRUE : ZEL_FALSE))
    {
        if (guest)
            return zeroWhenMissing ? 0 : fallback;
        // Before the user's portal has answered, the choice kept in the configuration stands in.
        // AppLogicStoreUserPortalFeatures updates it, so it can date from an earlier run.
        if (type == SARVO_CLIENT_FEATURE_TLS_TUNNELING)
            return AppConfigurationGetSarvoProxyTls(&appConfig) ? 1 : 0;
        return fallback;
    }
    const int enabled = Listed(list, type);
    if (enabled >= 0)
        return (ZelUint8)enabled;
    return zeroWhenMissing ? 0 : fallback;
}

// Gives 0 for enabled, 1 for disabled and 2 for unknown, so callers must compare with 1 and not
// just test for nonzero. Unknown covers both a portal that has not answered and a list without the
// feature.
ZelUint32 AppLogicIsScheduledRoomDisabled(AppLogic *logic)
{
    SarvoClientPortalFeatures list;
    SoapInterfaceGetPortalFeatures(ZEL_FALSE, &list);
    const int enabled =
        !AppLogicArePortalFeaturesKnown(logic, ZEL_FALSE) ? -1 : Listed(list, SARVO_CLIENT_FEATURE_SCHEDULED_ROOM);
    return enabled < 0 ? 2u : enabled ? 0u : 1u;
}

ZelUint32 AppLogicGetCdrVersion(AppLogic *logic, ZelUint32 kind)
{
    // Version 2 needs the feature to be listed and enabled; both a missing entry (-1) and a
    // disabled one (0) give version 1.
    return Listed(Chosen(logic, kind), SARVO_CLIENT_FEATURE_CDR_VERSION_2_1) > 0 ? 2u : 1u;
}

ZelBool AppLogicIsEndpointDetailsEnabled(AppLogic *logic, ZelUint32 kind)
{
    return Listed(Chosen(logic, kind), SARVO_CLIENT_FEATURE_ENDPOINT_DETAILS) > 0 ? ZEL_TRUE : ZEL_FALSE;
}

namespace {

// The host form of a list (the record of request 102510 and OUT 2715):
// types outside 1 to 16 as 17.
void HostForm(SarvoClientPortalFeatures list, unsigned char *b)
{
    // The list is taken by value, so this limit changes the local copy and leaves the caller's
    // count alone.
    if (list.count > SARVO_CLIENT_PORTAL_FEATURES_MAX)
        list.count = SARVO_CLIENT_PORTAL_FEATURES_MAX;
    // The output must have room for the whole list structure, not just for its used entries; the
    // unused ones are sent as zeros.
    memset(b, 0, sizeof list);
    PutWord(b, 0, list.count);
    for (ZelUint32 i = 0; i < list.count; i++)
    {
        const ZelUint32 type = list.features[i].feature;
        // Each entry takes 8 bytes behind the count word: the type at 4 + 8 * i and the enabled
        // byte at 8 + 8 * i. The entry with index 2 has its type at 20 and its byte at 24.
        PutWord(b, 4 + 8 * i, type >= 1 && type <= 16 ? type : 17u);
        b[8 + 8 * i] = list.features[i].enabled;
    }
}

}  // namespace

// Gives the host the user's list, also during a guest session. A larger block is accepted, and
// only the list's own size is written.
ZelUint32 AppLogicGetPortalFeatures(AppLogic *logic, void *out, ZelUint32 size)
{
    (void)logic;
    if (out == nullptr || size < sizeof(SarvoClientPortalFeatures))
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    SarvoClientPortalFeatures list;
    SoapInterfaceGetPortalFeatures(ZEL_FALSE, &list);
    HostForm(list, static_cast<unsigned char *>(out));
    return SARVO_CLIENT_REQUEST_OK;
}

// Takes in a new list for the signed-in user: it is stored and marked known, the proxy setting
// follows it, and the host gets it in host form. The guest counterpart below only stores, logs and
// marks.
void AppLogicStoreUserPortalFeatures(AppLogic *logic, const SarvoClientPortalFeatures *list)
{
    if (list == nullptr)
        return;
    // The list goes in before the known flag is raised, so the flag never announces a list that is
    // not there yet.
    SoapInterfaceStorePortalFeatures(ZEL_FALSE, list);
    s_account.userFeaturesKnown.store(true);
    // Media-proxy connections follow the portal from now on, also in later
    // runs that start before the portal answers.
    if (logic != nullptr && logic->started.load())
    {
        if (IsSarvoProxyTlsEnabled(logic))
            AppConfigurationEnableSarvoProxyTls(&appConfig);
        else
            AppConfigurationDisableSarvoProxyTls(&appConfig);
    }
    LogPortalFeatures(list, ZEL_FALSE);
    unsigned char host[sizeof(SarvoClientPortalFeatures)];
    HostForm(*list, host);
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PORTAL_FEATURES, host, sizeof host);
}

void AppLogicStoreGuestPortalFeatures(AppLogic *logic, const SarvoClientPortalFeatures *list)
{
    (void)logic;
    if (list == nullptr)
        return;
    SoapInterfaceStorePortalFeatures(ZEL_TRUE, list);
    LogPortalFeatures(list, ZEL_TRUE);
    s_account.guestFeaturesKnown.store(true);
}

// The guest's list is dropped in either case and the user's only when guestOnly is false. The
// flags fall before the lists are emptied, so an emptied list is not taken for a portal's answer.
void AppLogicForgetPortalFeatures(AppLogic *logic, ZelBool guestOnly)
{
    (void)logic;
    SarvoClientPortalFeatures none;
    memset(&none, 0, sizeof none);
    s_account.guestFeaturesKnown.store(false);
    SoapInterfaceStorePortalFeatures(ZEL_TRUE, &none);
    if (guestOnly)
        return;
    s_account.userFeaturesKnown.store(false);
    SoapInterfaceStorePortalFeatures(ZEL_FALSE, &none);
}

// Known means that the portal has answered, even with an empty list. An empty list alone therefore
// does not tell whether the features are still to be requested.
ZelBool AppLogicArePortalFeaturesKnown(AppLogic *logic, ZelBool guest)
{
    (void)logic;
    return (guest ? s_account.guestFeaturesKnown : s_account.userFeaturesKnown).load() ? ZEL_TRUE : ZEL_FALSE;
}

// Follows up a successful features answer. The answer's own list is not read here: the checks
// below ask the stored lists, so the list must have been stored before this callback runs.
bool AppLogicGetPortalFeaturesResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    if (logic == nullptr || data == nullptr || eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT ||
        size != SARVO_CLIENT_PORTAL_FEATURES_RESPONSE_SIZE)
        return true;
    if (ReadWord(static_cast<const unsigned char *>(data), 16) != SARVO_CLIENT_PORTAL_SUCCESS)
        return true;
    const bool guest = GuestSession(logic);
    if (!guest)
    {
        char prefix[17] = {};
        SoapInterfaceGetPortalPrefix(prefix, sizeof prefix);
        // Only a definite 1 skips the prefix; the value 2, for unknown, still lets it be looked
        // at.
        if (AppLogicIsScheduledRoomDisabled(logic) == 1)
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Scheduled room is disabled - so not retrieving portal prefix");
        else if (prefix[0] != '\0')
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Portal Prefix %s is valid", prefix);
        else
        {
            ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Portal Prefix is invalid - retrieve it");
            // For other sign-in types nothing is requested at this point.
            // LogicProcessPortalCommunicationStatus also asks for a missing prefix when it handles
            // a reachable portal.
            if (logic->loginType.load() == APP_YCSOAP_SIGN_IN_CAC)
            {
                SarvoClientPrivateSoapRequest request = NewRequest(70);
                MakeRequest(logic, &request, AppLogicGetPortalPrefixResponse);
            }
        }
    }
    // The kind is given explicitly, 2 for a guest and 1 for the user, so the list matches the
    // session read at the start of this function.
    if (AppLogicIsEndpointDetailsEnabled(logic, guest ? 2u : 1u))
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_INFO, "Initiating request to set endpoint details");
        SarvoClientPrivateSoapRequest details = NewRequest(72);
        ZelStrLCpy(reinterpret_cast<char *>(&details) + 16, AppLogicGetEndpointId(logic), 256);
        // The answer needs no handling, so the callback only returns true like the other answer
        // callbacks.
        MakeRequest(logic, &details, [](AppLogic *, uint32_t, const void *, uint32_t) { return true; });
    }
    return true;
}

// Drops what belongs to the account after it signs out: the own record, reachability, caches, both
// feature lists, proxy choice and prefix. What stays would otherwise be applied to the next
// account that signs in.
void AppLogicForgetPortalAccount(AppLogic *logic)
{
    AppLogicSetSelfAccountRecord(logic, nullptr);
    s_account.reachable.store(false);
    // Every cache, the searches' too, searched with the account.
    for (ZelUint32 cache = 0; cache <= 3; cache++)
        PortalDataCacheSendRequest(logic, 7, cache);
    // The portal's grants, the web-proxy choice and the secure manager
    // connection belong to the account that signed out.
    AppLogicForgetPortalFeatures(logic, ZEL_FALSE);
    SoapInterfaceResetWebProxyChoice();
    SoapInterfaceClearPortalPrefix();
    // (The configuration lives only while the engine runs.)
    if (logic->started.load())
        AppConfigurationSetEpmpSecured(&appConfig, 0);
}

namespace {

// The sign-in record kept while the browser links the endpoint.
struct SavedSignIn
{
    // Guards the pointer as well as the record behind it. The record holds a password, so it
    // leaves this struct only by WipeRecord or by being moved to an owner that wipes it.
    std::mutex lock;
    std::unique_ptr<SarvoClientPortalSignInRecord> record;
};
SavedSignIn s_saved;

// Overwrites the record before freeing it and leaves the pointer null. The volatile writes are
// kept even though the memory is freed right after. A null pointer is allowed.
void WipeRecord(std::unique_ptr<SarvoClientPortalSignInRecord> &record)
{
    if (record == nullptr)
        return;
    volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(record.get());
    for (size_t i = 0; i < sizeof(SarvoClientPortalSignInRecord); i++)
        p[i] = 0;
    record.reset();
}

}  // namespace

// Replaces the saved record with a copy of this one, or just wipes the saved one when the record
// is null. The caller keeps its own record and has to clear that itself.
void AppLogicSaveSignInForBrowserLink(AppLogic *logic, const SarvoClientPortalSignInRecord *record)
{
    (void)logic;
    std::unique_ptr<SarvoClientPortalSignInRecord> copy;
    if (record != nullptr)
    {
        copy = std::make_unique<SarvoClientPortalSignInRecord>();
        memcpy(copy.get(), record, sizeof *record);
    }
    // The copy is ready before the lock is taken, so the lock covers only the wipe and the
    // exchange. The old record has to be wiped first, because the assignment would free it without
    // clearing it.
    std::lock_guard<std::mutex> hold(s_saved.lock);
    WipeRecord(s_saved.record);
    s_saved.record = std::move(copy);
}

ZelBool AppLogicHasSavedSignIn(void)
{
    std::lock_guard<std::mutex> hold(s_saved.lock);
    return s_saved.record != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// Asks the portal to link this endpoint through the browser. The portal in the request comes from
// the saved record and is empty if none is saved, while the credentials are the current ones that
// MakeRequest supplies.
ZelBool LogicSendBrowserLinkRequest(AppLogic *logic)
{
    if (logic == nullptr)
        return ZEL_FALSE;
    std::string portal;
    {
        // Held only while the address is copied, so the lock is free again before the request goes
        // out and its answer needs the same lock.
        std::lock_guard<std::mutex> hold(s_saved.lock);
        if (s_saved.record != nullptr)
            portal.assign(s_saved.record->portalAddress,
                          strnlen(s_saved.record->portalAddress, sizeof s_saved.record->portalAddress));
    }
    // Without the service path in the address the search gives npos, and substr keeps the whole
    // text.
    portal = portal.substr(0, portal.find("/services"));
    // Endpoint identifier, client type (the request layer fills it), build
    // tag, then the link page's portal.
    SarvoClientPrivateSoapRequest request = NewRequest(11);
    unsigned char *b = reinterpret_cast<unsigned char *>(&request);
    PutText(b, 8, AppLogicGetEndpointId(logic), 256);
    char tag[32] = {};
    SarvoClientGetProductTag(tag);
    // The offsets leave 264 to 267 for the client type, between the identifier (8 + 256) and the
    // tag at 268. The portal follows at 300 (268 + 32).
    PutText(b, 268, std::string(tag, strnlen(tag, sizeof tag)), 32);
    PutText(b, 300, portal, 257);
    return MakeRequest(logic, &request, AppLogicBrowserBasedLinkEndpointResponse) ? ZEL_TRUE : ZEL_FALSE;
}

void LogicSignInThroughBrowserLink(AppLogic *logic, const SarvoClientPortalSignInRecord *record)
{
    // Saving has to come first: the request reads the portal from the saved record, and the answer
    // may look for that record as soon as the request is out.
    AppLogicSaveSignInForBrowserLink(logic, record);
    if (!LogicSendBrowserLinkRequest(logic))
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send the browser based link endpoint request");
}

// Finishes the browser link by passing the saved sign-in on as a signed-in event. Without a saved
// record there is nothing to continue, so the answer is only logged.
bool AppLogicBrowserBasedLinkEndpointResponse(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size)
{
    (void)size;
    if (logic == nullptr || data == nullptr || eventId != SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Invalid state to handle");
        return true;
    }
    std::unique_ptr<SarvoClientPortalSignInRecord> taken;
    {
        std::lock_guard<std::mutex> hold(s_saved.lock);
        // Moving the record out under the lock makes this call its only owner. A second answer
        // finds none and cannot send the signed-in event again.
        taken = std::move(s_saved.record);
    }
    if (taken == nullptr)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "No saved state for BrowserBasedLinkEndpointResponse");
        return true;
    }
    taken->cookieSignIn = 0;
    if (!AppLogicSendEventSignedInSarvoClientThread(logic, taken.get()))
        ACCOUNT_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to send the signed-in record!");
    // Runs whether or not the event could be sent, so the password does not stay in the freed
    // memory.
    WipeRecord(taken);
    return true;
}

namespace {

ZelBool InRoomLink(AppLogic *logic, const void *block, ZelUint32 size)
{
    // Returns true whatever becomes of the link, because the outcome reaches the host by events.
    // The other thin handlers below do the same.
    OnGuiRoomLinkEx(logic, block, size);
    return ZEL_TRUE;
}

// The guest client version on a portal: address, client type, reply flag.
ZelBool InClientVersionOnServer(AppLogic *logic, const void *block, ZelUint32 size)
{
    // 265 bytes are the least that holds the fields: address 0 to 256, client type at 260, reply
    // flag at 264.
    if (block == nullptr || size < 265)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return ZEL_FALSE;
    }
    const unsigned char *r = static_cast<const unsigned char *>(block);
    char address[APP_YCSOAP_ADDRESS_SIZE + 16];
    LogicCompletePortalAddress(ReadText(r, 0, 257).c_str(), address, sizeof address);
    SarvoClientPrivateSoapRequest request = NewRequest(60);
    unsigned char *b = reinterpret_cast<unsigned char *>(&request);
    PutText(b, 8, address, 257);
    PutWord(b, 268, ReadWord(r, 260));
    b[272] = r[264];
    // Goes to the completed address with empty user and password, since the portal asked about
    // need not be the one signed in to.
    SarvoClientSoapInterfaceMakeSoapRequestSized(logic, &request, sizeof request, address, "", "", nullptr);
    return ZEL_TRUE;
}

// A failed sign-in stops the manager connection.
ZelBool InStopEpmp(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicManager *m = AppLogicGetManager(logic);
    // The state is set to inactive and unbound before the client is stopped, so code that checks
    // the status during the stop already sees the connection as gone.
    m->status.store(APP_MANAGER_INACTIVE);
    m->userBound.store(0);
    const AppLogicManagerClient client = AppLogicCurrentManagerClient();
    // There may be no manager client, or one without a stop function; the state change above then
    // is all that happens.
    if (client.stop != nullptr)
        client.stop(client.context);
    return ZEL_TRUE;
}

ZelBool InLoginCancel(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicCancelSignIn(logic);
    return ZEL_TRUE;
}

ZelBool InPortalService(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiPortalService(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InRoomSettings(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiControlConferenceRoomSettings(logic, block, size);
    return ZEL_TRUE;
}

ZelBool InControlAll(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiConferenceControlAllParticipants(block, logic, size);
    return ZEL_TRUE;
}

ZelBool InControlParticipant(AppLogic *logic, const void *block, ZelUint32 size)
{
    OnGuiConferenceControlParticipant(block, logic, size);
    return ZEL_TRUE;
}

// The current portal address, 128 bytes.
ZelUint32 RequestPortalServerAddress(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 128)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    // Only the first 128 bytes are cleared and filled, even if the host's block is larger.
    memset(block, 0, 128);
    AppLogicGetCurrentPortalAddress(logic, static_cast<char *>(block), 128);
    return SARVO_CLIENT_REQUEST_OK;
}

// The self entity identifier (129 bytes), then the signed-in user (128).
ZelUint32 RequestEntityInfo(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 257)
    {
        ACCOUNT_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    char *b = static_cast<char *>(block);
    // Cleared up front, so a part that stays unknown is an empty text. The two texts meet at 129,
    // and 129 + 128 makes the 257 bytes checked above.
    memset(b, 0, 257);
    AppLogicGetSelfEntityId(logic, b, 129);
    AppLogicGetSignedInUserId(logic, b + 129, 128);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestPortalFeatures(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return AppLogicGetPortalFeatures(logic, block, size);
}

ZelUint32 RequestSelfAccountData(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return GetSelfAccountData(block, logic, size);
}

// The two history requests need no logic, since the history lives in the configuration. The same
// block serves as output for the get and as input for the set.
ZelUint32 RequestGetHistory(AppLogic *, void *block, ZelUint32 size, ZelUint32) { return GetPortalHistory(block, size); }
ZelUint32 RequestSetHistory(AppLogic *, void *block, ZelUint32 size, ZelUint32) { return SetPortalHistory(block, size); }

void InternalUpdateHistory(AppLogic *logic, const void *data, ZelUint32 size)
{
    // The internal handlers check the size first, because the functions they call read fixed
    // offsets and get no size to check for themselves.
    if (!AppLogicEventSizeIsValid(size, APP_PORTAL_HISTORY_RECORD_SIZE))
        return;
    LogicProcessUpdatePortalHistory(data, logic);
}

void InternalCommunicationStatus(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, 1))
        return;
    LogicProcessPortalCommunicationStatus(data, logic);
}

void InternalSelfAccount(AppLogic *logic, const void *data, ZelUint32 size)
{
    if (!AppLogicEventSizeIsValid(size, sizeof(SarvoClientPortalEntity)))
        return;
    SarvoClientPortalEntity record;
    // Copied into a local record because the event's bytes need not be aligned for the structure.
    memcpy(&record, data, sizeof record);
    LogicProcessSelfAccountData(logic, &record);
}

}  // namespace

// Connects the handlers to three kinds of entry: host events, host requests and internal events.
// The internal ones matter as much as the others: without them the self account and the
// reachability reports would be posted but never processed, and a delayed communication status
// would not be sent.
void AppLogicPortalAccountRegister(void)
{
    AppLogicAutoLoginRegister();
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_ROOM_LINK_EX, &InRoomLink);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &InClientVersionOnServer);
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_STOP_EPMP, &InStopEpmp);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_LOGIN_CANCEL, &InLoginCancel);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_PORTAL_SERVICE, &InPortalService);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, &InRoomSettings);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, &InControlAll);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_PARTICIPANT, &InControlParticipant);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, &RequestPortalServerAddress);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &RequestEntityInfo);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, &RequestSelfAccountData);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PORTAL_FEATURES, &RequestPortalFeatures);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, &RequestGetHistory);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_PORTAL_HISTORY, &RequestSetHistory);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_UPDATE_PORTAL_HISTORY, &InternalUpdateHistory);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS,
                            &InternalCommunicationStatus);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &InternalSelfAccount);
}
