/*
 * Handles screen, window and host-picture sharing in a call, the choice of the remote share the
 * host shows, and the list of approved domains. Host commands and requests enter through the
 * handlers bound in AppLogicShareRegister; they check the block's size and work on the host's
 * memory in place or on a copy. Share and Unshare drive the capturer and keep the share flags in
 * step, while renderer callbacks turn added and removed remote shares into notices. Host pictures
 * go through a source of their own, which Share builds, the frame handlers feed and
 * AppLogicStopExternalShare takes down under s_hostShareLock. Choosing a remote share rewrites the
 * host's record from the call's current sources.
 */
#include "AppLogicShare.h"

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicInCall.h"
#include "AppLogicScreens.h"
#include "SarvoClientWindowListWin32.h"
#include "ZelAllocator.h"
#include "ZelClientMediaSession.h"
#include "ZelLocalParticipant.h"
#include "ZelLog.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTime.h"
#include "ZelRemoteParticipant.h"
#include "ZelUri.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

#define SHARE_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// The letters run from the low byte up: 0x49 'I', 0x34 '4', 0x32 '2', 0x30 '0'. The code is
// compared as one word.
constexpr ZelUint32 kFourccI420 = 0x30323449u;  // "I420"
constexpr ZelUint32 kFourccNV12 = 0x3231564Eu;  // "NV12"
// Longest domain text kept, in characters; the buffers add one byte for the NUL.
constexpr size_t kDomainRoom = 255;

// Reads through memcpy because a host block need not be aligned for a 32-bit word. The caller has
// checked that offset + 4 lies inside the block.
ZelInt32 SignedWord(const void *block, size_t offset)
{
    ZelInt32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(value));
    return value;
}

ZelUint32 Word(const void *block, size_t offset) { return static_cast<ZelUint32>(SignedWord(block, offset)); }

// The text form of the owner's URI; false (logged) when it does not fit
// what the notices can carry.
bool OwnerUri(const ZelRemoteSource *source, char *uri, size_t size)
{
    // Emptied first, so a missing source, participant or URI leaves the caller a valid empty text
    // along with the false.
    uri[0] = '\0';
    const ZelRemoteParticipant *participant = source != nullptr ? ZelRemoteSourceGetParticipant(source) : nullptr;
    const ZelUri *owner = participant != nullptr ? ZelRemoteParticipantGetUri(participant) : nullptr;
    if (owner == nullptr) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstruct() returned error!");
        return false;
    }
    const ZelUint32 length = ZelUriToCStr(owner, uri, static_cast<ZelUint32>(size));
    // Longer than any notice carries: cut here, and the length check of the
    // notice logs it.
    if (length >= size) uri[size - 1] = '\0';
    return true;
}

// Sends one notice in two shapes. The private event carries the text and its NUL, length + 1
// bytes; the public one carries a fixed 257-byte record, zero-padded and cut at 256 characters, so
// its last byte stays NUL.
void SendText(AppLogic *logic, ZelUint32 privateId, ZelUint32 publicId, const char *uri, size_t length)
{
    AppLogicSendOutEvent(logic, privateId, const_cast<char *>(uri), static_cast<ZelUint32>(length + 1));
    char record[SARVO_CLIENT_SHARE_URI_SIZE] = {};
    memcpy(record, uri, length < sizeof(record) - 1 ? length : sizeof(record) - 1);
    AppLogicSendOutEvent(logic, publicId, record, sizeof(record));
}

// Tells whether a share belongs to this client by looking for its participant id inside the URI.
// The id is copied under commandLock so the search runs unlocked on a stable text; an empty id
// counts as no match, since strstr would find it in every URI.
bool IsOwnShare(AppLogic *logic, const char *uri)
{
    char id[sizeof(logic->participantId)];
    ZelMutexLock(&logic->commandLock);
    memcpy(id, logic->participantId, sizeof(id));
    ZelMutexUnlock(&logic->commandLock);
    id[sizeof(id) - 1] = '\0';
    return id[0] != '\0' && strstr(uri, id) != nullptr;
}

// The host part of a URL or a bare host: after "scheme://" and any
// "user@", up to a port, path, query or fragment.
bool HostOf(const char *text, const char **host, size_t *length)
{
    const char *begin = text;
    if (const char *scheme = strstr(text, "://")) begin = scheme + 3;
    const char *end = begin + strcspn(begin, "/?#");
    // at walks on while begin moves, so the last "@" before the path decides where the host
    // starts.
    for (const char *at = begin; at < end; ++at)
        if (*at == '@') begin = at + 1;
    // A bracketed IPv6 address is taken before the port search, because its own colons would be
    // read as a port: "[::1]:443" gives "::1". Without the closing bracket there is no host.
    if (begin < end && *begin == '[') {
        const char *close = static_cast<const char *>(memchr(begin, ']', static_cast<size_t>(end - begin)));
        if (close == nullptr) return false;
        *host = begin + 1;
        *length = static_cast<size_t>(close - begin - 1);
        return *length != 0;
    }
    const char *colon = static_cast<const char *>(memchr(begin, ':', static_cast<size_t>(end - begin)));
    if (colon != nullptr) end = colon;
    *host = begin;
    *length = static_cast<size_t>(end - begin);
    return *length != 0;
}

// Matches the host itself or a subdomain of name. "mail.example.com" (16) against "example.com"
// (11) ends alike and has "." at index 4, so it matches; "badexample.com" (14) has "d" at index 2
// and does not. An empty name matches nothing, and the bytes are compared with case.
bool HostMatches(const char *host, size_t length, const char *name)
{
    const size_t n = strlen(name);
    if (n == 0 || n > length) return false;
    if (memcmp(host + length - n, name, n) != 0) return false;
    return n == length || host[length - n - 1] == '.';
}

// --- The shown remote share ----------------------------------------------------

constexpr size_t kWsUris = offsetof(SarvoClientRequestWindowShares, uris),
                 kWsNames = offsetof(SarvoClientRequestWindowShares, names),
                 kWsNumber = offsetof(SarvoClientRequestWindowShares, number),
                 kWsCurrent = offsetof(SarvoClientRequestWindowShares, current),
                 kWsEvent = offsetof(SarvoClientRequestWindowShares, eventUri),
                 kWsNew = offsetof(SarvoClientRequestWindowShares, fresh);
// The offsets follow from 40 entries of 257 bytes: 4 + 10280 = 10284 for the names, plus 10280 =
// 20564 for the number. The event URI ends at 20572 + 257 = 20829, and fresh is aligned up to
// 20832. A change in the struct that moves a field stops the build here instead of misreading host
// records.
static_assert(kWsUris == 4 && kWsNames == 10284 && kWsNumber == 20564 && kWsCurrent == 20568 && kWsEvent == 20572 &&
                  kWsNew == 20832,
              "host record layout");

// Counterpart of Word: a bytewise store, since the record may be unaligned. The caller answers for
// the bounds.
void PutWord(void *block, size_t offset, ZelUint32 value)
{
    memcpy(static_cast<unsigned char *>(block) + offset, &value, sizeof(value));
}

char *Field(void *record, size_t offset) { return static_cast<char *>(record) + offset; }

// Copies at most 256 characters of text into a 257-byte field.
void PutText(void *record, size_t offset, const char *text)
{
    char *to = Field(record, offset);
    // Null is stored as an empty text. strnlen stops at 256, which leaves room for the NUL; bytes
    // behind it keep their old content.
    const size_t n = strnlen(text != nullptr ? text : "", SARVO_CLIENT_SHARE_URI_SIZE - 1);
    memcpy(to, text != nullptr ? text : "", n);
    to[n] = '\0';
}

// Reads a 257-byte field that the host may have left without a NUL: at most 256 characters are
// taken and the copy is terminated. to must hold 257 bytes.
void TakeText(const void *record, size_t offset, char *to)
{
    const char *from = static_cast<const char *>(record) + offset;
    const size_t n = strnlen(from, SARVO_CLIENT_SHARE_URI_SIZE - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

// The call's remote application sources, in participant order.
struct ShareSources
{
    // Parallel lists: index i names the same share in the three vectors, so they must grow
    // together.
    std::vector<std::string> uris, names;
    // Copies owned by this list. They need ZelRemoteSourceDestruct by hand, which OverCallShares
    // does once its step has run.
    std::vector<ZelRemoteSource> sources;
    ZelApp *app = nullptr;
};

// Fills out from the renderer's present sources, at most APP_SHARE_MAX_SHARES of them. If the list
// cannot be constructed or fetched, out stays empty and the caller sees a call without shares.
void CollectShareSources(AppLogic *logic, ZelApp *app, ShareSources *out)
{
    out->app = app;
    ZelRemoteSourceList shares;
    if (ZelRemoteSourceListConstruct(&shares, logic->allocator) == nullptr) return;
    if (ZelAppRendererGetApplicationSources(&app->renderer, &shares)) {
        const ZelUint32 count = ZelRemoteSourceListGetSize(&shares);
        for (ZelUint32 i = 0; i < count && out->sources.size() < APP_SHARE_MAX_SHARES; ++i) {
            const ZelRemoteSource *source = ZelRemoteSourceListAt(&shares, i);
            char uri[SARVO_CLIENT_SHARE_URI_SIZE + 2];
            // A share whose URI is missing or over 256 characters stays in the list with an empty
            // URI, so it still counts and can be turned off. An empty URI is not matched by the
            // chooser.
            if (!OwnerUri(source, uri, sizeof(uri)) || strlen(uri) >= SARVO_CLIENT_SHARE_URI_SIZE) uri[0] = '\0';
            const ZelRemoteParticipant *owner = ZelRemoteSourceGetParticipant(source);
            const char *name = owner != nullptr ? ZelRemoteParticipantGetName(owner) : nullptr;
            ZelRemoteSource copy;
            // The copy outlives the renderer's list, which is destructed below. A failed copy
            // skips the three pushes together and keeps the vectors in step; after a good one the
            // vector's element is the one to destruct, not this local.
            if (ZelRemoteSourceConstructCopy(&copy, source) == nullptr) continue;
            out->sources.push_back(copy);
            out->uris.emplace_back(uri);
            out->names.emplace_back(uri[0] != '\0' && name != nullptr ? name : "");
        }
    }
    ZelRemoteSourceListDestruct(&shares);
}

// The switch ChooseShownShare is given for real calls: context is the ShareSources whose entries
// it was handed, so index means the same in both. Mode 0 turns a share off and 1 turns it on.
void TurnShareSource(ZelUint32 index, ZelUint32 mode, void *context)
{
    auto *list = static_cast<ShareSources *>(context);
    if (index < list->sources.size()) ZelAppRendererSetVideoMode(&list->app->renderer, &list->sources[index], mode);
}

// --- The local share ----------------------------------------------------------

std::atomic<ZelUint8> s_localShareActive{0};
std::atomic<ZelUint8> s_shareTarget{0};  // a window or screen is being shared

// The application object's receive maximum given to the renderer again (a
// share changes what the call receives): the value the join set, the
// default where it set none.
void ReapplyReceiveBandwidth(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return;
    // Negative means the join set no maximum, and the default is used instead; 0 is passed on as
    // 0.
    const ZelInt32 maximum = app->maxReceiveBandwidth;
    ZelAppRendererResetReceiveBandwidth(&app->renderer,
                                        maximum < 0 ? APP_IN_CALL_DEFAULT_BANDWIDTH : static_cast<ZelUint32>(maximum));
}

ZelBool OnShare(AppLogic *logic, const void *block, ZelUint32 size)
{
    Share(logic, block, size);
    return ZEL_TRUE;
}

ZelBool OnUnshare(AppLogic *logic, const void *, ZelUint32)
{
    Unshare(logic);
    return ZEL_TRUE;
}

// --- Host commands ---------------------------------------------------------------

ZelBool OnEnableShareEvents(AppLogic *logic, const void *, ZelUint32)
{
    EnableShareEvents(logic, ZEL_TRUE);
    return ZEL_TRUE;
}

ZelBool OnDisableShareEvents(AppLogic *logic, const void *, ZelUint32)
{
    EnableShareEvents(logic, ZEL_FALSE);
    return ZEL_TRUE;
}

// The application source of the host's own pictures (a share request with
// window handle 0): a local source of the application kind on the local
// participant, made and added through the capturer's source helpers so its
// frames go through the same session path, under the capturer's state lock,
// as the capturer's own. s_hostShareLock guards the pointer in the
// application object: the event thread sends on it while a leave worker may
// take it down.
struct HostShareSource
{
    // hasSource says the source has been created and added that it sits on the participant. The
    // capturer's helpers receive both, so a release can follow a half-finished build.
    ZelLocalSource source;
    ZelUint8 hasSource;
    ZelUint8 added;
};

// Also guards appShareSourceBuilt and externalShareConnected, which change together with the
// pointer. SendOnHostShareSource takes shareSendLock while holding this one, so code needing both
// must take this one first.
std::mutex s_hostShareLock;

// Builds and adds the source; false (nothing left behind) when the
// participant is missing or refuses it.
bool BuildHostShareSource(AppLogic *logic, ZelApp *app)
{
    auto *share = static_cast<HostShareSource *>(ZelAllocatorAllocate(logic->allocator, sizeof(HostShareSource)));
    if (share == nullptr) return false;
    // Both flags start at 0, so the release below can be called whichever step failed.
    memset(static_cast<void *>(share), 0, sizeof(*share));
    ZelAppCapturer *capturer = &app->capturer;
    if (!ZelAppCapturerCreateSource(capturer, &share->source, &share->hasSource, ZEL_SOURCE_TYPE_APPLICATION,
                                    "Application", nullptr) ||
        !share->hasSource || !ZelAppCapturerAddSource(capturer, &share->source, share->hasSource, &share->added) ||
        !share->added) {
        ZelAppCapturerReleaseSource(capturer, &share->source, &share->hasSource, &share->added);
        ZelAllocatorDeallocate(logic->allocator, share, sizeof(HostShareSource));
        return false;
    }
    // Published last and in one locked step: a frame handler sees either no source or a finished
    // one with its flags set. Share calls this after finding none built, as a second build would
    // overwrite the pointer.
    std::lock_guard<std::mutex> hold(s_hostShareLock);
    app->appShareSource = share;
    app->appShareSourceBuilt = 1;
    AppLogicGetAppState(logic)->externalShareConnected = 1;
    return true;
}

// Whether the host's source is built (the flag is written under the lock).
bool HostShareBuilt(ZelApp *app)
{
    std::lock_guard<std::mutex> hold(s_hostShareLock);
    return app->appShareSourceBuilt != 0;
}

bool ExternalShareConnected(AppLogic *logic)
{
    std::lock_guard<std::mutex> hold(s_hostShareLock);
    return AppLogicGetAppState(logic)->externalShareConnected != 0;
}

// Hands frame to the host's source; false when there is none or it is not
// (or no longer) on the participant.
bool SendOnHostShareSource(ZelApp *app, ZelVideoFrame *frame)
{
    // Held through the send, so AppLogicStopExternalShare cannot detach and free the source while
    // a frame is on it; a teardown waits until the send returns.
    std::lock_guard<std::mutex> hold(s_hostShareLock);
    auto *share = static_cast<HostShareSource *>(app->appShareSource);
    if (share == nullptr) return false;
    ZelClientMediaSession *session = nullptr;
    ZelUint32 id = 0;
    // Under the capturer's send lock for application sources, never its
    // state lock: the send blocks while the encoder's queue is full, and the
    // encoder's thread takes the state lock in its PACE report.
    ZelMutexLock(&app->capturer.shareSendLock);
    const bool found = ZelAppCapturerSourceSession(&app->capturer, &share->source, share->added, &session, &id);
    // What the session answers (no sender, no connection yet) is not looked
    // at: a frame that cannot go is dropped.
    if (found) ZelClientMediaSessionSendFrame(session, id, &frame->sample);
    ZelMutexUnlock(&app->capturer.shareSendLock);
    return found;
}

// The raw frame goes to the application source the host asked for; before
// that, and outside the room system, it is dropped.
ZelBool OnRawFrame(AppLogic *logic, const void *block, ZelUint32 size)
{
    ZelApp *app = AppLogicGetApp(logic);
    // Checked before the conversion, so a frame with no source costs no image. The source can
    // still go away in between, which SendOnHostShareSource notices by its null pointer.
    if (!logic->roomSystem || app == nullptr || !HostShareBuilt(app)) return ZEL_FALSE;
    ZelYuv420Image image;
    if (!AppLogicRawFrameToImage(block, size, &image, logic->allocator)) return ZEL_FALSE;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(),
                               ZelTimeGetCurrentWallClockTime(), logic->allocator) != nullptr) {
        SendOnHostShareSource(app, &frame);
        ZelVideoFrameDestruct(&frame);
    }
    // The image is released here whether or not the frame was constructed, and the frame goes
    // before the image it was made from.
    ZelYuv420ImageDestruct(&image);
    return ZEL_TRUE;
}

// SEND_FRAME: pictures of a connected external share.
ZelBool OnSendShareFrame(AppLogic *logic, const void *block, ZelUint32 size)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || !ExternalShareConnected(logic)) return ZEL_FALSE;
    ZelYuv420Image image;
    if (!AppLogicSendFrameToImage(block, size, &image, logic->allocator)) return ZEL_FALSE;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(),
                               ZelTimeGetCurrentWallClockTime(), logic->allocator) == nullptr) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVideoFrameConstruct failed");
        ZelYuv420ImageDestruct(&image);
        return ZEL_FALSE;
    }
    SendOnHostShareSource(app, &frame);
    ZelVideoFrameDestruct(&frame);
    ZelYuv420ImageDestruct(&image);
    return ZEL_TRUE;
}

// 307001: the text and the answer byte. A block too short for the answer
// is left as it came.
ZelUint32 AnswerIsApprovedDomain(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < SARVO_CLIENT_APPROVED_DOMAIN_SIZE) return SARVO_CLIENT_REQUEST_OK;
    // Byte-aligned throughout, so the host's block is the record itself.
    auto *record = static_cast<SarvoClientPrivateRequestApprovedDomain *>(block);
    // Worked on as a terminated copy, because the host's text may fill its field without a NUL.
    // The answer goes into the same block, 1 for approved and 0 for an empty or unknown text.
    char text[sizeof(record->text)];
    memcpy(text, record->text, sizeof(text));
    text[sizeof(text) - 1] = '\0';
    record->approved = text[0] != '\0' && LogicIsApprovedDomain(text) ? 1 : 0;
    return SARVO_CLIENT_REQUEST_OK;
}

// 307002: a NUL-terminated text at the start of the block, ending inside it.
ZelUint32 AnswerSaveApprovedDomain(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size == 0) return SARVO_CLIENT_REQUEST_OK;
    const auto *bytes = static_cast<const char *>(block);
    char text[kDomainRoom + 1];
    // Reads no further than the block or 255 characters, whichever is less: a 10-byte block
    // without a NUL gives 10 characters. The answer is OK whatever the save returns.
    const size_t length = strnlen(bytes, size < sizeof(text) - 1 ? size : sizeof(text) - 1);
    memcpy(text, bytes, length);
    text[length] = '\0';
    AppLogicSaveApprovedDomain(text);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerSetWindowShares(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSetWindowShares(logic, block, size);
}

}  // namespace

namespace {

// Where the two forms of the request keep their fields: URI entry i at
// uris + 257 x i and name entry i at names + 257 x i (entry 0 unused).
struct ShareRecordLayout
{
    // Byte offsets from the record's start; the request type is the word at offset 0 in both
    // forms.
    size_t uris, names, number, current, event, fresh;
    bool privateForm;  // 79-character texts, its own type 0 and 3, no log
};
constexpr ShareRecordLayout kPublicShares = {kWsUris, kWsNames, kWsNumber, kWsCurrent, kWsEvent, kWsNew, false};
// The URIs start at 0, so the type word lies inside the unused entry 0 and entry 1 begins at 257.
// The names follow at 40 x 257 = 10280. Bytes between the end of the names at 20560 and the number
// at 41120 are left alone.
constexpr ShareRecordLayout kPrivateShares = {0, 10280, 41120, 41124, 41128, 41388, true};

// TakeText with a chosen limit; to must hold limit + 1 bytes.
void TakeShortText(const void *record, size_t offset, char *to, size_t limit)
{
    const char *from = static_cast<const char *>(record) + offset;
    const size_t n = strnlen(from, limit);
    memcpy(to, from, n);
    to[n] = '\0';
}

// Writes source i of the list to entry i + 1 (its name only with a URI);
// returns the URI written.
const char *PutShareEntry(void *record, const ShareRecordLayout &at, ZelUint32 i, const AppShareEntry &source)
{
    const char *uri = source.uri != nullptr ? source.uri : "";
    // Source 0 goes to entry 1, in the public form at 4 + 257 = 261. The record's numbers
    // therefore start at 1, and 0 can mean that no share is shown.
    PutText(record, at.uris + SARVO_CLIENT_SHARE_URI_SIZE * (i + 1), uri);
    PutText(record, at.names + SARVO_CLIENT_SHARE_URI_SIZE * (i + 1), uri[0] != '\0' ? source.name : "");
    return uri;
}

// Rewrites the record from the present sources and switches them according to the request type.
// Entry numbers in the host's record belong to its older list, so shares are followed by URI: the
// texts are read first, then overwritten, and the numbers are worked out again from where the URIs
// now stand.
void ChooseShownShare(void *record, const ShareRecordLayout &at, const AppShareEntry *sources, ZelUint32 count,
                      AppShareSwitch turn, void *context)
{
    const ZelUint32 type = Word(record, 0);
    ZelUint32 current = Word(record, at.current);
    const ZelUint32 wanted = Word(record, at.fresh);
    const size_t limit = at.privateForm ? 79 : SARVO_CLIENT_SHARE_URI_SIZE - 1;
    // Both stay empty when the number is 0 or out of range, and an empty text matches no source.
    char previous[SARVO_CLIENT_SHARE_URI_SIZE] = "", want[SARVO_CLIENT_SHARE_URI_SIZE] = "";
    char eventUri[SARVO_CLIENT_SHARE_URI_SIZE];
    // Entries the host names lie between 1 and 39.
    if (current >= 1 && current <= APP_SHARE_MAX_SHARES)
        TakeShortText(record, at.uris + SARVO_CLIENT_SHARE_URI_SIZE * current, previous, limit);
    if (wanted >= 1 && wanted <= APP_SHARE_MAX_SHARES)
        TakeShortText(record, at.uris + SARVO_CLIENT_SHARE_URI_SIZE * wanted, want, limit);
    TakeText(record, at.event, eventUri);
    const ZelUint32 n = count < APP_SHARE_MAX_SHARES ? count : APP_SHARE_MAX_SHARES;
    PutWord(record, at.number, n);
    // True when the share the event is about is the one being shown. Two empty texts also compare
    // equal, so a type 3 request with nothing shown and no event URI starts the first share.
    const bool eventIsPrevious = strcmp(previous, eventUri) == 0;
    // Signed and wide so that -1 can mean not found; the "+ 1" below then turns not found into
    // entry number 0 or list index 0.
    ZelInt64 previousAt = -1, wantedAt = -1;
    for (ZelUint32 i = 0; i < n; ++i) {
        const char *uri = PutShareEntry(record, at, i, sources[i]);
        if (previous[0] != '\0' && strcmp(uri, previous) == 0) previousAt = i;
        if (want[0] != '\0' && strcmp(uri, want) == 0) wantedAt = i;
        // Types 1 and 2, and type 3 about the shown share, turn the sources off here before one is
        // turned on below, so at most one stays on. The other requests leave the modes as they
        // are. Of duplicate URIs the last match counts.
        if (type == 1 || type == 2 || (type == 3 && eventIsPrevious)) turn(i, 0, context);
    }
    switch (type) {
    case 0:
    case 4:
        // Nothing is switched; the shown share gets its new number. If it was entry 3 and now
        // stands at index 0, current becomes 1; if it has gone, 0.
        current = static_cast<ZelUint32>(previousAt + 1);
        if (type == 0 && at.privateForm && previousAt >= 0) PutWord(record, at.fresh, current);
        break;
    case 1:
        // Shows the wanted share, or none if its URI is no longer listed. fresh is cleared either
        // way, as the wish has been dealt with.
        if (wantedAt >= 0) {
            turn(static_cast<ZelUint32>(wantedAt), 1, context);
            current = static_cast<ZelUint32>(wantedAt + 1);
        } else {
            current = 0;
        }
        PutWord(record, at.fresh, 0);
        break;
    case 2:
        if (n == 0) break;
        // Steps through the list and then to nothing. With 3 sources, index 0 leads to index 1 and
        // entry 2; index 2 leads to 3 >= 3, so current is 0 and the sources stay off. With no
        // previous share, -1 + 1 = 0 starts at the first.
        if (static_cast<ZelUint64>(previousAt + 1) >= n) {
            current = 0;
        } else {
            turn(static_cast<ZelUint32>(previousAt + 1), 1, context);
            current = static_cast<ZelUint32>(previousAt + 2);
        }
        break;
    case 3:
        if (n == 0) {
            current = 0;
        } else if (eventIsPrevious && at.privateForm) {
            // The share after the previous one, the first past the end.
            const ZelUint32 next = static_cast<ZelUint64>(previousAt + 1) >= n ? 0 : static_cast<ZelUint32>(previousAt + 1);
            turn(next, 1, context);
            current = next + 1;
        } else if (eventIsPrevious) {
            // The public form keeps the place in the list, not the share: current 2 of 3 shows
            // index 1, which may now be another source. A current of 0 or past the end, such as 4
            // of 3, falls back to the first.
            const ZelUint32 shown = current == 0 || current > n ? 0 : current - 1;
            turn(shown, 1, context);
            current = shown + 1;
            // The event has been handled; clearing its URI keeps it from being matched again if
            // the host sends the record back.
            memset(Field(record, at.event), 0, SARVO_CLIENT_SHARE_URI_SIZE);
        } else {
            // The event concerns some other share, so the shown one stays on and just has its
            // number refreshed.
            current = static_cast<ZelUint32>(previousAt + 1);
        }
        break;
    default:
        break;
    }
    PutWord(record, at.current, current);
    if (at.privateForm) return;
    SHARE_LOG(ZEL_LOG_LEVEL_DEBUG, "EXIT requestType: %i, numApp: %i, newApp: %i, currApp: %i", (int)type, (int)n,
              (int)Word(record, at.fresh), (int)current);
    SHARE_LOG(ZEL_LOG_LEVEL_DEBUG, "Previous App: %s", previous);
    SHARE_LOG(ZEL_LOG_LEVEL_DEBUG, "eventUri: %s", Field(record, at.event));
    for (ZelUint32 i = 1; i <= n; ++i)
        SHARE_LOG(ZEL_LOG_LEVEL_DEBUG, "%i) %s (%s)", (int)i, Field(record, at.uris + SARVO_CLIENT_SHARE_URI_SIZE * i),
                  Field(record, at.names + SARVO_CLIENT_SHARE_URI_SIZE * i));
}

// The share requests over the call's remote application sources: step is
// given the listed sources; outside a joined or joining call the three
// counters are zeroed and the answer is 1.
template <typename Step>
ZelUint32 OverCallShares(AppLogic *logic, void *record, const ShareRecordLayout &at, Step step)
{
    // Shared frame of the get and set requests: it checks the call, gathers the sources, runs step
    // on them and releases them. Both layouts keep their counters elsewhere, hence the offsets
    // through at.
    ZelApp *app = AppLogicGetApp(logic);
    const ZelUint32 state = logic->callState.load();
    if (app == nullptr || (state != APP_STATE_JOINING && state != APP_STATE_JOINED)) {
        PutWord(record, at.number, 0);
        PutWord(record, at.current, 0);
        PutWord(record, at.fresh, 0);
        return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    }
    ShareSources list;
    CollectShareSources(logic, app, &list);
    std::vector<AppShareEntry> entries;
    // The entries point into the strings of list, which is not changed from here on, so the
    // pointers hold until this function returns. step must not keep them.
    for (size_t i = 0; i < list.sources.size(); ++i) entries.push_back({list.uris[i].c_str(), list.names[i].c_str()});
    step(entries.data(), static_cast<ZelUint32>(entries.size()), &list);
    // ZelRemoteSource is released by call, not by the vector, so leaving step early without
    // reaching this loop would leak the copies.
    for (ZelRemoteSource &source : list.sources) ZelRemoteSourceDestruct(&source);
    return SARVO_CLIENT_REQUEST_OK;
}

// Both forms of choosing the shown share; the receive maximum is given to
// the renderer again.
ZelUint32 SetWindowShares(AppLogic *logic, void *record, const ShareRecordLayout &at)
{
    const ZelUint32 result =
        OverCallShares(logic, record, at, [&](const AppShareEntry *entries, ZelUint32 count, ShareSources *list) {
            ChooseShownShare(record, at, entries, count, TurnShareSource, list);
        });
    // Skipped when the call was not there, since no mode was changed then.
    if (result == SARVO_CLIENT_REQUEST_OK) ReapplyReceiveBandwidth(logic);
    return result;
}

ZelUint32 AnswerSetWindowSharesPrivate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return LogicSetWindowSharesPrivate(logic, block, size);
}

ZelUint32 AnswerGetWindowShares(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetWindowShares(logic, block, size);
}

}  // namespace

// Read-only counterpart of the chooser: it refreshes the entries and finds the shown share's new
// number, switching nothing.
void AppLogicListWindowShares(void *record, const AppShareEntry *sources, ZelUint32 count)
{
    const ShareRecordLayout &at = kPublicShares;
    // The share the host shows, named by an entry of the record (1 to 39).
    const ZelUint32 current = Word(record, at.current);
    char shown[SARVO_CLIENT_SHARE_URI_SIZE] = "";
    // Taken before the loop below writes new texts over the entries.
    if (current >= 1 && current <= APP_SHARE_MAX_SHARES)
        TakeText(record, at.uris + SARVO_CLIENT_SHARE_URI_SIZE * current, shown);
    const ZelUint32 n = count < APP_SHARE_MAX_SHARES ? count : APP_SHARE_MAX_SHARES;
    PutWord(record, at.number, n);
    ZelInt64 shownAt = -1;
    for (ZelUint32 i = 0; i < n; ++i) {
        const char *uri = PutShareEntry(record, at, i, sources[i]);
        if (shown[0] != '\0' && strcmp(uri, shown) == 0) shownAt = i;
    }
    // If the shown share is not listed, current and fresh keep what the host sent. Otherwise both
    // get the new number: a share moved from entry 3 to index 0 gives 1 in each.
    if (shownAt < 0) return;
    PutWord(record, at.current, static_cast<ZelUint32>(shownAt + 1));
    PutWord(record, at.fresh, static_cast<ZelUint32>(shownAt + 1));
}

ZelUint32 OnGuiGetWindowShares(AppLogic *logic, void *record, ZelUint32 size)
{
    // The public record must have exactly its size, while the private form takes a larger block
    // too. The check comes first, because OverCallShares writes the counters even when it refuses.
    if (record == nullptr || size != SARVO_CLIENT_WINDOW_SHARES_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    if (logic == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    return OverCallShares(logic, record, kPublicShares,
                          [&](const AppShareEntry *entries, ZelUint32 count, ShareSources *) {
                              AppLogicListWindowShares(record, entries, count);
                          });
}

// Gives the chooser a list and a switch of the caller's own, so the choice can be run without a
// call or a renderer.
void AppLogicChooseShownShare(void *record, const AppShareEntry *sources, ZelUint32 count, AppShareSwitch turn,
                              void *context)
{
    ChooseShownShare(record, kPublicShares, sources, count, turn, context);
}

void AppLogicChooseShownSharePrivate(void *record, const AppShareEntry *sources, ZelUint32 count, AppShareSwitch turn,
                                     void *context)
{
    ChooseShownShare(record, kPrivateShares, sources, count, turn, context);
}

ZelUint32 LogicSetWindowSharesPrivate(AppLogic *logic, void *record, ZelUint32 size)
{
    if (record == nullptr || size < SARVO_CLIENT_PRIVATE_WINDOW_SHARES_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    return SetWindowShares(logic, record, kPrivateShares);
}

ZelUint32 OnGuiSetWindowShares(AppLogic *logic, void *record, ZelUint32 size)
{
    if (record == nullptr || size != SARVO_CLIENT_WINDOW_SHARES_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    return SetWindowShares(logic, record, kPublicShares);
}

ZelBool AppLogicLocalShareActive(AppLogic *) { return s_localShareActive.load() ? ZEL_TRUE : ZEL_FALSE; }

// For a share that ended without Unshare: it lowers the flags and calls no capturer function, so
// the next Share does not try to stop it first.
void AppLogicLocalShareEnded(AppLogic *logic)
{
    s_localShareActive.store(0);
    AppLogicGetAppState(logic)->screenShare = 0;
}

// A null app means the logic's current one. Returns true when there was a source to take down,
// which Unshare uses to tell the kinds of share apart.
ZelBool AppLogicStopExternalShare(AppLogic *logic, ZelApp *app)
{
    if (app == nullptr) app = AppLogicGetApp(logic);
    if (app == nullptr) return ZEL_FALSE;
    HostShareSource *share = nullptr;
    {
        // Detaching under the lock gives the source to one caller: if a leave and an unshare meet,
        // the second finds null and returns false. The release then runs outside the lock, as no
        // frame handler can reach the source any more.
        std::lock_guard<std::mutex> hold(s_hostShareLock);
        share = static_cast<HostShareSource *>(app->appShareSource);
        app->appShareSource = nullptr;
        app->appShareSourceBuilt = 0;
        AppLogicGetAppState(logic)->externalShareConnected = 0;
    }
    if (share == nullptr) return ZEL_FALSE;
    ZelAppCapturerReleaseSource(&app->capturer, &share->source, &share->hasSource, &share->added);
    ZelAllocatorDeallocate(logic->allocator, share, sizeof(HostShareSource));
    return ZEL_TRUE;
}

// Stops one share, looking for the host's pictures first, then a screen, then a window. Outside a
// joined call it calls no capturer function and resets just the target and the shared screen's id.
void Unshare(AppLogic *logic)
{
    ZelApp *app = AppLogicGetApp(logic);
    AppLogicAppState *state = AppLogicGetAppState(logic);
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED) {
        s_shareTarget.store(0);
        AppLogicSetSharedScreen(logic, nullptr);
        return;
    }
    if (AppLogicStopExternalShare(logic, app)) {
        // A window share also sets s_shareTarget, so screenShare is what separates the two; it
        // must be read here before it is cleared below.
        SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Connected external share stopped");
    } else if (state->screenShare && s_shareTarget.load()) {
        ZelAppCapturerStopScreenShare(&app->capturer);
        SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Screen share stopped");
    } else {
        ZelAppCapturerStopWindowShare(&app->capturer);
        SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Application window share stopped");
    }
    s_shareTarget.store(0);
    // Cleared so that unplugging that screen later does not end a share that is already over.
    AppLogicSetSharedScreen(logic, nullptr);
    ReapplyReceiveBandwidth(logic);
    SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Share stopped");
    state->screenShare = 0;
    s_localShareActive.store(0);
    LogicUpdateCpuPixelRatePerStream(logic);
}

// The block holds the kind, the window handle and, from byte 8, the screen's id. Kind 2 shares a
// screen whatever the handle is; otherwise handle 0 means the host's own pictures and another
// value a window. Requests outside a joined call are dropped.
void Share(AppLogic *logic, const void *block, ZelUint32 size)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (block == nullptr || size < 8 || app == nullptr || logic->callState.load() != APP_STATE_JOINED) return;
    AppLogicAppState *state = AppLogicGetAppState(logic);
    const ZelUint32 kind = Word(block, 0), window = Word(block, 4);
    const bool active = s_localShareActive.load() != 0;
    const bool built = HostShareBuilt(app);
    SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Local share: %s", active ? "yes" : "no");
    SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Local share: %s, window: %x, appShareSourceBuilt: %u", active ? "yes" : "no",
              window, built ? 1u : 0u);
    if (active) {
        Unshare(logic);
        // Unshare returns early without touching this flag if the call has meanwhile left the
        // joined state, so it is cleared here as well.
        s_localShareActive.store(0);
    }
    ZelAppCapturer *capturer = &app->capturer;
    // This path sets no share flag and starts no capture: it makes the source ready, and the
    // pictures arrive later through OnRawFrame or OnSendShareFrame. A repeated request keeps the
    // source that is already built.
    if (window == 0 && kind != 2) {
        // The host's own pictures: the source is built once a call.
        if (!built) {
            if (!BuildHostShareSource(logic, app)) {
                SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to share application source");
                return;
            }
            SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Local share for external source started");
        }
    } else if (kind == 2) {
        ZelAppCapturerSetDesktopShareFps(capturer, AppConfigurationGetDesktopShareFps(&appConfig));
        // The screen's name ends inside the block.
        const char *text = static_cast<const char *>(block) + 8;
        // A block of exactly 8 bytes gives an empty name. Otherwise reading stops at the first NUL
        // or at the block's end.
        const std::string name(text, strnlen(text, size - 8));
        ZelString id;
        if (ZelStringConstructCStr(&id, name.c_str(), logic->allocator) == nullptr) {
            SHARE_LOG(ZEL_LOG_LEVEL_WARNING, "ZelStringConstructCStr Failed");
        } else {
            ZelScreen *screen = ZelScreenManagerFindScreen(AppLogicGetScreenManager(logic), &id);
            ZelStringDestruct(&id);
            // Stored before the start, so a screen that is removed while the share comes up is
            // already recognised by LogicOnScreenRemovedEvent.
            AppLogicSetSharedScreen(logic, screen != nullptr ? name.c_str() : nullptr);
            // Marked before the start: the capturer may end the share at once.
            s_localShareActive.store(1);
            s_shareTarget.store(1);
            state->screenShare = 1;
            if (screen != nullptr && ZelAppCapturerStartScreenShare(capturer, nullptr, screen)) {
                LogicUpdateCpuPixelRatePerStream(logic);
                SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Local share for screen started");
            } else {
                // An unknown screen and a refused start both end here. What was marked before the
                // start is taken back, otherwise the next Share would try to stop a share that
                // does not exist; then the host is told.
                s_localShareActive.store(0);
                s_shareTarget.store(0);
                state->screenShare = 0;
                AppLogicSetSharedScreen(logic, nullptr);
                SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppCapturerStartScreenShare() returned error!");
                AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
            }
        }
    } else {
        ZelAppCapturerSetWindowShareFps(capturer, AppConfigurationGetWindowShareFps(&appConfig));
        // The host sends the handle as 32 bits; it is widened without a sign, so 0xFFFF0001 does
        // not gain upper bits.
        void *handle = reinterpret_cast<void *>(static_cast<uintptr_t>(window));
        s_localShareActive.store(1);
        s_shareTarget.store(1);
        // Zero marks this as a window share, which sends Unshare to the window stop even though
        // s_shareTarget is set.
        state->screenShare = 0;
        if (ZelAppCapturerStartWindowShare(capturer, handle, "windowName")) {
            LogicUpdateCpuPixelRatePerStream(logic);
            SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Local share for application window started");
        } else {
            s_localShareActive.store(0);
            s_shareTarget.store(0);
            SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAppCapturerStartWindowShare() returned error!");
            AppLogicSendCallError(logic, APP_END_REASON_WORKER_FAILED, nullptr);
        }
    }
    if (!logic->roomSystem) ReapplyReceiveBandwidth(logic);
    SHARE_LOG(ZEL_LOG_LEVEL_INFO, "Share started");
}

// Tells the host of a new remote share while share events are enabled. The 0 goes back to the
// renderer as the callback's result, for an over-long URI too.
ZelInt32 AppLogicShareAdded(AppLogic *logic, const char *uri)
{
    const size_t length = strlen(uri);
    if (length > SARVO_CLIENT_SHARE_URI_SIZE) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ShareAddEvent - URI is too long = %u", static_cast<unsigned>(length));
        return 0;
    }
    SendText(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE, SARVO_CLIENT_OUT_EVENT_ADD_SHARE, uri, length);
    return 0;
}

void AppLogicShareRemoved(AppLogic *logic, const char *uri)
{
    const size_t length = strlen(uri);
    if (length >= SARVO_CLIENT_SHARE_URI_SIZE) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ShareRemEvent - URI is too long = %u", static_cast<unsigned>(length));
        return;
    }
    SendText(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE, SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE, uri, length);
}

// Used while share events are disabled: the notice is still sent, but not for this client's own
// share. Returns 1 after sending and 0 when nothing was sent, which the callback hands on to the
// renderer.
ZelInt32 AppLogicShareAddedNoAction(AppLogic *logic, const char *uri)
{
    SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "in ShareAddEventNoAction");
    const size_t length = strlen(uri);
    if (length > SARVO_CLIENT_SHARE_URI_SIZE) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ShareAddEventNoAction - URI is too long = %u", static_cast<unsigned>(length));
        return 0;
    }
    if (IsOwnShare(logic, uri)) return 0;
    SendText(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE, SARVO_CLIENT_OUT_EVENT_ADD_SHARE, uri, length);
    SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "leaving ShareAddEventNoAction");
    return 1;
}

void AppLogicShareRemovedNoAction(AppLogic *logic, const char *uri)
{
    const size_t length = strlen(uri);
    if (length >= SARVO_CLIENT_SHARE_URI_SIZE) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "ShareRemEventNoAction - URI is too long = %u",
                  static_cast<unsigned>(length));
        return;
    }
    // The same own-share test as on adding, so a removal is not reported for a share whose arrival
    // was held back.
    if (IsOwnShare(logic, uri)) return;
    SendText(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE, SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE, uri, length);
}

// The callbacks read one character past what a notice carries, so an
// over-long URI is seen as such and logged.
ZelInt32 ShareAddEvent(ZelAppRenderer *, ZelRemoteSource *source, void *logic)
{
    // 259 bytes, so OwnerUri can deliver up to 258 characters. That is above the 257 the length
    // check lets pass, and an over-long URI is logged instead of arriving cut to a length that
    // looks valid.
    char uri[SARVO_CLIENT_SHARE_URI_SIZE + 2];
    if (!OwnerUri(source, uri, sizeof(uri))) return 0;
    return AppLogicShareAdded(static_cast<AppLogic *>(logic), uri);
}

void ShareRemEvent(ZelAppRenderer *, ZelRemoteSource *source, void *logic)
{
    char uri[SARVO_CLIENT_SHARE_URI_SIZE + 2];
    if (OwnerUri(source, uri, sizeof(uri))) AppLogicShareRemoved(static_cast<AppLogic *>(logic), uri);
}

ZelInt32 ShareAddEventNoAction(ZelAppRenderer *, ZelRemoteSource *source, void *logic)
{
    char uri[SARVO_CLIENT_SHARE_URI_SIZE + 2];
    if (!OwnerUri(source, uri, sizeof(uri))) return 0;
    return AppLogicShareAddedNoAction(static_cast<AppLogic *>(logic), uri);
}

void ShareRemEventNoAction(ZelAppRenderer *, ZelRemoteSource *source, void *logic)
{
    char uri[SARVO_CLIENT_SHARE_URI_SIZE + 2];
    if (OwnerUri(source, uri, sizeof(uri))) AppLogicShareRemovedNoAction(static_cast<AppLogic *>(logic), uri);
}

// Renderer callback that reports a participant's video mode to the host as a fixed 268-byte
// record: the URI at 0, the mode word at 260 and a byte at 264, with the rest zero.
void LogicOnParticipantVideoModeChanged(ZelAppRenderer *, const char *uri, ZelUint32 length, ZelBool pinned,
                                        void *userData)
{
    auto *logic = static_cast<AppLogic *>(userData);
    if (logic == nullptr) return;
    unsigned char record[268] = {};
    if (uri != nullptr) {
        const size_t room = SARVO_CLIENT_SHARE_URI_SIZE - 1;
        // The URI comes with a length and may lack a NUL, so both the length and the field's 256
        // characters bound the read. The zeroed record supplies the terminator.
        const size_t n = strnlen(uri, length < room ? length : room);
        memcpy(record, uri, n);
    }
    PutWord(record, 260, pinned ? 2u : 1u);
    record[264] = 1;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE, record, sizeof(record));
}

void EnableShareEvents(AppLogic *logic, ZelBool enable)
{
    if (logic == nullptr) return;
    // Recorded before the application object is looked up, so the choice is kept even when there
    // is no renderer to tell yet.
    AppLogicGetAppState(logic)->shareEventsSuppressed = enable ? 0 : 1;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) {
        SHARE_LOG(ZEL_LOG_LEVEL_DEBUG, enable ? "Cannot enable Share Events!" : "Cannot disable Share Events!");
        return;
    }
    // The two callbacks are switched as a pair, so additions and removals follow the same rule
    // about own shares.
    ZelAppRendererSetShareAddedCallback(&app->renderer, enable ? ShareAddEvent : ShareAddEventNoAction);
    ZelAppRendererSetShareRemovedCallback(&app->renderer, enable ? ShareRemEvent : ShareRemEventNoAction);
}

// Reads width and height as signed words, then packed RGB24 rows from byte 8. Sizes are checked
// before the conversion reads a pixel. On success the caller owns image and must destruct it; on
// false there is nothing to release.
ZelBool AppLogicRawFrameToImage(const void *block, ZelUint32 size, ZelYuv420Image *image, ZelAllocator *allocator)
{
    if (block == nullptr || size < 8) return ZEL_FALSE;
    const ZelInt32 width = SignedWord(block, 0), height = SignedWord(block, 4);
    // INT32_MIN is refused because it has no positive 32-bit counterpart, so its row count could
    // not be held in the same type.
    if (width <= 0 || height == 0 || height == INT32_MIN) return ZEL_FALSE;
    const ZelUint64 rows = static_cast<ZelUint64>(height < 0 ? -static_cast<ZelInt64>(height) : height);
    const ZelUint64 pitch = static_cast<ZelUint64>(width) * 3;
    // Rows have no padding: 640 x 480 gives a pitch of 1920 and 921600 bytes, so the block needs
    // at least 921608. The 64-bit product cannot wrap, and size - 8 cannot either after the first
    // check.
    if (pitch > INT32_MAX || rows * pitch > size - 8u) return ZEL_FALSE;
    // A negative height is a bottom-up picture; the conversion reads it so.
    return ZelYuv420ImageConstructFromRgb24(image, static_cast<const ZelUint8 *>(block) + 8,
                                            static_cast<ZelInt32>(pitch), width, height, allocator) != nullptr;
}

// Sends one raw frame on a session the caller names, past the host's source and its locks. With a
// null session the frame is built and released without being sent.
void SendRawFrame(const void *block, ZelUint32 size, void *session, ZelUint32 sourceId, ZelAllocator *allocator)
{
    ZelYuv420Image image;
    if (!AppLogicRawFrameToImage(block, size, &image, allocator)) return;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstruct(&frame, &image, 1, 1, ZelTimeGetCurrentMonotonicTime(),
                               ZelTimeGetCurrentWallClockTime(), allocator) != nullptr) {
        if (session != nullptr)
            ZelClientMediaSessionSendFrame(static_cast<ZelClientMediaSession *>(session), sourceId, &frame.sample);
        ZelVideoFrameDestruct(&frame);
    }
    ZelYuv420ImageDestruct(&image);
}

// Wraps the planes that follow the head in an image, for I420 or NV12; another code gives false.
// As with the raw form, an image made here is the caller's to destruct.
ZelBool AppLogicSendFrameToImage(const void *block, ZelUint32 size, ZelYuv420Image *image, ZelAllocator *allocator)
{
    SarvoClientInEventSendFrame head;
    if (block == nullptr || size < sizeof(head)) return ZEL_FALSE;
    // The host's block need not be aligned for the head's words.
    memcpy(&head, block, sizeof(head));
    const ZelUint32 width = head.width, height = head.height, code = head.fourcc;
    // The limit keeps the arithmetic below in range: width + 1 cannot wrap, luma is at most 2 to
    // the 28th, and the strides fit a signed word.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return ZEL_FALSE;
    const ZelUint64 luma = static_cast<ZelUint64>(width) * height;
    // Odd sizes round up, so the last column or row still has chroma: 5 x 3 has 15 luma bytes and
    // two planes of 3 x 2, together 27.
    const ZelUint64 chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const ZelUint8 *y = static_cast<const ZelUint8 *>(block) + sizeof(head);
    const ZelUint64 room = size - sizeof(head);
    const ZelInt32 w = static_cast<ZelInt32>(width), h = static_cast<ZelInt32>(height);
    if (code == kFourccI420) {
        if (luma + 2 * chromaWidth * chromaHeight > room) return ZEL_FALSE;
        // The planes lie back to back without padding: Y, then U, then V, with strides equal to
        // their widths.
        const ZelUint8 *u = y + luma, *v = u + chromaWidth * chromaHeight;
        return ZelYuv420ImageConstructFromI420Planes(image, y, w, u, static_cast<ZelInt32>(chromaWidth), v,
                                                     static_cast<ZelInt32>(chromaWidth), w, h, allocator,
                                                     allocator) != nullptr;
    }
    if (code == kFourccNV12) {
        // NV12 keeps U and V interleaved in rows as long as the luma rows, which works out only
        // for an even width. 640 x 480 needs 307200 + 153600 = 460800 bytes.
        if ((width & 1) != 0 || luma + 2 * chromaWidth * chromaHeight > room) return ZEL_FALSE;
        return ZelYuv420ImageConstructFromNV12(image, y, y + luma, w, w, h, allocator, allocator) != nullptr;
    }
    return ZEL_FALSE;
}

// Takes a URL or a bare host and compares its host part with the configured names, stopping at the
// first match. Null, or a text without a host, is not approved.
ZelBool LogicIsApprovedDomain(const char *text)
{
    if (text == nullptr) return ZEL_FALSE;
    const char *host = nullptr;
    size_t length = 0;
    if (!HostOf(text, &host, &length)) return ZEL_FALSE;
    const ZelUint32 count = AppConfigurationGetNumOfApprovedDomainNames(&appConfig);
    for (ZelUint32 i = 0; i < count; ++i)
        if (HostMatches(host, length, AppConfigurationGetApprovedDomainNamesListAt(&appConfig, i))) return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool AppLogicSaveApprovedDomain(const char *text)
{
    // Nothing to store counts as success. A host already covered by a listed parent domain is not
    // added again, which saves a slot.
    if (text == nullptr || text[0] == '\0' || LogicIsApprovedDomain(text)) return ZEL_TRUE;
    char name[kDomainRoom + 1];
    const size_t length = strnlen(text, kDomainRoom);
    memcpy(name, text, length);
    name[length] = '\0';
    // The count picks the next slot and wraps: when it equals APP_APPROVED_DOMAIN_SLOTS the slot
    // is 0, and the name there is replaced.
    const ZelUint32 slot = AppConfigurationGetNumOfApprovedDomainNames(&appConfig) % APP_APPROVED_DOMAIN_SLOTS;
    if (!AppConfigurationSetApprovedDomainNamesListAt(&appConfig, name, slot)) {
        SHARE_LOG(ZEL_LOG_LEVEL_ERROR, "SetBinaryField() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Binds the host's command and request numbers to the handlers above. In-events report whether
// they were handled, while requests write their answer into the host's block and return a result
// code. Until this has run, those numbers do not reach this code.
void AppLogicShareRegister(void)
{
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS, OnEnableShareEvents);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS, OnDisableShareEvents);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_RAW_FRAME, OnRawFrame);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SEND_FRAME, OnSendShareFrame);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, AnswerIsApprovedDomain);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, AnswerSaveApprovedDomain);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_WINDOW_SHARES, AnswerGetWindowShares);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_WINDOW_SHARES, AnswerSetWindowShares);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, AnswerSetWindowSharesPrivate);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_SHARE, OnShare);
    AppLogicSetInEventOperation(SARVO_CLIENT_IN_EVENT_UNSHARE, OnUnshare);
    AppLogicShareWindowsRegister();
}
