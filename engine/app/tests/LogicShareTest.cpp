// Sharing around a call: the remote share notices, the host's share-events
// switch, pictures the host sends (raw RGB rows and 4:2:0 planes) and the
// approved domain names.
#include <gtest/gtest.h>
#include <libyuv.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicShare.h"
#include "SarvoClientInternal.h"
#include "ZelTransportTestSupport.h"

namespace {

// Fixture for the tests below: each test starts with a running engine whose out events land in
// out_ and whose log lines land in log_. Most tests act on appLogic directly or send a request,
// then read the result from these two recorders.
class LogicShare : public EngineFolders
{
  protected:
    void SetUp() override
    {
        // The base class goes first, before the engine starts. If Start fails, ASSERT_TRUE returns
        // from SetUp, the test body is skipped and log_ stays null, which the reset in TearDown
        // accepts.
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        {
            // The inner scope keeps the pump alive for exactly as long as the base TearDown runs.
            // It is gone before the log recorder is released.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
    }
    // Returns a fresh list on each call, so sizes read later in a test include the events counted
    // earlier.
    std::vector<OutEvent> With(ZelUint32 id) { return out_.WithId(id); }
    // Reads a block up to its first NUL, or to its end when it has none, so a full field without a
    // terminator cannot lead past the block.
    static std::string Text(const std::vector<unsigned char> &block)
    {
        const char *begin = reinterpret_cast<const char *>(block.data());
        return std::string(begin, strnlen(begin, block.size()));
    }
    // Writes every slot, with "" after the given names, so no name from an earlier list stays
    // behind. Names beyond the slot count are ignored. A failed ASSERT_TRUE leaves only this
    // helper, not the calling test.
    static void Store(const std::vector<std::string> &names)
    {
        for (ZelUint32 i = 0; i < APP_APPROVED_DOMAIN_SLOTS; ++i)
            ASSERT_TRUE(
                AppConfigurationSetApprovedDomainNamesListAt(&appConfig, i < names.size() ? names[i].c_str() : "", i));
    }
    // Reads all slots and then drops the empty ones at the end. An empty slot between two names
    // stays in the result as "", so positions still match slot numbers.
    static std::vector<std::string> Slots()
    {
        std::vector<std::string> names;
        for (ZelUint32 i = 0; i < APP_APPROVED_DOMAIN_SLOTS; ++i)
            names.push_back(AppConfigurationGetApprovedDomainNamesListAt(&appConfig, i));
        while (!names.empty() && names.back().empty()) names.pop_back();
        return names;
    }
    // Wraps a block in the private request envelope. The return value belongs to the outer
    // request; the tests read the private answer from the data block itself.
    static ZelUint32 PrivateRequest(ZelUint32 type, void *data, ZelUint32 size)
    {
        SarvoClientPrivateRequest request{type, data, size, 0};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
};

// Add and remove have different limits. An added URI of 257 characters goes out whole in the
// private event (258 bytes with its NUL) and cut to 256 in the public one (257 bytes); 258
// characters are refused. A removed URI is refused from 257 on and never cut.
TEST_F(LogicShare, NoticesCarryTheUriWithinTheirLimits)
{
    const std::string longest(257, 'u');
    // The result is 0 here and also for the refused 258-character URI below, so only the events
    // and the log tell the two apart.
    EXPECT_EQ(AppLogicShareAdded(&appLogic, longest.c_str()), 0);
    ASSERT_EQ(With(SARVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE).size(), 1u);
    const std::vector<unsigned char> text = With(SARVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE)[0].block;
    EXPECT_EQ(text.size(), 258u);
    EXPECT_EQ(text.back(), 0);
    ASSERT_EQ(With(SARVO_CLIENT_OUT_EVENT_ADD_SHARE).size(), 1u);
    EXPECT_EQ(With(SARVO_CLIENT_OUT_EVENT_ADD_SHARE)[0].block.size(), 257u);
    EXPECT_EQ(Text(With(SARVO_CLIENT_OUT_EVENT_ADD_SHARE)[0].block), std::string(256, 'u'));
    // The private add comes first.
    EXPECT_EQ(out_.Events()[out_.Events().size() - 2].id, SARVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE);

    AppLogicShareRemoved(&appLogic, longest.c_str());
    EXPECT_TRUE(With(SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE).empty());
    EXPECT_TRUE(With(SARVO_CLIENT_PRIVATE_OUT_EVENT_REMOVE_SHARE).empty());
    EXPECT_EQ(log_->Count("ShareRemEvent - URI is too long = 257"), 1u);
    // Dropping one character gives 256, the longest URI a removal accepts.
    AppLogicShareRemoved(&appLogic, longest.substr(1).c_str());
    ASSERT_EQ(With(SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE).size(), 1u);
    EXPECT_EQ(Text(With(SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE)[0].block), std::string(256, 'u'));

    const std::string over(258, 'u');
    EXPECT_EQ(AppLogicShareAdded(&appLogic, over.c_str()), 0);
    // Still 1: this is the event of the first add, and the refused one added none.
    EXPECT_EQ(With(SARVO_CLIENT_OUT_EVENT_ADD_SHARE).size(), 1u);
    EXPECT_EQ(log_->Count("ShareAddEvent - URI is too long = 258"), 1u);
}

// The NoAction callbacks compare the share's URI with the local participant's. Its own share
// returns 0 and sends nothing, while any other share is announced as usual and returns 1.
TEST_F(LogicShare, WithEventsDisabledTheEndpointsOwnShareIsNotAnnounced)
{
    // The local participant identifier, as the host sets it.
    char id[129] = "scxp:me@example.com";
    // The whole 129-byte field is sent, with zeros behind the text.
    PrivateRequest(302300, id, sizeof(id));
    // The ";gr=1" parameter is not part of the identifier set above, yet the share must still
    // count as the endpoint's own.
    const std::string own = std::string("scxp:me@example.com;gr=1");
    EXPECT_EQ(AppLogicShareAddedNoAction(&appLogic, own.c_str()), 0);
    AppLogicShareRemovedNoAction(&appLogic, own.c_str());
    EXPECT_TRUE(With(SARVO_CLIENT_OUT_EVENT_ADD_SHARE).empty());
    EXPECT_TRUE(With(SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE).empty());
    EXPECT_EQ(AppLogicShareAddedNoAction(&appLogic, "scxp:bob@example.com"), 1);
    AppLogicShareRemovedNoAction(&appLogic, "scxp:bob@example.com");
    EXPECT_EQ(With(SARVO_CLIENT_OUT_EVENT_ADD_SHARE).size(), 1u);
    EXPECT_EQ(With(SARVO_CLIENT_OUT_EVENT_REMOVE_SHARE).size(), 1u);
    EXPECT_EQ(log_->Count("leaving ShareAddEventNoAction"), 1u);
}

// The switch works in both orders: a flag set before the object exists decides which callbacks the
// new renderer gets, and a later call replaces the callbacks of an existing renderer.
TEST_F(LogicShare, TheHostSwitchesTheRenderersShareCallbacks)
{
    // Without an object only the flag changes.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_DISABLE_SHARE_EVENTS, nullptr, 0));
    // The event's effect is awaited rather than expected on return. The log line is the signal, so
    // the flag must already be set when the line appears.
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return log_->Count("Cannot disable Share Events!") == 1; }));
    EXPECT_EQ(AppLogicGetAppState(&appLogic)->shareEventsSuppressed, 1);
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelAppRenderer *renderer = &AppLogicGetApp(&appLogic)->renderer;
    // Nothing touched the renderer after its creation, so CreateZelAppObj itself must have applied
    // the stored flag.
    EXPECT_EQ(renderer->shareAdded, &ShareAddEventNoAction);
    EXPECT_EQ(renderer->shareRemoved, &ShareRemEventNoAction);
    // Called directly, not through an event, so the new callbacks can be checked at once without
    // waiting.
    EnableShareEvents(&appLogic, ZEL_TRUE);
    EXPECT_EQ(renderer->shareAdded, &ShareAddEvent);
    EXPECT_EQ(renderer->shareRemoved, &ShareRemEvent);
    EXPECT_EQ(AppLogicGetAppState(&appLogic)->shareEventsSuppressed, 0);
    DestroyZelAppObj(&appLogic);
}

// The window-shares record with the host's type, current and new entries.
struct SharesRecord
{
    // Starts as all zeros, so an entry that was never set reads as an empty string and every text
    // ends in a NUL.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(SARVO_CLIENT_WINDOW_SHARES_SIZE, 0);
    // The words are copied bytewise because the record is a plain byte vector, not a struct.
    void Set(size_t offset, ZelUint32 value) { memcpy(bytes.data() + offset, &value, 4); }
    ZelUint32 Get(size_t offset) const { return Word(bytes, offset); }
    std::string Uri(ZelUint32 entry) const
    {
        return std::string(reinterpret_cast<const char *>(bytes.data() + 4 + 257 * entry));
    }
    void SetUri(ZelUint32 entry, const char *uri)
    {
        // Copies without a bound: the caller keeps the entry at 39 or below and the text at 256
        // characters or fewer, or it runs into the next field.
        strcpy(reinterpret_cast<char *>(bytes.data() + 4 + 257 * entry), uri);
    }
};
// The offsets follow from 40 slots (0 to 39) of 257 bytes: URIs start at 4, names at 4 + 40 * 257
// = 10284, and the count sits at 10284 + 10280 = 20564. The event text at 20572 ends at 20829, and
// three bytes of padding bring "new" to 20832.
constexpr size_t kListNumber = 20564, kListCurrent = 20568, kListEvent = 20572, kListNew = 20832;

// Stands in for the code that switches sources on and off, and records each call. Mode 1 counts as
// on and every other mode as off; the index counts from 0.
struct Turns
{
    std::vector<std::pair<ZelUint32, ZelUint32>> calls;
    static void Turn(ZelUint32 index, ZelUint32 mode, void *context)
    {
        // The context is the Turns object that the test passes as the chooser's last argument.
        static_cast<Turns *>(context)->calls.push_back({index, mode});
    }
    std::vector<ZelUint32> On() const
    {
        std::vector<ZelUint32> on;
        for (const auto &c : calls)
            if (c.second == 1) on.push_back(c.first);
        return on;
    }
    size_t Off() const { return calls.size() - On().size(); }
};

// Entries in the record count from 1 and sources from 0, so entry 2 is sources[1]. When the choice
// changes or is renewed, all three sources are turned off and the chosen one is turned on:
// stepping from current 1 gives three off calls, one on call for index 1, and current 2.
TEST_F(LogicShare, TheHostStepsThroughTheRemoteShares)
{
    const AppShareEntry sources[] = {{"scxp:a@x", "Ann"}, {"scxp:b@x", "Bob"}, {"scxp:c@x", "Cy"}};
    const struct
    {
        ZelUint32 type, current, wanted;
        const char *eventUri;
        ZelUint32 count;
        ZelUint32 currentAfter, newAfter;
        std::vector<ZelUint32> on;
        size_t off;
    } cases[] = {
        {2, 3, 0, "", 3, 0, 0, {}, 3},       // past the last: none shown
        {2, 0, 0, "", 3, 1, 0, {0}, 3},      // then the first
        {2, 1, 0, "", 3, 2, 0, {1}, 3},      // then the next
        {2, 2, 0, "", 0, 2, 0, {}, 0},       // no shares: nothing changes
        {1, 0, 2, "", 3, 2, 0, {1}, 3},      // the entry "new"
        {1, 1, 0, "", 3, 0, 0, {}, 3},       // no "new": none
        {0, 2, 0, "", 3, 2, 0, {}, 0},       // refresh keeps the shown one
        {4, 0, 0, "", 3, 0, 0, {}, 0},
        {3, 2, 0, "scxp:b@x", 3, 2, 0, {1}, 3},  // the shown share's event
        {3, 2, 0, "scxp:c@x", 3, 2, 0, {}, 0},   // another share's event
        {3, 2, 0, "scxp:b@x", 0, 0, 0, {}, 0},
        {0, 40, 40, "", 3, 0, 40, {}, 0},        // entries past 39 name nothing
    };
    // Every row gets a new record and a new Turns, so no row depends on the one before it.
    for (const auto &c : cases) {
        SharesRecord record;
        record.Set(0, c.type);
        // All three URIs are filled in even when the count is 0, so "current" names a share the
        // host knew although no source is left.
        for (ZelUint32 i = 0; i < 3; ++i) record.SetUri(i + 1, sources[i].uri);  // the list the host saw last
        record.Set(kListCurrent, c.current);
        record.Set(kListNew, c.wanted);
        strcpy(reinterpret_cast<char *>(record.bytes.data() + kListEvent), c.eventUri);
        Turns turns;
        // The array always has three sources; the count alone tells the chooser how many of them
        // exist.
        AppLogicChooseShownShare(record.bytes.data(), sources, c.count, Turns::Turn, &turns);
        const std::string what = "type " + std::to_string(c.type) + " current " + std::to_string(c.current) +
                                 " event " + c.eventUri + " count " + std::to_string(c.count);
        // The count is written in every case, even with type 2 and no shares, where "current"
        // keeps its old value 2.
        EXPECT_EQ(record.Get(kListNumber), c.count) << what;
        EXPECT_EQ(record.Get(kListCurrent), c.currentAfter) << what;
        EXPECT_EQ(record.Get(kListNew), c.newAfter) << what;
        EXPECT_EQ(turns.On(), c.on) << what;
        EXPECT_EQ(turns.Off(), c.off) << what;
        if (c.count == 3) { EXPECT_EQ(record.Uri(2), "scxp:b@x") << what; }
    }
    // A handled event is cleared.
    SharesRecord record;
    // Entry 1 is both the shown share and the share of the event, which is the case in which the
    // chooser handles the event and empties its text.
    record.Set(0, 3);
    record.SetUri(1, "scxp:a@x");
    record.Set(kListCurrent, 1);
    strcpy(reinterpret_cast<char *>(record.bytes.data() + kListEvent), "scxp:a@x");
    Turns turns;
    AppLogicChooseShownShare(record.bytes.data(), sources, 3, Turns::Turn, &turns);
    EXPECT_EQ(record.bytes[kListEvent], 0);
    // Names use the same 257-byte slots as URIs, so entry 1's name is at 10284 + 257.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.bytes.data() + 10284 + 257)), "Ann");
}

// The set request gives 1 and clears the three counters when there is no call. A size of 20835 is
// one byte short of the record and gives 2 instead.
TEST_F(LogicShare, WindowSharesOutsideACallZeroTheCounters)
{
    SharesRecord record;
    record.Set(kListNumber, 5);
    record.Set(kListCurrent, 2);
    record.Set(kListNew, 3);
    EXPECT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WINDOW_SHARES, record.bytes.data(),
                                     SARVO_CLIENT_WINDOW_SHARES_SIZE), 1u);
    EXPECT_EQ(record.Get(kListNumber), 0u);
    EXPECT_EQ(record.Get(kListCurrent), 0u);
    EXPECT_EQ(record.Get(kListNew), 0u);
    EXPECT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WINDOW_SHARES, record.bytes.data(), 20835), 2u);
}

// The private form (300900): its own offsets, texts compared on their first
// 79 characters, its own type 0 and 3, and a size that must hold the record.
TEST_F(LogicShare, ThePrivateSharesRequestStepsOnItsOwnRecord)
{
    // The URI has 5 + 80 + 2 = 87 characters, more than the 79 that are compared.
    const std::string longB = "scxp:" + std::string(80, 'b') + "@x";
    const AppShareEntry sources[] = {{"scxp:a@x", "Ann"}, {longB.c_str(), "Bob"}, {"scxp:c@x", "Cy"}};
    // Here entry n's URI starts at 257 * n, without the 4 bytes in front that the public record
    // has, so the type word lies in the unused slot 0. Names follow after 40 slots, at 40 * 257 =
    // 10280.
    constexpr size_t pNumber = 41120, pCurrent = 41124, pEvent = 41128, pNew = 41388, pNames = 10280;
    struct Private
    {
        std::vector<unsigned char> bytes = std::vector<unsigned char>(SARVO_CLIENT_PRIVATE_WINDOW_SHARES_SIZE, 0);
        void Set(size_t offset, ZelUint32 value) { memcpy(bytes.data() + offset, &value, 4); }
        ZelUint32 Get(size_t offset) const { return Word(bytes, offset); }
        char *Text(size_t offset) { return reinterpret_cast<char *>(bytes.data() + offset); }
    };
    const struct
    {
        ZelUint32 type, current, wanted;
        const char *previousUri, *eventUri;
        ZelUint32 currentAfter, newAfter;
        std::vector<ZelUint32> on;
    } cases[] = {
        {0, 3, 9, "scxp:c@x", "", 3, 3, {}},               // found: current and new
        {0, 3, 9, "scxp:z@x", "", 0, 9, {}},               // not found: new untouched
        {0, 2, 0, longB.c_str(), "", 0, 0, {}},            // cut to 79: a longer URI is not found
        {3, 2, 0, "scxp:c@x", "scxp:c@x", 1, 0, {0}},      // after the last: the first
        {3, 1, 0, "scxp:a@x", "scxp:a@x", 2, 0, {1}},      // the one after, event kept
        {3, 1, 0, "scxp:a@x", "scxp:c@x", 1, 0, {}},       // another share's event
        {2, 1, 0, "scxp:a@x", "", 2, 0, {1}},
        {1, 0, 3, "", "", 3, 0, {2}},
        {0, 40, 0, "scxp:a@x", "", 0, 0, {}},              // current past 39 names nothing
    };
    // The shown share is found by its text, not its number: with "scxp:c@x" at entry 2, the share
    // is source 3, the last, so type 3 wraps to entry 1. Type 3 moves on to the next share here,
    // while the public form shows the same one again.
    for (const auto &c : cases) {
        Private record;
        record.Set(0, c.type);
        // Only entries 1 to 39 exist; the row with current 40 stores no text.
        if (c.current >= 1 && c.current <= 39) strcpy(record.Text(257 * c.current), c.previousUri);
        // Type 1 looks up the text at "new", so that entry must hold a real URI. The rows with 9
        // have no such source and leave the entry empty.
        if (c.wanted >= 1 && c.wanted <= 3) strcpy(record.Text(257 * c.wanted), sources[c.wanted - 1].uri);
        record.Set(pCurrent, c.current);
        record.Set(pNew, c.wanted);
        strcpy(record.Text(pEvent), c.eventUri);
        Turns turns;
        AppLogicChooseShownSharePrivate(record.bytes.data(), sources, 3, Turns::Turn, &turns);
        const std::string what = "type " + std::to_string(c.type) + " previous " + c.previousUri;
        EXPECT_EQ(record.Get(pNumber), 3u) << what;
        EXPECT_EQ(record.Get(pCurrent), c.currentAfter) << what;
        EXPECT_EQ(record.Get(pNew), c.newAfter) << what;
        EXPECT_EQ(turns.On(), c.on) << what;
        // The private form leaves the event text in place, whether it was handled or not.
        EXPECT_EQ(std::string(record.Text(pEvent)), c.eventUri) << what;
        // The cut to 79 characters applies to the comparison only; the list holds the full URI.
        EXPECT_EQ(std::string(record.Text(257 * 2)), longB) << what;
        EXPECT_EQ(std::string(record.Text(pNames + 257 * 3)), "Cy") << what;
    }
    // Through the request (a private one answers through its block alone):
    // outside a call the counters are zeroed; a block short of the record
    // is refused before anything is written.
    Private record;
    record.Set(pNumber, 5);
    record.Set(pCurrent, 2);
    record.Set(pNew, 3);
    SarvoClientPrivateRequest request{SARVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, record.bytes.data(),
                                      SARVO_CLIENT_PRIVATE_WINDOW_SHARES_SIZE, 0};
    // The outer request gives 0 here and also for the short block below, so the block's contents
    // are the only evidence of what happened.
    EXPECT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    EXPECT_EQ(record.Get(pNumber), 0u);
    EXPECT_EQ(record.Get(pCurrent), 0u);
    EXPECT_EQ(record.Get(pNew), 0u);
    // The fill value makes any write visible: every byte must still be 0xEE afterwards.
    std::vector<unsigned char> shortBlock(SARVO_CLIENT_PRIVATE_WINDOW_SHARES_SIZE - 1, 0xEE);
    request = {SARVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, shortBlock.data(),
               static_cast<ZelUint32>(shortBlock.size()), 0};
    EXPECT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    EXPECT_EQ(std::count(shortBlock.begin(), shortBlock.end(), 0xEE), static_cast<long>(shortBlock.size()));
}

TEST_F(LogicShare, APinnedParticipantIsReportedWithItsVideoMode)
{
    const std::string uri = "scxp:bob@example.com;extra";
    LogicOnParticipantVideoModeChanged(nullptr, uri.c_str(), 20, ZEL_TRUE, &appLogic);
    LogicOnParticipantVideoModeChanged(nullptr, uri.c_str(), static_cast<ZelUint32>(uri.size()), ZEL_FALSE, &appLogic);
    const std::string longest(300, 'u');
    LogicOnParticipantVideoModeChanged(nullptr, longest.c_str(), 300, ZEL_TRUE, &appLogic);
    const std::vector<OutEvent> sent = With(SARVO_CLIENT_OUT_EVENT_PARTICIPANT_VIDEO_MODE);
    ASSERT_EQ(sent.size(), 3u);
    for (const OutEvent &e : sent) {
        ASSERT_EQ(e.block.size(), 268u);
        EXPECT_EQ(e.block[264], 1);
    }
    EXPECT_EQ(Text(sent[0].block), "scxp:bob@example.com");
    EXPECT_EQ(Word(sent[0].block, 260), 2u);
    EXPECT_EQ(Text(sent[1].block), uri);
    EXPECT_EQ(Word(sent[1].block, 260), 1u);
    EXPECT_EQ(Text(sent[2].block), std::string(256, 'u'));
}

// Builds the raw frame block: signed width, signed height, then the pixels from byte 8 on. The
// sizes are written as given, even when they do not match the pixels, which the refusal cases
// need.
std::vector<unsigned char> RawFrame(ZelInt32 width, ZelInt32 height, const std::vector<unsigned char> &pixels)
{
    std::vector<unsigned char> block(8 + pixels.size());
    memcpy(block.data(), &width, 4);
    memcpy(block.data() + 4, &height, 4);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!pixels.empty()) memcpy(block.data() + 8, pixels.data(), pixels.size());
    return block;
}

TEST_F(LogicShare, ABottomUpRawFrameBecomesTheFlippedPicture)
{
    // Two rows of 4 pixels, stored bottom-up: the second row is the top.
    std::vector<unsigned char> rows(24);
    // The values run from 17 to 17 + 23 * 9 = 224, so they fit a byte and no two are equal.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(17 + i * 9);
    // The negative height marks the rows as bottom-up; the picture itself still reports a height
    // of 2.
    const std::vector<unsigned char> block = RawFrame(4, -2, rows);
    ZelYuv420Image image;
    ASSERT_TRUE(AppLogicRawFrameToImage(block.data(), static_cast<ZelUint32>(block.size()), &image,
                                        ZelAllocatorGetDefault()));
    EXPECT_EQ(ZelYuv420ImageGetWidth(&image), 4u);
    EXPECT_EQ(ZelYuv420ImageGetHeight(&image), 2u);
    // A row is 4 * 3 = 12 bytes, so the expected picture is bytes 12 to 23 followed by bytes 0 to
    // 11.
    std::vector<unsigned char> flipped(rows.begin() + 12, rows.end());
    flipped.insert(flipped.end(), rows.begin(), rows.begin() + 12);
    unsigned char y[8], u[2], v[2];
    // Red, green, blue in memory: what libyuv calls RAW (its RGB24 is
    // blue first).
    ASSERT_EQ(libyuv::RAWToI420(flipped.data(), 12, y, 4, u, 2, v, 2, 4, 2), 0);
    // The kernel rounds its own way: within 1 (the rows differ by far more,
    // so a picture the wrong way up fails).
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(ZelYuv420ImageGetY(&image)[row * ZelYuv420ImageGetYPitch(&image) + x], y[row * 4 + x], 1)
                << row << "," << x;
    // A 4 x 2 picture has a single chroma row of two samples, so no pitch is needed here.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(ZelYuv420ImageGetU(&image)[i], u[i], 1) << i;
        EXPECT_NEAR(ZelYuv420ImageGetV(&image)[i], v[i], 1) << i;
    }
    ZelYuv420ImageDestruct(&image);
}

// A frame needs width * 3 * |height| bytes, with no padding of rows: 1 x 1 is taken with 3 bytes,
// and 4 x -3 needs 36 and is refused with 24. INT32_MIN has no positive counterpart in 32 bits,
// and 0x40000000 * 3 * 4 is a multiple of 2^32, so a 32-bit product would be 0 and seem to fit.
TEST_F(LogicShare, ARawFrameIsUsedOnlyWhenItsBlockHoldsItsRows)
{
    const struct
    {
        ZelInt32 width, height;
        size_t bytes;
        bool taken;
    } cases[] = {
        {4, 2, 24, true},   {4, -2, 24, true},          {4, 2, 23, false},   {4, -3, 24, false},
        {0, 2, 24, false},  {-4, 2, 24, false},         {4, 0, 24, false},   {1, 1, 3, true},
        {INT32_MAX, 1, 24, false}, {4, INT32_MIN, 24, false}, {0x40000000, 4, 24, false},
    };
    for (const auto &c : cases) {
        const std::vector<unsigned char> block = RawFrame(c.width, c.height, std::vector<unsigned char>(c.bytes, 80));
        ZelYuv420Image image;
        const bool taken = AppLogicRawFrameToImage(block.data(), static_cast<ZelUint32>(block.size()), &image,
                                                   ZelAllocatorGetDefault());
        EXPECT_EQ(taken, c.taken) << c.width << " x " << c.height << " in " << c.bytes;
        // The image is destructed only after success, since a refused frame gives the test no
        // picture to release.
        if (taken) ZelYuv420ImageDestruct(&image);
    }
    ZelYuv420Image image;
    // Seven bytes do not even hold the two size words, so the frame is refused whatever they say.
    EXPECT_FALSE(AppLogicRawFrameToImage(RawFrame(4, 2, {}).data(), 7, &image, ZelAllocatorGetDefault()));
}

// Builds the send-frame block: width, height, the four code characters without their NUL, four
// zero bytes, then the planes from byte 16. Plane byte i holds i, so a sample's value shows its
// position.
std::vector<unsigned char> SendFrame(ZelUint32 width, ZelUint32 height, const char *code, size_t bytes)
{
    std::vector<unsigned char> block(16 + bytes);
    memcpy(block.data(), &width, 4);
    memcpy(block.data() + 4, &height, 4);
    memcpy(block.data() + 8, code, 4);
    for (size_t i = 0; i < bytes; ++i) block[16 + i] = static_cast<unsigned char>(i);
    return block;
}

// Chroma sizes round up: I420 at 3 x 3 needs 9 + 4 + 4 = 17 bytes. NV12 at 3 x 2 is refused
// although its 12 bytes would hold 6 + 4, so it is the odd width that counts. 0x10000 * 0x10000 is
// 2^32, which is 0 in 32 bits and must not pass as a small picture.
TEST_F(LogicShare, SentFramesNeedTheirWholePlanes)
{
    const struct
    {
        ZelUint32 width, height;
        const char *code;
        size_t bytes;
        bool taken;
    } cases[] = {
        {4, 2, "I420", 12, true},  {4, 2, "I420", 11, false}, {3, 3, "I420", 17, true}, {3, 3, "I420", 16, false},
        {4, 2, "NV12", 12, true},  {3, 2, "NV12", 12, false}, {4, 2, "RGB3", 64, false}, {0, 2, "I420", 12, false},
        {0x10000, 0x10000, "I420", 12, false},
    };
    for (const auto &c : cases) {
        const std::vector<unsigned char> block = SendFrame(c.width, c.height, c.code, c.bytes);
        ZelYuv420Image image;
        const bool taken = AppLogicSendFrameToImage(block.data(), static_cast<ZelUint32>(block.size()), &image,
                                                    ZelAllocatorGetDefault());
        EXPECT_EQ(taken, c.taken) << c.width << " x " << c.height << " " << c.code << " in " << c.bytes;
        if (!taken) continue;
        // The planes are the record's: Y first, then U (I420).
        EXPECT_EQ(ZelYuv420ImageGetY(&image)[1], 1);
        // U starts right behind Y, and each byte holds its position, so the first U sample equals
        // the Y size: 8 for 4 x 2 and 9 for 3 x 3.
        if (std::string(c.code) == "I420") { EXPECT_EQ(ZelYuv420ImageGetU(&image)[0], c.width * c.height); }
        ZelYuv420ImageDestruct(&image);
    }
}

// The host is taken out of the text, without scheme, user, port and path, and must equal a stored
// name or end in a dot plus that name. "xa.example.com" ends in the stored text but has no dot
// before it, so it fails. Letter case matters.
TEST_F(LogicShare, ApprovedDomainsCompareHosts)
{
    Store({"a.example.com"});
    const struct
    {
        const char *text;
        bool approved;
    } cases[] = {
        {"https://x.a.example.com/p", true},
        {"https://a.example.com/", true},
        {"a.example.com", true},
        {"https://user@a.example.com:8443/p?q#f", true},
        {"https://a.example.com.evil.net/", false},
        {"https://xa.example.com/", false},
        {"https://evil.net/a.example.com", false},
        {"https://A.example.com/", false},
        {"", false},
        {"https://", false},
    };
    for (const auto &c : cases) EXPECT_EQ(LogicIsApprovedDomain(c.text) != 0, c.approved) << c.text;
    // A name after the first empty slot is not consulted.
    ASSERT_TRUE(AppConfigurationSetApprovedDomainNamesListAt(&appConfig, "b.example.com", 2));
    // Store left slot 1 empty, so the search ends there and never reaches slot 2.
    EXPECT_FALSE(LogicIsApprovedDomain("https://b.example.com/"));
}

// The text field is bytes 0 to 256 and the answer is byte 257.
TEST_F(LogicShare, TheHostAsksWhetherATextIsApproved)
{
    Store({"a.example.com"});
    unsigned char record[SARVO_CLIENT_APPROVED_DOMAIN_SIZE] = {};
    const auto ask = [&](const char *text) {
        memset(record, 0, sizeof(record));
        snprintf(reinterpret_cast<char *>(record), 257, "%s", text);
        // Neither possible answer is 7, so a 0 or 1 read back must have been written by the
        // request.
        record[257] = 7;
        PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, record, sizeof(record));
        return record[257];
    };
    EXPECT_EQ(ask("https://x.a.example.com/p"), 1);
    EXPECT_EQ(ask("https://a.example.com.evil.net/"), 0);
    EXPECT_EQ(ask(""), 0);
    // A text without its NUL ends inside its field.
    memset(record, 'a', sizeof(record));
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, record, sizeof(record));
    // The byte held 'a' before, so a 0 shows that the request did answer.
    EXPECT_EQ(record[257], 0);
    // A block with no room for the answer is left as it came.
    unsigned char small[200];
    memset(small, 'a', sizeof(small));
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, small, sizeof(small));
    for (unsigned char c : small) ASSERT_EQ(c, 'a');
}

// A name goes into the next free slot unless a stored one already covers it, and an empty text is
// ignored. Once all ten slots are full, a new name replaces slot 0.
TEST_F(LogicShare, SavingADomainFillsTheSlotsInOrder)
{
    const auto save = [&](const std::string &text) {
        // The block size includes the NUL, as a host sending a C string would count it.
        std::vector<char> block(text.begin(), text.end());
        block.push_back('\0');
        PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, block.data(),
                       static_cast<ZelUint32>(block.size()));
    };
    save("a.example.com");
    save("x.a.example.com");  // covered by the first
    save("example.com");      // only inside the first: a name of its own
    save("");
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a.example.com", "example.com"}));
    // "evil.net" would pass a substring test against a stored
    // "a.example.com.evil.net"; host comparison stores it.
    save("a.example.com.evil.net");
    // The order matters: stored first, "evil.net" would cover "a.example.com.evil.net" and the
    // longer name would get no slot.
    save("evil.net");
    EXPECT_EQ(Slots().size(), 4u);
    // Six more names bring the four stored ones to ten, which fills the list.
    for (int i = 0; i < 6; ++i) save("d" + std::to_string(i) + ".test");
    ASSERT_EQ(Slots().size(), 10u);
    save("new.test");
    EXPECT_EQ(Slots()[0], "new.test");
    EXPECT_EQ(Slots()[1], "example.com");
    // A text without its NUL ends at the block's end; a long one is cut.
    save(std::string(300, 'z'));
    // Slot 0 is replaced again rather than slot 1, so the place does not move on with each save.
    // The 300 characters are cut to 255.
    EXPECT_EQ(Slots()[0], std::string(255, 'z'));
    const char unterminated[4] = {'q', '.', 'i', 'o'};
    // The size 4 is the only thing that ends this text. The cast only fits the parameter type: the
    // array is const, so the request must do no more than read it.
    PrivateRequest(SARVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, const_cast<char *>(unterminated), 4);
    EXPECT_EQ(Slots()[0], "q.io");
}

}  // namespace
