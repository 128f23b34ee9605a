// The host's in-call questions. Each answer checks the block's size first
// and writes nothing into a block of the wrong size; texts are cut to their
// fields and always end inside them.
#include "AppLogicQueries.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicJoin.h"
#include "AppLogicPortalAccount.h"
#include "SarvoClientSoapRecords.h"
#include "ZelClientMediaSessionState.h"
#include "ZelLog.h"
#include "ZelRemoteParticipant.h"
#include "ZelUri.h"
#include "capturer/ZelAppCapturerAudio.h"

// Answers the host's requests about a call by copying figures out of the engine into a block the
// host owns. AppLogicQueriesRegister binds request codes to small adapters; each adapter drops the
// table's fourth argument and calls the OnGui function that does the work. Those functions reach
// the application object, its local participant or its media session, then write single fields or
// copy in a finished record. The layout rectangle travels the other way, from the host's block
// into the logic. Participant and session pointers lead into the application object, so the
// answers that follow them are registered in a wrapper that keeps it held.
#define QUERY_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// Writes through memcpy because the host's block may have any alignment; a cast to a word pointer
// would need an aligned address. The caller has to have checked that offset + 4 lies inside the
// block.
void PutWord(void *block, size_t offset, ZelUint32 value)
{
    memcpy(static_cast<unsigned char *>(block) + offset, &value, sizeof(value));
}

// The reading counterpart of PutWord, with the same freedom of alignment and the same duty on the
// caller to check the size first.
ZelUint32 GetWord(const void *block, size_t offset)
{
    ZelUint32 value = 0;
    memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(value));
    return value;
}

// Copies text into a field of size bytes, cut to size - 1 characters.
void PutText(void *block, size_t offset, size_t size, const char *text)
{
    char *field = static_cast<char *>(block) + offset;
    // A null text counts as empty. The size must be at least 1, because size - 1 is unsigned and
    // would wrap at 0. With a size of 64, a text of 100 characters is cut to 63 and the terminator
    // takes the last byte.
    const size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
    if (length != 0) memcpy(field, text, length);
    // Bytes behind the terminator keep their old content, so callers clear the block or record
    // beforehand if the host is to see zeros there.
    field[length] = '\0';
}

// The participant is a member of the application object, so its address alone does not tell
// whether one exists; the check has to come first. Callers must handle a null result, which means
// there is no participant to ask.
ZelLocalParticipant *LocalParticipantOf(ZelApp *app)
{
    if (!AppLogicAppHasParticipant(app)) return nullptr;
    return ZelAppParticipantGetLocalParticipant(&app->participant);
}

// The result points inside the local participant and is valid no longer than that participant is.
ZelClientMediaSession *MediaSessionOf(ZelApp *app)
{
    ZelLocalParticipant *lp = LocalParticipantOf(app);
    return lp != nullptr ? &lp->mediaSession : nullptr;
}

// Takes the type out under the source's own lock and releases it before returning, so callers hold
// no lock when they go on to ask for statistics. Both local and remote sources go through here;
// the answers below treat type 0 as video and type 1 as audio.
ZelUint32 SourceType(ZelMutex *lock, const ZelSource *description)
{
    ZelMutexLock(lock);
    const ZelUint32 type = description->type;
    ZelMutexUnlock(lock);
    return type;
}

// Kilobits per second of a figure in bits per second (an unknown -1 reads
// 4,294,967).
ZelUint32 Kbps(ZelUint32 bitsPerSecond) { return bitsPerSecond / 1000u; }

// The command table's adapters.
ZelUint32 RequestVolume(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetVolumeAudioIn(logic, block, size);
}
ZelUint32 RequestMediaInfo(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetMediaInfo(logic, block, size);
}
ZelUint32 RequestParticipantInfo(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetParticipantInfo(logic, block, size);
}
ZelUint32 RequestAudioEnergy(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetAudioEnergyInfo(logic, block, size);
}
ZelUint32 RequestSnapResize(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSnapResize(logic, block, size);
}
ZelUint32 RequestLayoutRect(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiSetLayoutRect(logic, block, size);
}
// The private function returns nothing, so this request answers OK even when the block was too
// short and the rectangle stayed as it was.
ZelUint32 RequestLayoutRectPrivate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    OnGuiSetLayoutRectPrivate(logic, block, size);
    return SARVO_CLIENT_REQUEST_OK;
}
ZelUint32 RequestCurrentUser(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetCurrentUser(logic, block, size);
}
ZelUint32 RequestDisplayInfo(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetCurrentSessionDisplayInfo(logic, block, size);
}
ZelUint32 RequestRouter(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetCurrentSessionRouter(logic, block, size);
}
ZelUint32 RequestBandwidth(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetBandwidthInfo(logic, block, size);
}
ZelUint32 RequestEncodeResolution(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetVideoEncodeResolution(logic, block, size);
}
ZelUint32 RequestRateShaper(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    return OnGuiGetRateShaperInfo(logic, block, size);
}

}  // namespace

// Starts from the configured stream gain and replaces it with the microphone's own volume only if
// the configuration lets the master volume be changed, the application object exists and the
// microphone is live. In every other case the host gets the configured gain.
ZelUint32 OnGuiGetVolumeAudioIn(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_VOLUME_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelUint32 volume = AppConfigurationGetMicrophoneStreamVolumeGain(&appConfig);
    ZelApp *app = AppLogicGetApp(logic);
    if (!AppConfigurationGetDoNotChangeMicMasterVolume(&appConfig) && app != nullptr) {
        ZelAudioCapturer *microphone = ZelAppCapturerGetAudioCapturer(&app->capturer);
        // A live microphone: one that sends in a call or runs its test.
        if (microphone != nullptr && (AppLogicAppHasParticipant(app) || AppLogicMicrophoneTestRunning()))
            volume = ZelAudioCapturerGetVolume(microphone) * 655u;
    }
    PutWord(block, 0, volume);
    return SARVO_CLIENT_REQUEST_OK;
}

// Combines a result code with a record. The two missing-camera conditions are separate bits that
// add up: no video info gives 8, no camera source gives 16, and both together give 24 with a
// record of zeros. The host can therefore still read the half that was available.
ZelUint32 OnGuiGetMediaInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_MEDIA_INFO_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    // Cleared before the application object is looked up, so a not-available answer also leaves
    // zeros in the block.
    memset(block, 0, size);
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    ZelUint32 result = SARVO_CLIENT_REQUEST_OK;
    SarvoClientRequestMediaInfo answer = {};
    ZelAppCapturerVideoInfo info = {};
    if (ZelAppCapturerGetVideoInfo(&app->capturer, &info))
        answer.intraFrames = info.intraFrames;
    else
        result += APP_MEDIA_INFO_NO_CAMERA_SEND;
    bool cameraSource = false;
    ZelLocalParticipant *lp = LocalParticipantOf(app);
    if (lp != nullptr) {
        // The vector is built with the logic's allocator and must be destructed after the loop;
        // the loop body only uses continue, so no path skips that.
        ZelVector_ZelLocalSource sources;
        ZelVector_ZelLocalSourceConstructDefault(&sources, logic->allocator);
        ZelLocalParticipantGetLocalSources(lp, &sources);
        for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&sources); ++i) {
            ZelLocalSource *source = ZelVector_ZelLocalSourceAt(&sources, i);
            if (SourceType(&source->impl->lock, &source->impl->description) != 0) continue;
            // Set before the statistics are read: a camera source that has no figures yet still
            // counts as present and does not raise the no-source bit.
            cameraSource = true;
            ZelClientSenderStatistics statistics;
            memset(&statistics, 0, sizeof(statistics));
            // On failure the figures of an earlier camera source, if there was one, stay in the
            // answer. With several camera sources the last one that delivers statistics decides.
            if (!ZelLocalSourceGetSenderStatistics(source, &statistics)) continue;
            answer.firCount = statistics.firsReceived;
            answer.nackCount = statistics.nacksReceived;
            // Before the first receiver report the round trip is unknown
            // (infinite): 0.
            const ZelTime milliseconds = statistics.roundTripTime / 1000000;
            // The division turns 45,000,000 into 45. A value that does not fit into 32 bits, or a
            // negative one, is answered as 0 instead of being cut to its low word.
            answer.roundTripMs =
                milliseconds > 0xFFFFFFFFll || milliseconds < 0 ? 0u : static_cast<ZelUint32>(milliseconds);
        }
        ZelVector_ZelLocalSourceDestruct(&sources);
    }
    memcpy(block, &answer, sizeof(answer));
    if (!cameraSource) result += APP_MEDIA_INFO_NO_CAMERA_SOURCE;
    return result;
}

// Describes the remote participants in parallel arrays, where index i means the same participant
// in each of them. A larger block is accepted, but only its first APP_PARTICIPANT_INFO_SIZE bytes
// are written.
ZelUint32 OnGuiGetParticipantInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size < APP_PARTICIPANT_INFO_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelApp *app = AppLogicGetApp(logic);
    // The allocator is checked as well because the participant and source vectors are built with
    // it. This return comes before the clearing, so the block keeps its content.
    if (logic->allocator == nullptr || app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    memset(block, 0, APP_PARTICIPANT_INFO_SIZE);
    ZelLocalParticipant *lp = LocalParticipantOf(app);
    // Having no participant is not an error here: the host gets a zeroed record with a count of 0.
    if (lp == nullptr) return SARVO_CLIENT_REQUEST_OK;
    ZelVector_ZelRemoteParticipant participants;
    ZelVector_ZelRemoteParticipantConstructDefault(&participants, logic->allocator);
    ZelLocalParticipantGetRemoteParticipants(lp, &participants);
    // The cap protects the fixed arrays that the loop indexes. With 30 remote participants the
    // first 24 are described and the count says 24, not 30.
    const ZelUint32 count = std::min<ZelUint32>(ZelVector_ZelRemoteParticipantSize(&participants),
                                                APP_PARTICIPANT_INFO_MAX);
    // Built aside and copied whole: the host's block need not be aligned.
    SarvoClientRequestParticipantInfo answer;
    memset(&answer, 0, sizeof(answer));
    for (ZelUint32 i = 0; i < count; ++i) {
        const ZelRemoteParticipant *participant = ZelVector_ZelRemoteParticipantAt(&participants, i);
        // Starts out empty for each participant, so nothing from the previous one can show up if
        // no text is written.
        char uri[APP_PARTICIPANT_INFO_URI_SIZE] = {};
        ZelUriToCStr(ZelRemoteParticipantGetUri(participant), uri, sizeof(uri));
        PutText(answer.uris[i], 0, sizeof(answer.uris[i]), uri);
        PutText(answer.names[i], 0, sizeof(answer.names[i]), ZelRemoteParticipantGetName(participant));
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstructDefault(&sources, logic->allocator);
        // A second vector for each participant, constructed and destructed within the same round
        // of the loop.
        ZelRemoteParticipantGetRemoteSources(participant->impl, &sources);
        // A participant with several sources of a kind: the last one wins.
        for (ZelUint32 s = 0; s < ZelVector_ZelRemoteSourceSize(&sources); ++s) {
            const ZelRemoteSource *source = ZelVector_ZelRemoteSourceAt(&sources, s);
            const ZelUint32 type = SourceType(&source->impl->lock, &source->impl->description);
            ZelClientReceiverStatistics statistics;
            memset(&statistics, 0, sizeof(statistics));
            // The statistics are fetched only for the two types that are reported. If the call
            // fails, the participant's entries keep what they had, zeros or the figures of an
            // earlier source of that kind.
            if (type == 0 && ZelRemoteSourceGetReceiverStatistics(source, &statistics)) {
                answer.videoReceivedFps[i] = statistics.frameRate;
                answer.videoDecodedFps[i] = statistics.frameRates[0];
                answer.videoDisplayedFps[i] = statistics.frameRates[2];
                answer.videoBytes[i] = statistics.bytesReceived;
                answer.videoZero[i] = 0;
                // The frame size comes from the renderer, not from the receiver statistics, and is
                // written straight into the answer.
                ZelAppRendererGetSourceFrameSize(&app->renderer, source, &answer.videoWidth[i], &answer.videoHeight[i]);
            } else if (type == 1 && ZelRemoteSourceGetReceiverStatistics(source, &statistics)) {
                answer.audioBytes[i] = statistics.bytesReceived;
                answer.audioZero[i] = 0;
            }
        }
        ZelVector_ZelRemoteSourceDestruct(&sources);
    }
    ZelVector_ZelRemoteParticipantDestruct(&participants);
    answer.count = count;
    memcpy(block, &answer, sizeof(answer));
    return SARVO_CLIENT_REQUEST_OK;
}

// A null or short block is answered with OK and left alone, unlike the other answers, which report
// a wrong size.
ZelUint32 OnGuiGetAudioEnergyInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (block == nullptr || size < APP_QUERY_AUDIO_ENERGY_SIZE) return SARVO_CLIENT_REQUEST_OK;
    ZelApp *app = AppLogicGetApp(logic);
    ZelInt32 speaker = -100, microphone = -100;
    if (app != nullptr) {
        // Read once, so that the speaker and the microphone are judged by the same call state.
        const bool joined = logic->callState.load() == APP_STATE_JOINED;
        speaker = logic->muteAudioOut.load() || !joined ? 0 : ZelAppRendererGetSpeakerLevel(&app->renderer);
        // Either mute silences the microphone figure, even during a microphone test. Outside a
        // joined call the level is measured only while that test runs: an unmuted test before
        // joining gives 0 for the speaker and a live figure for the microphone.
        const bool microphoneOff = logic->muteAudioIn.load() || logic->mutedServerAudioIn.load() ||
                                   (!joined && !AppLogicMicrophoneTestRunning());
        microphone = microphoneOff ? 0 : ZelAppCapturerGetAudioEnergy(&app->capturer);
    }
    const SarvoClientRequestAudioEnergyInfo answer = {speaker, microphone};
    memcpy(block, &answer, sizeof(answer));
    return SARVO_CLIENT_REQUEST_OK;
}

// Differs from the private variant only in demanding the exact size and in returning a result; the
// conversion itself is shared.
ZelUint32 OnGuiSetLayoutRect(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (size != APP_QUERY_LAYOUT_RECT_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    OnGuiSetLayoutRectPrivate(logic, block, size);
    return SARVO_CLIENT_REQUEST_OK;
}

void OnGuiSetLayoutRectPrivate(AppLogic *logic, const void *block, ZelUint32 size)
{
    if (logic == nullptr || block == nullptr || size < APP_QUERY_LAYOUT_RECT_SIZE) return;
    // x, y, width, height: the sums wrap as the host's 32-bit words do.
    const ZelUint32 x = GetWord(block, 0), y = GetWord(block, 4), width = GetWord(block, 8), height = GetWord(block, 12);
    // The host sends a position and an extent, while the logic takes two corners: 10, 20, 640, 480
    // becomes 10, 20, 650, 500. Adding as unsigned words also works for a negative position: x =
    // -10 with a width of 640 gives a right edge of 630.
    const ZelInt32 rect[4] = {static_cast<ZelInt32>(x), static_cast<ZelInt32>(y), static_cast<ZelInt32>(x + width),
                              static_cast<ZelInt32>(y + height)};
    AppLogicSetVideoRect(logic, rect);
}

ZelUint32 OnGuiSnapResize(AppLogic *logic, const void *, ZelUint32)
{
    return AppLogicGetApp(logic) == nullptr ? SARVO_CLIENT_REQUEST_NOT_AVAILABLE : SARVO_CLIENT_REQUEST_OK;
}

// Fills a packed record by byte offsets. Each field starts where the one before it ends, for
// instance 256 + 129 = 385 and 385 + 64 = 449, and the last one ends at 853 + 17 = 870, the block
// size. Changing one field's length moves all those behind it.
ZelUint32 OnGuiGetCurrentUser(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_CURRENT_USER_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    // Needed because the account fields are filled only under a condition; without it the host
    // would read its own old bytes there.
    memset(block, 0, size);
    char text[190] = {};
    AppLogicGetCurrentUserId(logic, text, sizeof(text));
    PutText(block, 0, 128, text);
    // The buffer is reused, so it is emptied first; otherwise the first id could be taken for the
    // second if nothing is written.
    memset(text, 0, sizeof(text));
    AppLogicGetSignedInUserId(logic, text, sizeof(text));
    PutText(block, 128, 128, text);
    unsigned char *copy = static_cast<unsigned char *>(
        ZelAllocatorAllocate(logic->allocator, SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE));
    // The two ids are already in place, so a failed allocation only costs the account fields,
    // which stay zero.
    if (copy == nullptr) return SARVO_CLIENT_REQUEST_OK;
    // The account record is used only if the copy succeeded and its first byte is 1. The entity
    // begins at byte 4 and is copied into a local structure, which gives its members proper
    // alignment.
    if (GetSelfAccountData(copy, logic, SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE) == SARVO_CLIENT_REQUEST_OK && copy[0] == 1) {
        SarvoClientPortalEntity self;
        memcpy(&self, copy + 4, sizeof(self));
        PutText(block, 256, 129, self.entityID);
        PutText(block, 385, 64, self.extension);
        PutText(block, 449, 128, self.emailAddress);
        PutText(block, 577, 257, self.roomURL);
        static_cast<unsigned char *>(block)[834] = self.hasPIN;
        PutText(block, 835, 17, self.roomPIN);
        static_cast<unsigned char *>(block)[852] = self.hasModeratorPIN;
        PutText(block, 853, 17, self.moderatorPIN);
    }
    // Reached whether or not the account was usable, and with the same size that was allocated.
    ZelAllocatorDeallocate(logic->allocator, copy, SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE);
    return SARVO_CLIENT_REQUEST_OK;
}

// The text takes 382 bytes from offset 4 and so ends at 386; the last two bytes of the 388 stay
// zero.
ZelUint32 OnGuiGetCurrentSessionDisplayInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_DISPLAY_INFO_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    memset(block, 0, size);
    AppLogicCall *call = AppLogicGetCall(logic);
    // Loaded once, so that the kind given to the host and the one that selects the text agree even
    // if the call changes meanwhile.
    const ZelUint32 kind = call->callKind.load();
    // Written before the joined check, so the host learns the kind even when the result is not
    // available.
    PutWord(block, 0, kind);
    if (logic->callState.load() != APP_STATE_JOINED) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    switch (kind) {
    case APP_CALL_CONFERENCE:
        PutText(block, 4, APP_QUERY_DISPLAY_TEXT_SIZE, AppLogicGetJoinState(logic)->conferenceName);
        break;
    case APP_CALL_OUTGOING:
        PutText(block, 4, APP_QUERY_DISPLAY_TEXT_SIZE, call->calleeName);
        break;
    case APP_CALL_INCOMING:
        // The inviter's name is copied with commandLock held, so it cannot change under another
        // holder of that lock halfway through the copy.
        ZelMutexLock(&logic->commandLock);
        PutText(block, 4, APP_QUERY_DISPLAY_TEXT_SIZE, logic->invitingUser);
        ZelMutexUnlock(&logic->commandLock);
        break;
    // Any other kind leaves the text empty and still answers OK.
    default:
        break;
    }
    return SARVO_CLIENT_REQUEST_OK;
}

// Answers with the host part of the join state's server URL. Outside a joined call, or if the URL
// cannot be parsed, the block is all zeros and the result is not available.
ZelUint32 OnGuiGetCurrentSessionRouter(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_ROUTER_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    memset(block, 0, size);
    if (logic->callState.load() != APP_STATE_JOINED) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // Takes its size from the source field itself, so the copy follows if that field's length
    // changes.
    char address[sizeof(AppLogicGetJoinState(logic)->serverUrl)];
    snprintf(address, sizeof(address), "%s", AppLogicGetJoinState(logic)->serverUrl);
    ZelUri uri;
    if (ZelUriConstructCStr(&uri, address, logic->allocator) == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // The host string belongs to the parsed URI, so it has to be copied out before the URI is
    // destructed. The failed construction above returns without a destruct.
    PutText(block, 0, size, ZelStringCStr(&uri.host));
    ZelUriDestruct(&uri);
    return SARVO_CLIENT_REQUEST_OK;
}

// The block is four rows of four words: available send bandwidth, shaper rate, available receive
// bandwidth and actual send bit rate. Without a session it returns before the first write, so the
// block stays as it was.
ZelUint32 OnGuiGetBandwidthInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_BANDWIDTH_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelClientMediaSession *session = MediaSessionOf(AppLogicGetApp(logic));
    if (session == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // The column is the index into this table, not the type itself: type 5 sits in column 3, at
    // offsets 12, 28, 44 and 60.
    static const ZelUint32 kTypes[4] = {0, 1, 2, 5};
    // The two available bandwidths belong to the session as a whole, so they are read once and
    // repeated in all four columns of their rows.
    const ZelUint32 send = Kbps(ZelClientMediaSessionGetAvailableSendBandwidth(session));
    const ZelUint32 receive = Kbps(ZelClientMediaSessionGetAvailableReceiveBandwidth(session));
    for (ZelUint32 i = 0; i < 4; ++i) {
        PutWord(block, 4 * i, send);
        PutWord(block, 4 * (4 + i), Kbps(ZelClientMediaSessionGetShaperRate(session, kTypes[i])));
        PutWord(block, 4 * (8 + i), receive);
        PutWord(block, 4 * (12 + i), Kbps(ZelClientMediaSessionGetSendBitRate(session, kTypes[i])));
    }
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 OnGuiGetVideoEncodeResolution(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_ENCODE_RESOLUTION_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelApp *app = AppLogicGetApp(logic);
    if (app == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    ZelAppCapturerEvent encode;
    memset(&encode, 0, sizeof(encode));
    // Clearing again on failure drops anything the call may have written before it gave up, so the
    // host sees 0 by 0 and an OK result.
    if (!ZelAppCapturerGetEncodeInfo(&app->capturer, &encode)) memset(&encode, 0, sizeof(encode));
    // The first two words are always 0; the width and height follow at offsets 8 and 12.
    PutWord(block, 0, 0);
    PutWord(block, 4, 0);
    PutWord(block, 8, encode.encodeWidth);
    PutWord(block, 12, encode.encodeHeight);
    return SARVO_CLIENT_REQUEST_OK;
}

// Each group takes 16 bytes: group 2, for example, writes offsets 32, 36 and 44 and leaves 40
// alone. For that reason the block must not be cleared as a whole here.
ZelUint32 OnGuiGetRateShaperInfo(AppLogic *logic, void *block, ZelUint32 size)
{
    if (size != APP_QUERY_RATE_SHAPER_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    ZelClientMediaSession *session = MediaSessionOf(AppLogicGetApp(logic));
    // The shaper set hangs off the session's state, so a session without a state is treated like
    // no session.
    if (session == nullptr || session->state == nullptr) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    // Shaper and queue of each group; the transmitted-rate trackers (1) and
    // their statistic 2. Word 2 of each group is the host's.
    static const ZelUint32 kGroups[4][2] = {{0, 1}, {0, 2}, {2, 1}, {2, 2}};
    for (ZelUint32 g = 0; g < 4; ++g) {
        // Declared inside the loop so that each group starts from zeros and cannot repeat the
        // figures of the group before it.
        ZelUint32 rate = 0, second = 0, setting = 0, ignored = 0;
        ZelRateShaperSetGetStats(&session->state->shaperSet, kGroups[g][0], kGroups[g][1], 1, 2, &rate, &second,
                                 &setting, &ignored);
        PutWord(block, 16 * g, rate);
        PutWord(block, 16 * g + 4, second);
        PutWord(block, 16 * g + 12, setting);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

// The held wrapper takes the adapter as a template argument, which is why the adapters share one
// signature. A new answer that reads through the application object belongs in that wrapper too;
// snap resize goes in directly because it only compares the pointer with null.
void AppLogicQueriesRegister(void)
{
    // The answers that read the object or its participant run with it held.
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &AppObjectHeldAnswer<RequestVolume>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_MEDIA_INFO, &AppObjectHeldAnswer<RequestMediaInfo>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, &AppObjectHeldAnswer<RequestParticipantInfo>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_AUDIO_ENERGY_INFO, &AppObjectHeldAnswer<RequestAudioEnergy>);
    // The private code shares the public adapter, so both give the same answer.
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, &AppObjectHeldAnswer<RequestAudioEnergy>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SNAP_RESIZE, &RequestSnapResize);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT, &RequestLayoutRect);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, &RequestLayoutRectPrivate);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_CURRENT_USER, &RequestCurrentUser);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &RequestDisplayInfo);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_CURRENT_SESSION_SARVO_ROUTER, &RequestRouter);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_BANDWIDTH_INFO, &AppObjectHeldAnswer<RequestBandwidth>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, &AppObjectHeldAnswer<RequestEncodeResolution>);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_RATE_SHAPER_INFO, &AppObjectHeldAnswer<RequestRateShaper>);
}
