// Per-participant receive records and participant details of a joined call.
#include "AppLogicParticipantDetails.h"

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "AppFecc.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicStats.h"
#include "ZelClientStatistics.h"
#include "ZelLocalParticipant.h"
#include "ZelRemoteParticipant.h"
#include "ZelUri.h"

namespace {

// Answers the host's requests about the remote participants of a joined call: statistics, single
// receiver figures, picture size and details. Each answer asks Participants for a fresh list of
// Figures, picks entries by position and writes them into the host's block at fixed offsets.
// Positions are thus not identities: an index may name someone else once the list has changed. The
// total video resolution works differently, as AppLogicUpdateTotalVideoResolution computes and
// stores it and readers get the last stored value. AppLogicParticipantDetailsRegister ties the
// request numbers to these functions.
constexpr ZelUint32 kUriSize = 257, kNameSize = 128;
// One 1280 x 720 picture.
constexpr double kResolutionUnit = 921600.0;

// Atomic because it is written by the update and read by requests without a lock.
std::atomic<float> s_totalVideoResolution{0.0f};

// A copy of what was read for one participant, free of pointers into the participant list, so it
// can outlive that list. Without camera statistics, video stays false and width and height stay 0.
struct Figures
{
    std::string uri;
    std::string name;
    bool video = false;  // camera-video receiver statistics were read
    ZelClientReceiverStatistics videoStatistics = {};
    ZelUint32 width = 0, height = 0;
};

// Reads the type under the source's own lock and returns a copy, so the caller holds no lock while
// comparing it.
ZelUint32 SourceKind(const ZelRemoteSource *source)
{
    ZelMutexLock(&source->impl->lock);
    const ZelUint32 type = source->impl->description.type;
    ZelMutexUnlock(&source->impl->lock);
    return type;
}

// The figures of one participant's last camera-video source.
void ReadVideo(const ZelRemoteParticipant *participant, Figures *figures, ZelAllocator *allocator)
{
    ZelVector_ZelRemoteSource sources;
    // On this failure, and on every other one here, figures keeps its defaults, which callers read
    // as no video.
    if (ZelVector_ZelRemoteSourceConstructDefault(&sources, allocator) == nullptr) return;
    if (ZelRemoteParticipantGetRemoteSources(participant->impl, &sources)) {
        const ZelRemoteSource *camera = nullptr;
        for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&sources); ++i) {
            const ZelRemoteSource *source = ZelVector_ZelRemoteSourceAt(&sources, i);
            // Type 0 is taken as the camera. There is no break, so with several such sources the
            // last one wins.
            if (SourceKind(source) == 0) camera = source;
        }
        ZelClientReceiverStatistics statistics;
        memset(&statistics, 0, sizeof(statistics));
        // camera points into sources, so the statistics must be read before the vector is
        // destructed below.
        if (camera != nullptr && ZelRemoteSourceGetReceiverStatistics(camera, &statistics)) {
            figures->video = true;
            figures->videoStatistics = statistics;
            figures->width = statistics.width;
            figures->height = statistics.height;
        }
    }
    ZelVector_ZelRemoteSourceDestruct(&sources);
}

// The remote participants of a joined call in the local participant's
// order, from start on, at most limit of them; withFigures also reads each
// one's camera video. total gets the number of remote participants.
std::vector<Figures> Participants(AppLogic *logic, ZelUint32 start, ZelUint32 limit, bool withFigures,
                                  ZelUint32 *total = nullptr)
{
    std::vector<Figures> list;
    if (total != nullptr) *total = 0;
    ZelApp *app = AppLogicGetApp(logic);
    // Outside the joined state the list is empty, which single-participant requests turn into not
    // available, zero figures or a zero size.
    if (app == nullptr || logic->callState.load() != APP_STATE_JOINED) return list;
    ZelRemoteParticipantList participants;
    if (ZelRemoteParticipantListConstruct(&participants, logic->allocator) == nullptr) return list;
    if (ZelAppRendererGetRemoteParticipants(&app->renderer, &participants)) {
        const ZelUint32 count = ZelRemoteParticipantListGetSize(&participants);
        if (total != nullptr) *total = count;
        // A start past the end gives an empty list. With 10 participants, start 8 and limit 4 give
        // positions 8 and 9.
        for (ZelUint32 i = start; i < count && list.size() < limit; ++i) {
            const ZelRemoteParticipant *p = ZelRemoteParticipantListAt(&participants, i);
            Figures entry;
            char uri[kUriSize + 1] = {};
            if (const ZelUri *owner = ZelRemoteParticipantGetUri(p)) {
                // A result of 258 or more means the text did not fit, and the URI is then left
                // empty rather than cut.
                if (ZelUriToCStr(owner, uri, sizeof(uri)) < sizeof(uri)) entry.uri = uri;
            }
            const char *name = ZelRemoteParticipantGetName(p);
            entry.name = name != nullptr ? name : "";
            // Reading the video means walking the participant's sources and taking their locks, so
            // callers that need only URI and name leave it out.
            if (withFigures) ReadVideo(p, &entry, logic->allocator);
            list.push_back(entry);
        }
    }
    ZelRemoteParticipantListDestruct(&participants);
    return list;
}

// Fetches a list of at most one entry. On false, out is not touched, so callers must check the
// result before using it.
bool ParticipantAt(AppLogic *logic, ZelUint32 index, bool withFigures, Figures *out)
{
    std::vector<Figures> one = Participants(logic, index, 1, withFigures);
    if (one.empty()) return false;
    *out = one[0];
    return true;
}

// Fills the whole field: the text cut to field - 1 bytes, then zeros. In a field of 128, a text of
// 200 bytes keeps 127 and one zero, while one of 3 bytes is followed by 125 zeros. field must be
// at least 1, as the subtraction is unsigned.
void PutText(unsigned char *to, size_t field, const std::string &text)
{
    const size_t n = text.size() < field - 1 ? text.size() : field - 1;
    memcpy(to, text.data(), n);
    memset(to + n, 0, field - n);
}

// memcpy rather than a cast, because the offsets into the host's block need not be aligned for a
// 32-bit access.
void PutWord(unsigned char *to, ZelUint32 value) { memcpy(to, &value, sizeof(value)); }

ZelUint32 GetWord(const unsigned char *from)
{
    ZelUint32 value = 0;
    memcpy(&value, from, sizeof(value));
    return value;
}

// One SarvoClientParticipantStatistics at record. Left and top stay what
// the host passed; the receive rates only while the statistics thread keeps
// the participant's entry, the receiver fields only when its camera video's
// statistics were read.
void FillStatistics(AppLogic *logic, const Figures &p, unsigned char *record)
{
    PutText(record + APP_PARTICIPANT_STATISTICS_URI, kUriSize, p.uri);
    PutText(record + APP_PARTICIPANT_STATISTICS_NAME, kNameSize, p.name);
    // The host supplies the picture's corner, and the record gets right and bottom worked out from
    // it. Left 100 and width 1280 give right 1380; without video, right equals left.
    const ZelUint32 left = GetWord(record + APP_PARTICIPANT_STATISTICS_RECT);
    const ZelUint32 top = GetWord(record + APP_PARTICIPANT_STATISTICS_RECT + 4);
    // The host's 32-bit words wrap as its own sums would.
    PutWord(record + APP_PARTICIPANT_STATISTICS_RECT + 8, left + p.width);
    PutWord(record + APP_PARTICIPANT_STATISTICS_RECT + 12, top + p.height);
    ZelUint32 videoKbps = 0, audioKbps = 0;
    // The rates are looked up by URI, not by index. If there is no entry, both words keep what the
    // host's block held.
    if (AppLogicStatisticsRunning(logic) && AppLogicGetReceiveRates(p.uri.c_str(), &videoKbps, &audioKbps)) {
        PutWord(record + APP_PARTICIPANT_STATISTICS_VIDEO_KBPS, videoKbps);
        PutWord(record + APP_PARTICIPANT_STATISTICS_AUDIO_KBPS, audioKbps);
    }
    if (p.video) {
        const ZelClientReceiverStatistics &s = p.videoStatistics;
        PutWord(record + APP_PARTICIPANT_STATISTICS_FIRS, s.firsSent);
        PutWord(record + APP_PARTICIPANT_STATISTICS_NACKS, s.nacksSent);
        PutWord(record + APP_PARTICIPANT_STATISTICS_FPS, s.frameRate);
        // frameRates[0] is reported as the decoded rate and frameRates[2] as the displayed one;
        // AnswerReceiverFigureAt uses the same two places and has to stay in step.
        PutWord(record + APP_PARTICIPANT_STATISTICS_DECODED_FPS, s.frameRates[0]);
        PutWord(record + APP_PARTICIPANT_STATISTICS_DISPLAYED_FPS, s.frameRates[2]);
    }
}

// The block holds the index in its first word, a found flag in byte 4 and then the record. When
// nobody is at that index, the flag becomes 0 and the record is left alone.
ZelUint32 AnswerStatisticsAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != APP_PARTICIPANT_STATISTICS_AT_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    auto *bytes = static_cast<unsigned char *>(block);
    Figures p;
    const bool found = ParticipantAt(logic, GetWord(bytes), true, &p);
    bytes[4] = found ? 1 : 0;
    if (!found) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    FillStatistics(logic, p, bytes + APP_PARTICIPANT_STATISTICS_AT_RECORD);
    return SARVO_CLIENT_REQUEST_OK;
}

// Private: the record alone, the participant by the request's index.
ZelUint32 AnswerStatisticAtPrivate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    // The private requests accept a larger block, unlike the public ones, which insist on the
    // exact size.
    if (block == nullptr || size < APP_PARTICIPANT_STATISTICS_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    Figures p;
    if (!ParticipantAt(logic, index, true, &p)) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    FillStatistics(logic, p, static_cast<unsigned char *>(block));
    return SARVO_CLIENT_REQUEST_OK;
}

// Returns one page: the first word is the start position, the second receives the count, and
// records follow from byte 8. If a page held 16, then 20 participants would take two requests,
// start 0 giving 16 and start 16 giving 4. A start past the end is answered OK with count 0.
ZelUint32 AnswerStatisticsList(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    auto *bytes = static_cast<unsigned char *>(block);
    if (size != APP_PARTICIPANT_STATISTICS_LIST_SIZE) {
        // Even a block of the wrong size gets a count of 0 if it is large enough to hold one, so
        // the host does not read a stale count.
        if (bytes != nullptr && size >= 8) PutWord(bytes + 4, 0);
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const std::vector<Figures> list = Participants(logic, GetWord(bytes), APP_PARTICIPANT_STATISTICS_LIST_MAX, true);
    for (size_t i = 0; i < list.size(); ++i)
        FillStatistics(logic, list[i], bytes + 8 + APP_PARTICIPANT_STATISTICS_SIZE * i);
    PutWord(bytes + 4, static_cast<ZelUint32>(list.size()));
    return SARVO_CLIENT_REQUEST_OK;
}

// Private 300706 to 300710: one receiver figure of participant index's
// camera video; 0 when there is none.
template <int figure>
ZelUint32 AnswerReceiverFigureAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    if (block == nullptr || size < 4) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    Figures p;
    // A missing participant or missing video is answered OK with 0, so the host cannot tell it
    // from a real figure of 0.
    ZelUint32 value = 0;
    if (ParticipantAt(logic, index, true, &p) && p.video) {
        const ZelClientReceiverStatistics &s = p.videoStatistics;
        // The order of this array is the meaning of the template argument, and the registration
        // below depends on it.
        const ZelUint32 values[5] = {s.firsSent, s.nacksSent, s.frameRate, s.frameRates[0], s.frameRates[2]};
        value = values[figure];
    }
    PutWord(static_cast<unsigned char *>(block), value);
    return SARVO_CLIENT_REQUEST_OK;
}

// Private 300711: {0, 0, width, height}, zeroed first.
ZelUint32 AnswerResolutionAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    if (block == nullptr || size < 16) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    auto *bytes = static_cast<unsigned char *>(block);
    // Clearing first means an absent participant yields a size of 0 by 0 and still OK.
    memset(bytes, 0, 16);
    Figures p;
    if (ParticipantAt(logic, index, true, &p)) {
        PutWord(bytes + 8, p.width);
        PutWord(bytes + 12, p.height);
    }
    return SARVO_CLIENT_REQUEST_OK;
}

// The details block: cleared, URI and name of the participant, then what
// the conference's participant table says of it. kinds 1 tells recorders
// and legacy endpoints apart from guests.
ZelUint32 FillDetails(AppLogic *logic, ZelUint32 index, unsigned char *block, ZelUint8 kinds)
{
    // Built in a local and copied to the host only at the end, so a participant that is not found
    // leaves the host's block unchanged.
    AppFeccParticipantDetails details;
    memset(&details, 0, sizeof(details));
    Figures p;
    if (!ParticipantAt(logic, index, false, &p)) return SARVO_CLIENT_REQUEST_NOT_AVAILABLE;
    PutText(reinterpret_cast<unsigned char *>(details.participantUri), sizeof(details.participantUri), p.uri);
    PutText(reinterpret_cast<unsigned char *>(details.displayName), sizeof(details.displayName), p.name);
    // The URI just stored in details serves as the lookup key, so it has to be written before this
    // call.
    AppFeccFillParticipantsDetailsFromUri(details.participantUri, &details, kinds);
    memcpy(block, &details, sizeof(details));
    return SARVO_CLIENT_REQUEST_OK;
}

// The public form takes the index from the block's first word and passes kinds 0. The private form
// below takes it from the request and passes 1.
ZelUint32 AnswerDetailsAt(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (size != APP_PARTICIPANT_DETAILS_AT_SIZE) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    auto *bytes = static_cast<unsigned char *>(block);
    return FillDetails(logic, GetWord(bytes), bytes + APP_PARTICIPANT_DETAILS_AT_RECORD, 0);
}

ZelUint32 AnswerDetailsAtPrivate(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 index)
{
    if (block == nullptr || size < sizeof(AppFeccParticipantDetails)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    return FillDetails(logic, index, static_cast<unsigned char *>(block), 1);
}

// Returns the last stored total and computes nothing, so it is only as recent as the latest
// update.
ZelUint32 AnswerTotalVideoResolution(AppLogic *, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < sizeof(float)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    const float total = s_totalVideoResolution.load();
    memcpy(block, &total, sizeof(total));
    return SARVO_CLIENT_REQUEST_OK;
}

}  // namespace

// The details struct is copied whole behind the request's leading bytes. Any change to its size
// must fail the build here, or the copy would no longer match the block the host passes.
static_assert(sizeof(AppFeccParticipantDetails) + APP_PARTICIPANT_DETAILS_AT_RECORD == APP_PARTICIPANT_DETAILS_AT_SIZE,
              "details request");
// The 8 is the start and count words ahead of the records, the same offset that
// AnswerStatisticsList writes from.
static_assert(8 + APP_PARTICIPANT_STATISTICS_SIZE * APP_PARTICIPANT_STATISTICS_LIST_MAX ==
                  APP_PARTICIPANT_STATISTICS_LIST_SIZE,
              "statistics list");

// Adds up the camera pictures of all remote participants in units of 1280 x 720. Two at 1920 x
// 1080 and one at 640 x 360 make 4377600 pixels, stored as 4.75. Outside a joined call the list is
// empty and the total becomes 0.
void AppLogicUpdateTotalVideoResolution(AppLogic *logic)
{
    double pixels = 0;
    // The limit is the largest 32-bit value, so no participant is left out. Both factors are
    // widened before the product, which could otherwise overflow 32 bits.
    for (const Figures &p : Participants(logic, 0, 0xFFFFFFFFu, true))
        pixels += static_cast<double>(p.width) * static_cast<double>(p.height);
    s_totalVideoResolution.store(static_cast<float>(pixels / kResolutionUnit));
}

float AppLogicGetTotalVideoResolution(void) { return s_totalVideoResolution.load(); }

void AppLogicParticipantDetailsRegister(void)
{
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, AnswerStatisticsAt);
    AppLogicSetRequestOperation(300714, AnswerStatisticAtPrivate);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, AnswerStatisticsList);
    // The template argument is the request number less 300706: 300709 selects entry 3, the decoded
    // frame rate.
    AppLogicSetRequestOperation(300706, AnswerReceiverFigureAt<0>);
    AppLogicSetRequestOperation(300707, AnswerReceiverFigureAt<1>);
    AppLogicSetRequestOperation(300708, AnswerReceiverFigureAt<2>);
    AppLogicSetRequestOperation(300709, AnswerReceiverFigureAt<3>);
    AppLogicSetRequestOperation(300710, AnswerReceiverFigureAt<4>);
    AppLogicSetRequestOperation(300711, AnswerResolutionAt);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, AnswerDetailsAt);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT, AnswerDetailsAtPrivate);
    AppLogicSetRequestOperation(300702, AnswerTotalVideoResolution);
}
