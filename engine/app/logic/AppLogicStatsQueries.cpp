// The host's questions about the call's remote participants: the
// participants record (also of the participants the renderer shows, sent
// as OUT 2450 when they change), their number, names and URIs by index and
// in lists, the echo coupling the audio statistics report, the camera's
// send figures and its encoder's layers, the rate shaper's queues, the
// audio processing state and the manager connection's status.
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicCommands.h"
#include "AppLogicParticipantDetails.h"
#include "AppLogicSignIn.h"
#include "AppLogicStats.h"
#include "AppLogicStatsQueries.h"
#include "SarvoClientDeviceSelectionManager.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioOldAgc.h"
#include "ZelClientMediaSessionState.h"
#include "capturer/ZelAppCapturerAudio.h"
#include "ZelAudioAES.h"
#include "ZelLocalParticipant.h"
#include "ZelLog.h"
#include "ZelClientStatistics.h"
#include "ZelRemoteParticipant.h"
#include "ZelSource.h"
#include "ZelUri.h"

namespace {

// The record's offsets follow from its sizes: 24 names of 64 bytes end at 1536, where the URIs
// start, and 24 URIs of 257 bytes end at 7704, where the count sits. Changing one size or
// kRecordMax moves everything behind it.
constexpr ZelUint32 kRecordNames = 0, kRecordNameSize = 64, kRecordUris = 1536, kUriSize = 257;
constexpr ZelUint32 kRecordCount = 7704, kRecordDocked = 7708, kRecordMax = 24;
// The name-at block is a 4-byte index, a flag byte and a 128-byte name, 133 bytes padded to 136.
// The list block is two words and 128 names of 128 bytes: 8 + 16384 = 16392.
constexpr ZelUint32 kNameAtSize = 136, kNameListSize = 16392, kNameSize = 128, kListMax = 128;
// AnswerAudioStats starts from this value and keeps it when there is no app participant or its AES
// is off.
constexpr ZelInt32 kNoCoupling = -99;
// The active-users block: three entries of a name, padding and the talk's
// milliseconds.
constexpr ZelUint32 kActiveSlots = 3, kActiveEntrySize = 264, kActiveNameSize = 257, kActiveTimeOffset = 260;
// Entries read per query, not speakers returned. It is far above the three slots because entries
// that are not talking use up places too.
constexpr ZelUint32 kActivityMax = 64;

// Holds copies, not pointers into the renderer's list, so a returned list stays usable after that
// list and the hold on the app object are gone.
struct Participant
{
    std::string uri;
    std::string name;
    // Both byte counts stay 0 unless RemoteParticipants is asked for them with its bytes argument.
    ZelUint32 videoBytes = 0;  // received on its camera video, cumulative
    ZelUint32 audioBytes = 0;
};

// The received bytes of the participant's last camera-video (kind 0) and
// last audio (kind 1) source.
void ReadReceivedBytes(ZelAppRenderer *renderer, const ZelRemoteParticipant *p, Participant *entry,
                       ZelAllocator *allocator)
{
    // On failure the entry keeps its zero counts; the participant itself is still listed.
    ZelVector_ZelRemoteSource sources;
    if (ZelVectorConstructDefault(ZelRemoteSource)(&sources, allocator) == nullptr) return;
    if (ZelRemoteParticipantGetRemoteSources(p->impl, &sources)) {
        const ZelUint32 count = ZelVectorSize(ZelRemoteSource)(&sources);
        for (ZelUint32 i = 0; i < count; ++i) {
            const ZelRemoteSource *source = ZelVectorAt(ZelRemoteSource)(&sources, i);
            ZelSource description;
            ZelSourceConstruct(&description, 0, 0, allocator);
            // A source whose description cannot be read gets -1, which the kind check below skips.
            // The description is destructed before that check, so the skipped sources release
            // theirs too.
            const ZelInt32 kind = ZelRemoteSourceGetDescription(source, &description) ? (ZelInt32)description.type : -1;
            ZelSourceDestruct(&description);
            if (kind != 0 && kind != 1) continue;
            ZelUint32 bytes = 0;
            // A failed read counts as 0 and still replaces the figure of an earlier source. The
            // figures are assigned, not added: two camera sources with 500 and then 700 bytes give
            // 700.
            if (!ZelAppRendererGetSourceStatistics(renderer, source, &bytes, nullptr)) bytes = 0;
            (kind == 0 ? entry->videoBytes : entry->audioBytes) = bytes;
        }
    }
    ZelVectorDestruct(ZelRemoteSource)(&sources);
}

// Called by RemoteParticipants after its checks and before it reads the list, while the app object
// is held, so a test can act at exactly that moment.
std::atomic<AppLogicParticipantsReadHook> s_readHook{nullptr};
std::atomic<void *> s_readHookContext{nullptr};

// The remote participants in the local participant's order; none outside
// a joined call or without a participant. The object is held while its
// participant is read: the leave worker releases the participant (and may
// destroy the object) from another thread.
std::vector<Participant> RemoteParticipants(AppLogic *logic, bool bytes = false)
{
    // Each early return hands back an empty list, so callers need no separate case for "no call":
    // the count is 0 and no index is in range.
    std::vector<Participant> list;
    // Taken before the app pointer is fetched, so that there is no gap between getting the pointer
    // and holding the object.
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED) return list;
    if (AppLogicRendererParticipant(app) == nullptr) return list;
    if (AppLogicParticipantsReadHook hook = s_readHook.load()) hook(s_readHookContext.load());
    ZelRemoteParticipantList participants;
    if (ZelRemoteParticipantListConstruct(&participants, logic->allocator) == nullptr) return list;
    if (ZelAppRendererGetRemoteParticipants(&app->renderer, &participants)) {
        const ZelUint32 count = ZelRemoteParticipantListGetSize(&participants);
        for (ZelUint32 i = 0; i < count; ++i) {
            const ZelRemoteParticipant *p = ZelRemoteParticipantListAt(&participants, i);
            Participant entry;
            char uri[kUriSize + 1] = {};
            if (const ZelUri *owner = ZelRemoteParticipantGetUri(p)) {
                // A result of sizeof(uri) or more means the text did not fit. The URI is then left
                // empty instead of cut, and the participant is still added, so the indexes of
                // those after it do not shift.
                const ZelUint32 length = ZelUriToCStr(owner, uri, sizeof(uri));
                if (length < sizeof(uri)) entry.uri = uri;
            }
            const char *name = ZelRemoteParticipantGetName(p);
            // A std::string must not be built from a null pointer, so a missing name becomes an
            // empty one.
            entry.name = name != nullptr ? name : "";
            // Reading the bytes walks all sources of the participant, so only the receive table's
            // sampling asks for it; the name and count queries do not.
            if (bytes) ReadReceivedBytes(&app->renderer, p, &entry, logic->allocator);
            list.push_back(entry);
        }
    }
    ZelRemoteParticipantListDestruct(&participants);
    return list;
}

// Writes the whole field: the text cut to field - 1 bytes, then zeros to the end. In a 64-byte
// field a 70-byte name keeps 63 bytes and one zero, and a 3-byte name is followed by 61 zeros. The
// field must be at least 1 byte, since field - 1 is unsigned and would wrap at 0.
void PutText(void *block, size_t offset, size_t field, const std::string &text)
{
    char *to = static_cast<char *>(block) + offset;
    const size_t n = text.size() < field - 1 ? text.size() : field - 1;
    memcpy(to, text.data(), n);
    memset(to + n, 0, field - n);
}

// Copies bytes instead of writing through a cast pointer, so the host's block and the offset need
// no alignment. The word is in the machine's own byte order.
void PutWord(void *block, size_t offset, ZelUint32 value)
{
    memcpy(static_cast<unsigned char *>(block) + offset, &value, sizeof(value));
}

ZelUint32 GetWord(const void *block, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(value));
    return value;
}

ZelUint32 AnswerParticipants(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    const std::vector<Participant> list = RemoteParticipants(logic);
    // Entries and count are cut together: with 30 participants the record holds the first 24 and
    // says 24. Entries behind the count are not written.
    const ZelUint32 count = list.size() < kRecordMax ? static_cast<ZelUint32>(list.size()) : kRecordMax;
    for (ZelUint32 i = 0; i < count; ++i) {
        PutText(block, kRecordNames + kRecordNameSize * i, kRecordNameSize, list[i].name);
        PutText(block, kRecordUris + kUriSize * i, kUriSize, list[i].uri);
    }
    PutWord(block, kRecordCount, count);
    ZelApp *app = AppLogicGetApp(logic);
    auto *bytes = static_cast<unsigned char *>(block);
    // Without an app object the share reads as not docked; the byte after the flag is set to 0 as
    // well.
    bytes[kRecordDocked] = app != nullptr && ZelAppRendererIsShareDocked(&app->renderer) ? 1 : 0;
    bytes[kRecordDocked + 1] = 0;
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerNumParticipants(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    // The size must be exactly 4 here, while AnswerNumParticipantsPrivate also takes larger
    // blocks.
    if (size != 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    PutWord(block, 0, static_cast<ZelUint32>(RemoteParticipants(logic).size()));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerNameAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    auto *bytes = static_cast<unsigned char *>(block);
    if (size != kNameAtSize) {
        // The found flag is cleared even for a wrong size, provided the block reaches byte 4, so a
        // host that looks only at the flag does not take an old name for an answer.
        if (bytes != nullptr && size > 4) bytes[4] = 0;
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const std::vector<Participant> list = RemoteParticipants(logic);
    const ZelUint32 index = GetWord(block, 0);
    // The index is a position in the list read just now. With two participants, 0 and 1 are found
    // and 2 is not; the name bytes then stay as the host passed them.
    bytes[4] = index < list.size() ? 1 : 0;
    if (bytes[4]) PutText(block, 5, kNameSize, list[index].name);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerNameList(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != kNameListSize) {
        // As with the single name, a refused request still reports no names if the block is long
        // enough to hold the count at byte 4.
        if (block != nullptr && size >= 8) PutWord(block, 4, 0);
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const std::vector<Participant> list = RemoteParticipants(logic);
    // The start index lets the host page through longer lists: with 300 participants, starts of 0,
    // 128 and 256 return 128, 128 and 44 names. A start past the end returns a count of 0. Each
    // request reads the list anew, so people joining or leaving between two pages can shift the
    // positions.
    const ZelUint32 start = GetWord(block, 0);
    ZelUint32 count = 0;
    for (ZelUint32 i = start; i < list.size() && count < kListMax; ++i, ++count)
        PutText(block, 8 + kNameSize * count, kNameSize, list[i].name);
    PutWord(block, 4, count);
    return SARVO_CLIENT_REQUEST_OK;
}

// Private: participant index in the request, the text into the host's block.
template <bool uri>
ZelUint32 AnswerTextAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    // A size of 0 has to stop here because PutText needs room for at least the closing zero. The
    // answer is still OK, with nothing written.
    if (block == nullptr || size == 0) return SARVO_CLIENT_REQUEST_OK;
    const std::vector<Participant> list = RemoteParticipants(logic);
    // An index out of range fills the block with zeros, which the host reads as an empty text; the
    // result code does not tell the two apart.
    PutText(block, 0, size, index < list.size() ? (uri ? list[index].uri : list[index].name) : std::string());
    return SARVO_CLIENT_REQUEST_OK;
}

// Private: the receive table's figure of participant i; 0 unless the thread
// runs in a joined call.
template <bool video>
ZelUint32 AnswerReceiveRateAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    // A block too small is answered with OK and left untouched, so the code alone does not prove
    // that a rate was written.
    if (block == nullptr || size < 4) return SARVO_CLIENT_REQUEST_OK;
    ZelUint32 rate = 0;
    const std::vector<Participant> list = RemoteParticipants(logic);
    ZelUint32 videoKbps = 0, audioKbps = 0;
    // The index is only used to find the URI, and the rates are looked up by that URI, so the
    // table need not be in the list's order. The range check must come before list[index] is
    // touched. If any of the three conditions fails, the rate stays 0.
    if (AppLogicStatisticsRunning(logic) && index < list.size() &&
        AppLogicGetReceiveRates(list[index].uri.c_str(), &videoKbps, &audioKbps))
        rate = video ? videoKbps : audioKbps;
    PutWord(block, 0, rate);
    return SARVO_CLIENT_REQUEST_OK;
}

// The capture (type 0) or encode size as a rectangle {0, 0, width, height}.
template <bool encode>
ZelUint32 AnswerVideoRect(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 16) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelAppCapturerEvent info;
    AppLogicGetCapturerInfo(logic, &info);
    // The origin is 0, 0, so the last two values are at once the size and the right and bottom
    // edges: 1280 by 720 gives {0, 0, 1280, 720}.
    const ZelInt32 rect[4] = {0, 0, static_cast<ZelInt32>(encode ? info.encodeWidth : info.captureWidth),
                              static_cast<ZelInt32>(encode ? info.encodeHeight : info.captureHeight)};
    memcpy(block, rect, sizeof(rect));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelLocalParticipant *LocalParticipantOf(AppLogic *logic) { return AppLogicRendererParticipant(AppLogicGetApp(logic)); }

// Four groups (video, audio, application, total) of available send and
// receive and actual transmit and receive, in kbit/s.
void FillBandwidth(ZelLocalParticipant *local, ZelUint32 words[16])
{
    ZelClientMediaSession *session = &local->mediaSession;
    // Whole kbit/s, rounded down: 1999 bit/s reads 1. The two available figures belong to the
    // session as a whole, so the loop repeats the same values in each of the four groups.
    const ZelUint32 send = ZelClientMediaSessionGetAvailableSendBandwidth(session) / 1000;
    const ZelUint32 receive = ZelClientMediaSessionGetAvailableReceiveBandwidth(session) / 1000;
    const ZelUint32 media[4] = {0, 1, 2, 5};
    // Group g fills words 4g to 4g + 3, so the application's group (g = 2) is words 8 to 11.
    // LogStatisticsInfo picks its columns by this layout.
    for (ZelUint32 g = 0; g < 4; ++g) {
        words[4 * g] = send;
        words[4 * g + 1] = receive;
        words[4 * g + 2] = ZelClientMediaSessionGetShaperRate(session, media[g]) / 1000;
        words[4 * g + 3] = ZelClientMediaSessionGetSendBitRate(session, media[g]) / 1000;
    }
}

ZelUint32 AnswerBandwidthInfo(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    // The 64 bytes are the 16 words copied below. A smaller block gets OK and no data, while a
    // missing local participant is reported as not available.
    if (block == nullptr || size < 64) return SARVO_CLIENT_REQUEST_OK;
    ZelLocalParticipant *local = LocalParticipantOf(logic);
    if (local == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    ZelUint32 words[16];
    FillBandwidth(local, words);
    memcpy(block, words, sizeof(words));
    return SARVO_CLIENT_REQUEST_OK;
}

// True until LogStatisticsInfo has logged one full set of figures. It belongs to the process and
// is never set back, so a second call does not count as first again.
std::atomic<bool> s_firstStatistics{true};

ZelUint32 AnswerAudioStats(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 4) return SARVO_CLIENT_REQUEST_OK;
    ZelInt32 level = kNoCoupling;
    ZelApp *app = AppLogicGetApp(logic);
    // The participant check comes first because the AES question is put to the participant inside
    // the app object.
    if (AppLogicAppHasParticipant(app) && ZelAppParticipantIsAesOn(&app->participant))
        AppLogicEchoCouplingOf(app, &level);
    memcpy(block, &level, sizeof(level));
    return SARVO_CLIENT_REQUEST_OK;
}

// The camera's send information: capture, encode and transmit frame rates,
// zero while no camera video is sent.
ZelUint32 AnswerFrameRates(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 12) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    ZelAppCapturerVideoInfo info = {};
    // The structure is cleared again after a failed read, so anything the call may have filled in
    // before failing does not reach the host.
    if (!ZelAppCapturerGetVideoInfo(&app->capturer, &info)) memset(&info, 0, sizeof(info));
    PutWord(block, 0, info.captureFps);
    PutWord(block, 4, info.encoderOutputFps);
    PutWord(block, 8, info.transmitFps);
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerIntraFrames(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelApp *app = AppLogicGetApp(logic);
    ZelAppCapturerVideoInfo info = {};
    // Unlike the frame rates, a missing app object is no error here: the host gets OK and a count
    // of 0.
    if (app == nullptr || !ZelAppCapturerGetVideoInfo(&app->capturer, &info)) info.intraFrames = 0;
    PutWord(block, 0, info.intraFrames);
    return SARVO_CLIENT_REQUEST_OK;
}

// The sender statistics of the local camera source; false without one.
bool CameraSenderStatistics(AppLogic *logic, ZelClientSenderStatistics *out)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return false;
    bool read = false;
    // The lock covers both finding the camera record and reading its source, so the record cannot
    // be exchanged between the two steps by code that takes the same lock.
    ZelMutexLock(&app->capturer.stateLock);
    ZelAppCapturerCamera *camera = app->capturer.cameraRecord;
    if (camera != nullptr && camera->hasSource) read = ZelLocalSourceGetSenderStatistics(&camera->source, out);
    ZelMutexUnlock(&app->capturer.stateLock);
    return read;
}

// Milliseconds of a round-trip time; 0 while it is unknown (infinite before
// the first receiver report).
ZelUint32 RoundTripMs(ZelTime roundTrip)
{
    // The division drops fractions, so 45,600,000 ns gives 45, and a time below one millisecond
    // gives 0, the same as unknown. Times that do not fit 32 bits, from about 49.7 days up, also
    // give 0 instead of wrapping.
    const ZelTime ms = roundTrip / ZEL_TIME_NS_PER_MS;
    return ms < 0 || ms > 0xFFFFFFFFll ? 0u : static_cast<ZelUint32>(ms);
}

// 0 FIRs, 1 NACKs, 2 round trip (ms) of the camera's sender.
template <int figure>
ZelUint32 AnswerSenderFigure(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelClientSenderStatistics s;
    memset(&s, 0, sizeof(s));
    ZelUint32 value = 0;
    // Without a camera source the value stays 0 and the answer is still OK. Only the round trip
    // needs converting; the other two are plain counts.
    if (CameraSenderStatistics(logic, &s))
        value = figure == 0 ? s.firsReceived : figure == 1 ? s.nacksReceived : RoundTripMs(s.roundTripTime);
    PutWord(block, 0, value);
    return SARVO_CLIENT_REQUEST_OK;
}

// Queries (video, 1), (video, 2), (audio, 1), (audio, 2) of the media
// session's shapers; query i fills words i, 4 + i and 12 + i. Words 8 to 11
// stay as the host passed them.
ZelUint32 AnswerRateShaper(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 64) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelLocalParticipant *local = LocalParticipantOf(logic);
    if (local == nullptr || local->mediaSession.state == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    static const ZelUint32 kQueries[4][2] = {{0, 1}, {0, 2}, {2, 1}, {2, 2}};
    for (ZelUint32 i = 0; i < 4; ++i) {
        // Set to zero for each query, so a figure the call does not fill in is not carried over
        // from the query before. The fourth result is not passed on.
        ZelUint32 first = 0, second = 0, third = 0, ignored = 0;
        ZelRateShaperSetGetStats(&local->mediaSession.state->shaperSet, kQueries[i][0], kQueries[i][1], 1, 2, &first,
                                 &second, &third, &ignored);
        // Query 2, (audio, 1), lands in words 2, 6 and 14, which are byte offsets 8, 24 and 56.
        PutWord(block, 4 * i, first);
        PutWord(block, 4 * (4 + i), second);
        PutWord(block, 4 * (12 + i), third);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

// Private: the video encoder's two layer settings as it last reported them
// with a picture, its base layer's temporal mode (4 reads 3) and its
// spatial-layer count; any other value, and a call sending no camera or
// application video, reads 0.
ZelUint32 AnswerEncoderLayers(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 8) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    ZelUint32 temporal = 0, spatial = 0;
    // Without an encoder both values keep their 0, which the range checks below pass on as 0.
    if (ZelAppCapturerHasVideoEncoder(&app->capturer)) {
        temporal = ZelAppCapturerGetEncoderLimitReason(&app->capturer);
        spatial = ZelAppCapturerGetEncoderLimitValue(&app->capturer);
    }
    PutWord(block, 0, temporal >= 1 && temporal <= 3 ? temporal : 0);
    PutWord(block, 4, spatial >= 1 && spatial <= 3 ? spatial : 0);
    return SARVO_CLIENT_REQUEST_OK;
}

// Private: the number of remote participants of a joined call, else 0.
ZelUint32 AnswerNumParticipantsPrivate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    PutWord(block, 0, static_cast<ZelUint32>(RemoteParticipants(logic).size()));
    return SARVO_CLIENT_REQUEST_OK;
}

// True only if the question was answered and the answer was yes. A failed query thus reads as "no"
// in the processing state.
bool Capable(ZelBool (*ask)(ZelAudioCapturer *, ZelBool *), ZelAudioCapturer *microphone)
{
    ZelBool value = ZEL_FALSE;
    return ask(microphone, &value) && value;
}

// The 16-byte audio processing state; the system's and the engine's stages
// only in a joined call with a microphone capturer and a local participant.
ZelUint32 AnswerAecAgcInformation(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < 16) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    // The state is built in a local block and copied once at the end. Stages skipped below
    // therefore read 0 instead of what the host's block held before.
    unsigned char r[16] = {};
    PutWord(r, 0, AppConfigurationGetAecAgcMethod(&appConfig));
    r[4] = DeviceSelectionManagerEchoCancellationEnabled() ? 1 : 0;
    r[5] = DeviceSelectionManagerAgcEnabled() ? 1 : 0;
    const bool joined = logic->callState.load() == APP_STATE_JOINED;
    r[10] = joined ? 1 : 0;
    ZelApp *app = AppLogicGetApp(logic);
    ZelAudioCapturer *microphone = app != nullptr ? ZelAppCapturerGetAudioCapturer(&app->capturer) : nullptr;
    const bool local =
        AppLogicAppHasParticipant(app) && ZelAppParticipantGetLocalParticipant(&app->participant) != nullptr;
    r[11] = microphone != nullptr && local ? 1 : 0;
    // r[11] is only set when a microphone capturer was found, which needs an app object, so app
    // and microphone can be used below without further checks.
    if (joined && r[11]) {
        r[6] = Capable(ZelAudioCapturerIsVoiceProcessingSupported, microphone) ? 1 : 0;
        r[7] = Capable(ZelAudioCapturerIsAutoGainSupported, microphone) ? 1 : 0;
        // Whether a stage can be changed is asked only if it is supported, so the host never sees
        // "changeable" for something it was told is unsupported.
        if (r[6]) r[8] = Capable(ZelAudioCapturerIsVoiceProcessingChangeable, microphone) ? 1 : 0;
        if (r[7]) r[9] = Capable(ZelAudioCapturerIsAutoGainChangeable, microphone) ? 1 : 0;
        r[12] = Capable(ZelAudioCapturerGetVoiceProcessing, microphone) ? 1 : 0;
        r[13] = Capable(ZelAudioCapturerGetAutoGain, microphone) ? 1 : 0;
        r[14] = ZelAppParticipantIsAesOn(&app->participant) ? 1 : 0;
        // The audio pipeline and its gain control may each be missing; either case reads as off.
        ZelAudioOldAgc *agc = app->capturer.audioPipeline != nullptr ? app->capturer.audioPipeline->agc : nullptr;
        r[15] = agc != nullptr && ZelAudioOldAgcIsEnabled(agc) ? 1 : 0;
    }
    memcpy(block, r, sizeof(r));
    return SARVO_CLIENT_REQUEST_OK;
}

// Up to three speakers of 264 bytes each. The renderer keeps no list of
// recent speakers, so a joined call answers 0 with nothing written.
ZelUint32 AnswerAudioActiveUsers(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size != APP_AUDIO_ACTIVE_USERS_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelApp *app = AppLogicGetApp(logic);
    // Outside a joined call the request counts as unknown, which lets the host tell it from a
    // joined call in which nobody talks.
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED) return SARVO_CLIENT_REQUEST_UNKNOWN;
    // Every received source's entry; the talkers among them fill the slots.
    ZelAppRendererAudioActivity activity[kActivityMax];
    const ZelUint32 n = ZelAppRendererGetAudioActivity(&app->renderer, activity, kActivityMax);
    ZelUint32 slot = 0;
    for (ZelUint32 i = 0; i < n && slot < kActiveSlots; ++i) {
        // Skipped entries take no slot, so the talkers are packed from the front. Times of -1,
        // 2,000,000,000 and 500,000,000 ns fill slot 0 with 2000 ms and slot 1 with 500 ms. Slots
        // left over are not written.
        if (activity[i].time < 0) continue;
        const size_t at = (size_t)slot * kActiveEntrySize;
        PutText(block, at, kActiveNameSize, activity[i].name);
        // The three padding bytes bring the 257-byte name to offset 260, where the time goes; its
        // 4 bytes complete the 264 of an entry.
        memset(static_cast<unsigned char *>(block) + at + kActiveNameSize, 0, 3);
        PutWord(block, at + kActiveTimeOffset, (ZelUint32)(activity[i].time / 1000000));
        ++slot;
    }
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerEndpointStatus(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size != 4) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, AppLogicGetLogCategory(), "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    PutWord(block, 0, AppLogicGetEndpointStatus(logic));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 AnswerRenderedParticipants(AppLogic *logic, void *block, ZelUint32, ZelUint32)
{
    // One code covers each reason for a failed fill: no app object, a null block, no joined call
    // or a list that could not be read.
    return LogicFillParticipantsRecord(logic, block) ? SARVO_CLIENT_REQUEST_OK : SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
}

}  // namespace

// Writes one line of video figures and one of bandwidth figures, then has the rate shaper's
// logged. It returns before logging anything if there is no app object or local participant, which
// also leaves the first-time flag set for the next attempt.
void LogStatisticsInfo(AppLogic *logic)
{
    AppObjectHold hold(logic);
    ZelApp *app = AppLogicGetApp(logic);
    ZelLocalParticipant *local = LocalParticipantOf(logic);
    if (app == nullptr || local == nullptr) return;
    // The figures have a log category of their own; if it is not registered, they go to the
    // logic's category instead of being lost.
    ZelInt32 category = ZelLogCategoryFind("AppStats");
    if (category == ZEL_LOG_CATEGORY_INVALID) category = AppLogicGetLogCategory();
    const bool first = s_firstStatistics.load();
    const char *const headers[2] = {
        "Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT",
        "Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc AuTxAc ApTxAc ToTxAc  ViRxAv AuRxAv ApRxAv ToRxAv  ViRxAc "
        "AuRxAc ApRxAc ToRxAc"};
    // The first time both headers are logged at info level. Later each is repeated at debug level
    // before its line, so a log kept at info level shows the headers once and then only figures.
    if (first)
        for (const char *header : headers) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category, "%s", header);

    ZelAppCapturerEvent encode;
    AppLogicGetCapturerInfo(logic, &encode);
    ZelAppCapturerVideoInfo video = {};
    ZelAppCapturerGetVideoInfo(&app->capturer, &video);
    ZelClientSenderStatistics sender = {};
    bool haveSender = false;
    ZelMutexLock(&app->capturer.stateLock);
    ZelAppCapturerCamera *camera = app->capturer.cameraRecord;
    if (camera != nullptr && camera->hasSource) haveSender = ZelLocalSourceGetSenderStatistics(&camera->source, &sender);
    ZelMutexUnlock(&app->capturer.stateLock);
    const ZelTime rtt = haveSender ? sender.roundTripTime : 0;
    // Only times above 0 and below 1,000,000 ms are shown. Anything else, such as the infinite
    // time of a sender without a report, prints 0, and the limit keeps the value well within an
    // int.
    const int rttMs = rtt > 0 && rtt < 1000000 * ZEL_TIME_NS_PER_MS ? static_cast<int>(rtt / ZEL_TIME_NS_PER_MS) : 0;
    if (!first) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, category, "%s", headers[0]);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category, "Video %4d %4d %4d %3d %3d %3d %5d %5d %5d %5d",
                   (int)logic->cpuUtilisation.load(), (int)encode.encodeWidth, (int)encode.encodeHeight,
                   (int)video.captureFps, (int)video.encoderOutputFps, (int)video.transmitFps, (int)video.intraFrames,
                   haveSender ? (int)sender.firsReceived : 0, haveSender ? (int)sender.nacksReceived : 0, rttMs);

    ZelUint32 b[16];
    // The words come grouped by medium, but the line prints them grouped by figure. Its indexes
    // therefore step by four: 0, 4, 8, 12 for the available send rate, then 2, 6, 10, 14 for the
    // transmit rate.
    FillBandwidth(local, b);
    if (!first) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, category, "%s", headers[1]);
    // Header order: available send, actual transmit, available receive,
    // actual receive, each for video, audio, application and total.
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category,
                   "Bandwidth %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d", (int)b[0], (int)b[4],
                   (int)b[8], (int)b[12], (int)b[2], (int)b[6], (int)b[10], (int)b[14], (int)b[1], (int)b[5],
                   (int)b[9], (int)b[13], (int)b[3], (int)b[7], (int)b[11], (int)b[15]);
    AppLogicLogRateShaper(logic, category, first ? ZEL_TRUE : ZEL_FALSE);
    // Cleared last, because the rate shaper's log above is still told whether this is the first
    // time.
    s_firstStatistics.store(false);
}

void AppLogicSampleReceiveTable(AppLogic *logic)
{
    // Outside a joined call the list is empty, and the table is then updated with no samples at
    // all.
    const std::vector<Participant> list = RemoteParticipants(logic, true);
    std::vector<AppReceiveSample> samples;
    // The samples point into the URIs of the list and do not own them. The loop must take the
    // participants by reference, since pointers into a copy would dangle after each round, and the
    // list must live until the update below returns.
    for (const Participant &p : list) samples.push_back({p.uri.c_str(), p.videoBytes, p.audioBytes});
    AppLogicUpdateReceiveTable(samples.data(), static_cast<ZelUint32>(samples.size()));
}

void AppLogicSetParticipantsReadHookForTest(AppLogicParticipantsReadHook hook, void *context)
{
    // The context is stored before the hook, so a reader that finds a newly set hook also finds
    // the context that goes with it.
    s_readHookContext.store(context);
    s_readHook.store(hook);
}

ZelUint32 AppLogicCountRemoteParticipants(AppLogic *logic)
{
    return static_cast<ZelUint32>(RemoteParticipants(logic).size());
}

// Fills the same layout as AnswerParticipants, but from the participants the renderer has
// selected. The record must have room for 7710 bytes, up to the byte after the docked flag. All
// checks that can fail come before the first write, so a false result leaves the record untouched.
ZelBool LogicFillParticipantsRecord(AppLogic *logic, void *record)
{
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr || record == nullptr || logic->callState.load() != APP_STATE_JOINED) return ZEL_FALSE;
    // The shown participants, held by the list's references while read.
    ZelRemoteParticipantList shown;
    if (ZelRemoteParticipantListConstruct(&shown, logic->allocator) == nullptr) return ZEL_FALSE;
    if (!ZelAppRendererGetSelectedParticipants(&app->renderer, &shown)) {
        // The list was constructed above, so from here on each way out has to destruct it, this
        // failure included.
        ZelRemoteParticipantListDestruct(&shown);
        return ZEL_FALSE;
    }
    const ZelUint32 count = ZelRemoteParticipantListGetSize(&shown);
    for (ZelUint32 i = 0; i < count && i < kRecordMax; ++i) {
        const ZelRemoteParticipant *p = ZelRemoteParticipantListAt(&shown, i);
        std::string uri;
        char text[kUriSize + 1] = {};
        // The same rule as in RemoteParticipants: a URI that does not fit is left empty, and the
        // participant keeps its place in the record.
        if (const ZelUri *owner = ZelRemoteParticipantGetUri(p))
            if (ZelUriToCStr(owner, text, sizeof(text)) < sizeof(text)) uri = text;
        const char *own = ZelRemoteParticipantGetName(p);
        PutText(record, kRecordNames + kRecordNameSize * i, kRecordNameSize, own != nullptr ? own : "");
        PutText(record, kRecordUris + kUriSize * i, kUriSize, uri);
    }
    ZelRemoteParticipantListDestruct(&shown);
    PutWord(record, kRecordCount, count);
    auto *bytes = static_cast<unsigned char *>(record);
    bytes[kRecordDocked] = ZelAppRendererIsShareDocked(&app->renderer) ? 1 : 0;
    bytes[kRecordDocked + 1] = 0;
    return ZEL_TRUE;
}

void AppLogicOnSelectedParticipantsChanged(ZelAppRenderer *, ZelUint32, void *userData)
{
    auto *logic = static_cast<AppLogic *>(userData);
    if (logic == nullptr) return;
    // The record starts as all zeros because the fill writes only the entries in use; the whole
    // block is sent, so unused entries reach the host empty. If the fill fails, no event is sent.
    std::vector<unsigned char> record(SARVO_CLIENT_PARTICIPANTS_RECORD_SIZE, 0);
    if (LogicFillParticipantsRecord(logic, record.data()))
        AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_SELECTED_PARTICIPANTS_CHANGED, record.data(),
                             SARVO_CLIENT_PARTICIPANTS_RECORD_SIZE);
}

void AppLogicStatsRegister(void)
{
    AppLogicParticipantDetailsRegister();
    // Answers that work on the app object themselves are registered through AppObjectHeldAnswer.
    // The plain ones get their data through RemoteParticipants, which takes its own hold, or
    // through other AppLogic functions. A new answer that calls AppLogicGetApp belongs in the
    // first group.
    AppLogicSetRequestOperation(101509, AppObjectHeldAnswer<AnswerRenderedParticipants>);
    // The next two numbers share one answer, so a change to its block layout affects both
    // requests.
    AppLogicSetRequestOperation(101604, AppObjectHeldAnswer<AnswerFrameRates>);
    AppLogicSetRequestOperation(300206, AppObjectHeldAnswer<AnswerFrameRates>);
    AppLogicSetRequestOperation(300207, AppObjectHeldAnswer<AnswerIntraFrames>);
    AppLogicSetRequestOperation(300208, AppObjectHeldAnswer<AnswerSenderFigure<0>>);
    AppLogicSetRequestOperation(300209, AppObjectHeldAnswer<AnswerSenderFigure<1>>);
    AppLogicSetRequestOperation(300210, AppObjectHeldAnswer<AnswerSenderFigure<2>>);
    AppLogicSetRequestOperation(300211, AppObjectHeldAnswer<AnswerRateShaper>);
    AppLogicSetRequestOperation(300703, AnswerNumParticipantsPrivate);
    AppLogicSetRequestOperation(302510, AppObjectHeldAnswer<AnswerAecAgcInformation>);
    AppLogicSetRequestOperation(101615, AppObjectHeldAnswer<AnswerAudioActiveUsers>);
    AppLogicSetRequestOperation(101800, AnswerEndpointStatus);
    AppLogicSetRequestOperation(101503, AppObjectHeldAnswer<AnswerParticipants>);
    AppLogicSetRequestOperation(101609, AnswerNumParticipants);
    AppLogicSetRequestOperation(101610, AnswerNameAt);
    AppLogicSetRequestOperation(101612, AnswerNameList);
    AppLogicSetRequestOperation(300704, AnswerTextAt<true>);
    AppLogicSetRequestOperation(300705, AnswerTextAt<false>);
    // The template argument picks the size: true gives the encode size, here and for 300204, and
    // false the capture size for 300202.
    AppLogicSetRequestOperation(101603, AnswerVideoRect<true>);
    AppLogicSetRequestOperation(300201, AppObjectHeldAnswer<AnswerBandwidthInfo>);
    AppLogicSetRequestOperation(300202, AnswerVideoRect<false>);
    AppLogicSetRequestOperation(300204, AnswerVideoRect<true>);
    AppLogicSetRequestOperation(300712, AnswerReceiveRateAt<true>);
    AppLogicSetRequestOperation(300713, AnswerReceiveRateAt<false>);
    AppLogicSetRequestOperation(300716, AppObjectHeldAnswer<AnswerAudioStats>);
    AppLogicSetRequestOperation(300715, AppObjectHeldAnswer<AnswerEncoderLayers>);
}
