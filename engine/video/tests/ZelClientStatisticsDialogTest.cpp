// The "Client Statistics" window on its own thread, over a stand-in media
// engine defined here with the engine's own names: bandwidth figures, the
// transmit and receive rows, participants in byte order, rows of a
// participant who left, references given back, resizing, and closing from
// other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelClientStatisticsDialog.h"
#include "ZelContainerOps.h"
#include "ZelVectorImpl.h"
#include "ZelDialogTestSupport.h"
#include "gdi/StockObject.h"
#include "win/Dialog.h"
#include "win/Text.h"

// The stand-in media engine ----------------------------------------------------------
//
// Reference-counted participants and sources as the engine keeps them, and
// figures the test sets per object.

namespace {

// FillMedia copies one of these into a ZelMedia. A source with no entry in FakeEngine::formats
// counts as having no format, which the tests expect to see as blank cells.
struct FakeFormat
{
    std::string name;
    ZelUint32 clockRate;
    ZelUint32 channels;
};

// Shared by the test's thread and the window's thread. The containers are read under lock by the
// engine functions below, and the Add helpers and Leave change the two lists under it. The tests
// fill the figure maps directly, which works because they do so before Open starts the window.
struct FakeEngine
{
    std::mutex lock;
    std::vector<ZelRemoteParticipantImpl *> roster;  // each holds one reference
    std::vector<ZelLocalSourceImpl *> localSources;  // each holds one reference
    // Keyed by the address of the source's impl, so each handle to one source finds the same
    // record. Leaving a source out makes its getter return ZEL_FALSE, which is how a test sets up
    // a source without statistics.
    std::map<const void *, ZelClientReceiverStatistics> receiverStatistics;
    std::map<const void *, ZelClientSenderStatistics> senderStatistics;
    std::map<const void *, FakeFormat> formats;
    // Bits per second by media type: 0 video, 1 audio, 2 application, and 5 for the total. The
    // total is an entry of its own; nothing here adds the others up.
    std::map<ZelUint32, ZelUint32> shaperRates, sendBitRates;
    ZelUint32 availableSend = 0, availableReceive = 0;
};

// The engine functions are free functions that ignore their session and participant arguments, so
// this pointer is how they reach the fixture's data. It is read without a lock, hence it must be
// set before the dialog exists and cleared only after the dialog is destroyed.
FakeEngine *g_engine = nullptr;

// Works for each impl type that has a lock and a refCount. The caller must already be covered by
// some reference, or the impl could be freed before its lock is taken.
template <class Impl>
void AddReference(Impl *impl)
{
    ZelMutexLock(&impl->lock);
    ++impl->refCount;
    ZelMutexUnlock(&impl->lock);
}

// True when the last reference went.
template <class Impl>
bool RemoveReference(Impl *impl)
{
    // The comparison with zero is made under the lock, so exactly one caller sees the count reach
    // zero. Freeing is left to that caller after the unlock, because the mutex is part of what
    // gets destroyed.
    ZelMutexLock(&impl->lock);
    bool last = --impl->refCount == 0;
    ZelMutexUnlock(&impl->lock);
    return last;
}

// Element operations for the handle vectors: a handle in a vector stands for one counted
// reference. The bodies come further down because they need the per-type reference functions,
// which are defined after this point.
template <class Handle>
struct HandleOps
{
    static constexpr bool kPlain = false;
    static Handle *CopyConstruct(Handle *destination, const Handle *source);
    static Handle *Assign(Handle *destination, const Handle *source);
    static void Destruct(Handle *element);
};

}  // namespace

void ZelRemoteParticipantImplAddReference(ZelRemoteParticipantImpl *impl) { AddReference(impl); }

// The sources vector goes while the impl is still whole, and each handle left in it gives its
// reference back through HandleOps. With the count at zero nobody else may use the lock, so it can
// be destroyed just before the memory.
void ZelRemoteParticipantImplRemoveReference(ZelRemoteParticipantImpl *impl)
{
    if (!RemoveReference(impl))
        return;
    ZelVector_ZelRemoteSourceDestruct(&impl->sources);
    ZelStringDestruct(&impl->name);
    ZelMutexDestruct(&impl->lock);
    delete impl;
}

void ZelRemoteSourceImplAddReference(ZelRemoteSourceImpl *impl) { AddReference(impl); }

// Reached from HandleOps when a vector lets go of a handle, and directly from AddRemoteSource. The
// source may outlive its participant if a refresh still holds a handle to it.
void ZelRemoteSourceImplRemoveReference(ZelRemoteSourceImpl *impl)
{
    if (!RemoveReference(impl))
        return;
    ZelSourceDestruct(&impl->description);
    ZelMutexDestruct(&impl->lock);
    delete impl;
}

void ZelLocalSourceImplAddReference(ZelLocalSourceImpl *impl) { AddReference(impl); }

void ZelLocalSourceImplRemoveReference(ZelLocalSourceImpl *impl)
{
    if (!RemoveReference(impl))
        return;
    ZelSourceDestruct(&impl->description);
    ZelMutexDestruct(&impl->lock);
    delete impl;
}

namespace {

// These overloads map a handle type to its engine function, so that the single HandleOps template
// serves all three types. Each one follows h->impl, so a handle must not be empty.
void AddHandleReference(ZelRemoteParticipant *h) { ZelRemoteParticipantImplAddReference(h->impl); }
void AddHandleReference(ZelRemoteSource *h) { ZelRemoteSourceImplAddReference(h->impl); }
void AddHandleReference(ZelLocalSource *h) { ZelLocalSourceImplAddReference(h->impl); }
void DropHandleReference(ZelRemoteParticipant *h) { ZelRemoteParticipantImplRemoveReference(h->impl); }
void DropHandleReference(ZelRemoteSource *h) { ZelRemoteSourceImplRemoveReference(h->impl); }
void DropHandleReference(ZelLocalSource *h) { ZelLocalSourceImplRemoveReference(h->impl); }

template <class Handle>
Handle *HandleOps<Handle>::CopyConstruct(Handle *destination, const Handle *source)
{
    *destination = *source;
    // The destination is treated as raw storage: whatever it held is overwritten and no reference
    // is dropped for it. Use Assign for a handle that is already live.
    AddHandleReference(destination);
    return destination;
}

template <class Handle>
Handle *HandleOps<Handle>::Assign(Handle *destination, const Handle *source)
{
    // The new reference is taken before the old one is dropped. When a handle with a count of 1 is
    // assigned to itself, the count goes 1, 2, 1; in the other order it would touch 0 and the
    // object would be freed while still in use.
    Handle old = *destination;
    *destination = *source;
    AddHandleReference(destination);
    DropHandleReference(&old);
    return destination;
}

template <class Handle>
void HandleOps<Handle>::Destruct(Handle *element)
{
    // Only the reference goes. The element keeps its stale pointer and must not be used again.
    DropHandleReference(element);
}

}  // namespace

// Ties the three vector types to the counting operations above: a push takes a reference, and a
// clear or destruct gives it back. The fixture's helpers and the refCount checks in the tests
// depend on this.
ZEL_VECTOR_DEFINE(ZelRemoteParticipant, HandleOps<ZelRemoteParticipant>)
ZEL_VECTOR_DEFINE(ZelRemoteSource, HandleOps<ZelRemoteSource>)
ZEL_VECTOR_DEFINE(ZelLocalSource, HandleOps<ZelLocalSource>)

ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant *, ZelVector_ZelLocalSource *sources)
{
    // Held for the whole walk, so the list's own reference keeps each impl alive until the push
    // has added the caller's. Locks nest in one order throughout: engine, then participant, then
    // source.
    std::lock_guard<std::mutex> guard(g_engine->lock);
    for (ZelLocalSourceImpl *impl : g_engine->localSources)
    {
        // A temporary view that holds no reference of its own; the copy in the vector does. If a
        // push fails, the handles already added stay in the vector for the caller to release.
        ZelLocalSource handle = {impl};
        if (!ZelVector_ZelLocalSourcePushBack(sources, &handle))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Handles come out in the order the participants were added, not sorted. The ordering by name that
// the receive lists show must therefore come from the dialog.
ZelBool ZelLocalParticipantGetRemoteParticipants(ZelLocalParticipant *, ZelVector_ZelRemoteParticipant *participants)
{
    std::lock_guard<std::mutex> guard(g_engine->lock);
    for (ZelRemoteParticipantImpl *impl : g_engine->roster)
    {
        ZelRemoteParticipant handle = {impl};
        if (!ZelVector_ZelRemoteParticipantPushBack(participants, &handle))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelRemoteParticipantGetRemoteSources(ZelRemoteParticipantImpl *impl, ZelVector_ZelRemoteSource *sources)
{
    // Guards the list against DropParticipant, which clears it under the same lock. Each push
    // takes the source's lock inside this one.
    ZelMutexLock(&impl->lock);
    // A failed push ends the loop through this flag instead of returning, so the unlock below is
    // reached on both paths.
    bool ok = true;
    for (const ZelRemoteSource *s = impl->sources.begin; ok && s != impl->sources.end; ++s)
        ok = ZelVector_ZelRemoteSourcePushBack(sources, s) != ZEL_FALSE;
    ZelMutexUnlock(&impl->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

namespace {

// Callers name a map of g_engine before the lock is taken, but only its address is formed then;
// its contents are read under the lock. The record is copied out, so the caller keeps nothing that
// points into the map. On a miss, out is left untouched.
template <class Record>
ZelBool Lookup(const std::map<const void *, Record> &records, const void *impl, Record *out)
{
    std::lock_guard<std::mutex> guard(g_engine->lock);
    auto found = records.find(impl);
    if (found == records.end())
        return ZEL_FALSE;
    *out = found->second;
    return ZEL_TRUE;
}

// Works from a local copy, so the engine's lock is already free when the string is assigned.
// Without a format, media is not written at all.
ZelBool FillMedia(const void *impl, ZelMedia *media)
{
    FakeFormat format;
    if (!Lookup(g_engine->formats, impl, &format))
        return ZEL_FALSE;
    // The name is assigned, not constructed, so media must arrive with a constructed name.
    ZelStringAssignCStr(&media->name, format.name.c_str());
    media->clockRate = format.clockRate;
    media->channels = format.channels;
    return ZEL_TRUE;
}

// A media type without an entry has the rate 0, so a test only lists the rates it cares about.
ZelUint32 RateOf(const std::map<ZelUint32, ZelUint32> &rates, ZelUint32 type)
{
    std::lock_guard<std::mutex> guard(g_engine->lock);
    auto found = rates.find(type);
    return found != rates.end() ? found->second : 0u;
}

}  // namespace

ZelBool ZelRemoteSourceGetReceiverStatistics(const ZelRemoteSource *source, ZelClientReceiverStatistics *statistics)
{
    return Lookup(g_engine->receiverStatistics, source->impl, statistics);
}

ZelBool ZelRemoteSourceGetReceiverMedia(const ZelRemoteSource *source, ZelMedia *media)
{
    return FillMedia(source->impl, media);
}

ZelBool ZelLocalSourceGetSenderStatistics(const ZelLocalSource *source, ZelClientSenderStatistics *statistics)
{
    return Lookup(g_engine->senderStatistics, source->impl, statistics);
}

ZelBool ZelLocalSourceGetSenderMedia(const ZelLocalSource *source, ZelMedia *media)
{
    return FillMedia(source->impl, media);
}

ZelUint32 ZelClientMediaSessionGetShaperRate(ZelClientMediaSession *, ZelUint32 mediaType)
{
    return RateOf(g_engine->shaperRates, mediaType);
}

ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *, ZelUint32 mediaType)
{
    return RateOf(g_engine->sendBitRates, mediaType);
}

ZelUint32 ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *)
{
    std::lock_guard<std::mutex> guard(g_engine->lock);
    return g_engine->availableSend;
}

ZelUint32 ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *)
{
    std::lock_guard<std::mutex> guard(g_engine->lock);
    return g_engine->availableReceive;
}

// The tests ------------------------------------------------------------------------------

namespace {

using namespace win;
using dialogtest::ControlFonts;

// Owns the engine data, the participant and the dialog for one test. A test usually fills the
// engine, calls Open, runs Refresh, then reads the controls; since Refresh waits for the window's
// thread, the cells and reference counts are settled when it returns.
class ClientStatisticsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the dialog is constructed, so that no engine function can run without data
        // behind it.
        g_engine = &engine;
        ASSERT_EQ(ZelClientStatisticsDialogConstruct(&dialog, &participant, ZelAllocatorGetDefault()), &dialog);
    }

    // The dialog goes first, so that its window's thread no longer refreshes when the participants
    // and sources are freed and g_engine is cleared. Both lists keep stale pointers after these
    // loops, but nothing reads them again.
    void TearDown() override
    {
        ZelClientStatisticsDialogDestruct(&dialog);
        for (ZelRemoteParticipantImpl *p : engine.roster)
            DropParticipant(p);
        for (ZelLocalSourceImpl *s : engine.localSources)
            ZelLocalSourceImplRemoveReference(s);
        g_engine = nullptr;
        // No window may outlive its dialog; a leftover here would also upset the window counts of
        // later tests in the same process.
        EXPECT_EQ(CountWindowsForTesting(), 0u);
    }

    // The part that local and remote sources have in common. The single reference it sets up
    // belongs to the caller.
    template <class Impl>
    static void ConstructSource(Impl *impl, ZelUint32 type, const char *name)
    {
        ZelMutexConstruct(&impl->lock);
        ZelSourceConstruct(&impl->description, type, 0, ZelAllocatorGetDefault());
        // With a null name the description stays as ZelSourceConstruct left it; the transmit test
        // expects an empty Source Name cell for such a source.
        if (name != nullptr)
            ZelStringAssignCStr(&impl->description.name, name);
        impl->refCount = 1;
        impl->allocator = ZelAllocatorGetDefault();
    }

    // The first reference passes to engine.localSources. The returned pointer is borrowed: it
    // serves as the key for the statistics and format maps and stays good until TearDown.
    ZelLocalSourceImpl *AddLocalSource(ZelUint32 type, const char *name)
    {
        auto *impl = new ZelLocalSourceImpl{};
        ConstructSource(impl, type, name);
        // Taken only once the impl is complete, so a refresh can never meet a half-built source.
        std::lock_guard<std::mutex> guard(engine.lock);
        engine.localSources.push_back(impl);
        return impl;
    }

    // The roster takes over the first reference, which Leave or TearDown gives back. Callers may
    // use the returned pointer until then.
    ZelRemoteParticipantImpl *AddParticipant(const char *name)
    {
        auto *impl = new ZelRemoteParticipantImpl{};
        ZelMutexConstruct(&impl->lock);
        ZelStringConstructCStr(&impl->name, name, ZelAllocatorGetDefault());
        ZelVector_ZelRemoteSourceConstructDefault(&impl->sources, ZelAllocatorGetDefault());
        impl->selectionPosition = 24;
        impl->refCount = 1;
        impl->allocator = ZelAllocatorGetDefault();
        std::lock_guard<std::mutex> guard(engine.lock);
        engine.roster.push_back(impl);
        return impl;
    }

    // The participant's list holds the only reference.
    static ZelRemoteSourceImpl *AddRemoteSource(ZelRemoteParticipantImpl *participant, ZelUint32 type,
                                                const char *name)
    {
        auto *impl = new ZelRemoteSourceImpl{};
        ConstructSource(impl, type, name);
        ZelRemoteSource handle = {impl};
        ZelMutexLock(&participant->lock);
        ZelVector_ZelRemoteSourcePushBack(&participant->sources, &handle);
        ZelMutexUnlock(&participant->lock);
        // The push raised the count from 1 to 2, and this drops the creating reference again. The
        // returned pointer is therefore good only while the participant's list still holds the
        // source.
        ZelRemoteSourceImplRemoveReference(impl);
        return impl;
    }

    // As the engine removes a participant: its sources first, then it.
    static void DropParticipant(ZelRemoteParticipantImpl *p)
    {
        // A refresh may be copying this list at the same moment. If it already has its handles,
        // the sources live on until it releases them; otherwise it finds the list empty.
        ZelMutexLock(&p->lock);
        ZelVector_ZelRemoteSourceClear(&p->sources);
        ZelMutexUnlock(&p->lock);
        // Must follow the unlock: if this is the last reference, the mutex is destroyed with the
        // participant.
        ZelRemoteParticipantImplRemoveReference(p);
    }

    // The participant must be in the roster, since find would otherwise return end(), which may
    // not be erased. Once it is out of the roster, TearDown does not drop it a second time.
    void Leave(ZelRemoteParticipantImpl *p)
    {
        {
            std::lock_guard<std::mutex> guard(engine.lock);
            engine.roster.erase(std::find(engine.roster.begin(), engine.roster.end(), p));
        }
        // Called after the engine's lock is released. The participant may be freed here, so the
        // caller must not use p afterwards.
        DropParticipant(p);
    }

    // Show leaves the window to its own thread, so the handle has to be waited for. The result is
    // null when there is no window, and tests check it before going on.
    HWND Open()
    {
        ZelClientStatisticsDialogShow(&dialog);
        return static_cast<HWND>(ZelClientStatisticsDialogWaitForWindow(&dialog));
    }

    // The timer's refresh, run on the window's thread and waited for.
    static void Refresh(HWND window) { SendMessageA(window, WM_TIMER, ZEL_CLIENT_STATISTICS_TIMER, 0); }

    // GetDlgItem looks at direct children only, and most controls sit inside group boxes. The path
    // {BANDWIDTH, BANDWIDTH_TX, TX_VIDEO}, with the ids' common prefix left off, takes three steps
    // down to one value field.
    static HWND Child(HWND window, std::initializer_list<int> path)
    {
        for (int id : path)
            window = GetDlgItem(window, id);
        return window;
    }

    static std::string Text(HWND control)
    {
        // Text beyond 127 characters is cut off. The zero fill makes a failed read come out as an
        // empty string.
        char buffer[128] = {};
        GetWindowTextA(control, buffer, sizeof buffer);
        return buffer;
    }

    // Asks for columns until the list has no more, so the row's length is the real column count.
    // Comparing a whole row thus also catches a column too many or too few.
    static std::vector<std::string> Row(HWND list, int item)
    {
        std::vector<std::string> cells;
        for (int sub = 0;; ++sub)
        {
            LVCOLUMNW column = {};
            column.mask = LVCF_WIDTH;
            if (SendMessageA(list, LVM_GETCOLUMNW, WPARAM(sub), reinterpret_cast<LPARAM>(&column)) == 0)
                break;
            cells.push_back(Utf16ToUtf8(GetListItemTextForTesting(list, item, sub)));
        }
        return cells;
    }

    static int Rows(HWND list) { return int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

    // The type is 0 for video, 1 for audio and 2 for application. This relies on the three list
    // ids being consecutive, starting at the video list; TransmitList does the same.
    static HWND ReceiveList(HWND window, int type)
    {
        return Child(window, {ZEL_CLIENT_STATISTICS_ID_RECEIVE, ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO + type});
    }
    static HWND TransmitList(HWND window, int type)
    {
        return Child(window, {ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO + type});
    }

    FakeEngine engine;
    // Left zeroed, because the engine functions above never look into it.
    ZelLocalParticipant participant = {};
    // Not initialised here: SetUp constructs it, and TearDown destroys it even if a test has
    // already closed the window.
    ZelClientStatisticsDialog dialog;
};

TEST_F(ClientStatisticsDialogTest, OpensWithItsTitleGroupsAndColumns)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // The window carries a pointer to its dialog under this property name.
    EXPECT_EQ(GetPropA(window, "stat"), &dialog);
    EXPECT_EQ(Text(window), "Client Statistics");
    EXPECT_EQ(Text(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH)), "Bandwidth");
    EXPECT_EQ(Text(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_TRANSMIT)), "TX");
    EXPECT_EQ(Text(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_RECEIVE)), "RX");
    EXPECT_EQ(Text(Child(window, {ZEL_CLIENT_STATISTICS_ID_RECEIVE, 233})), "Application");
    EXPECT_EQ(Text(Child(window, {ZEL_CLIENT_STATISTICS_ID_TRANSMIT, 235})), "Audio");
    // No refresh has run yet, so this is the field's initial text and not a computed rate.
    EXPECT_EQ(Text(Child(window, {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX,
                                  ZEL_CLIENT_STATISTICS_ID_RX_TOTAL})),
              "0");

    // One list with its expected titles and widths, from left to right.
    struct Case
    {
        HWND list;
        std::vector<std::pair<std::string, int>> columns;
    };
    // Shared by the video and application lists, which are expected to have identical columns. The
    // audio list differs, with Clock/Chan in place of the picture columns.
    const std::vector<std::pair<std::string, int>> receiveVideo = {
        {"Participant", 70},    {"Source Name", 75}, {"Decoder", 53}, {"Resolution", 65}, {"Rec/Dec/Disp", 70},
        {"FIR/NACK", 60},       {"Lost/Concealed", 70}, {"Reordered", 70}, {"Bitrate", 50}, {"FEC", 50}};
    const std::vector<std::pair<std::string, int>> transmitVideo = {
        {"Source Name", 70}, {"Encoder", 53}, {"Resolution", 65}, {"Sampled/Encoded FPS", 70},
        {"FIR/NACK", 60},    {"I-Frames", 60}, {"RTT", 35},       {"Bitrate", 50}};
    const Case cases[] = {
        {ReceiveList(window, 0), receiveVideo},
        {ReceiveList(window, 1),
         {{"Participant", 70}, {"Source Name", 75}, {"Decoder", 53}, {"Clock/Chan", 55}, {"Lost/Concealed", 70},
          {"Reordered", 70}, {"Bitrate", 50}}},
        {ReceiveList(window, 2), receiveVideo},
        {TransmitList(window, 0), transmitVideo},
        {TransmitList(window, 1), {{"Source Name", 70}, {"Encoder", 53}, {"Clock/Chan", 55}, {"Bitrate", 50}}},
        {TransmitList(window, 2), transmitVideo},
    };
    for (const Case &c : cases)
    {
        ASSERT_NE(c.list, nullptr);
        std::vector<std::pair<std::string, int>> columns;
        for (int sub = 0;; ++sub)
        {
            // The list writes the title into this buffer, so it has to be set up anew for each
            // column.
            char16_t title[64] = {};
            LVCOLUMNW column = {};
            column.mask = LVCF_WIDTH | LVCF_TEXT;
            column.pszText = title;
            column.cchTextMax = 64;
            if (SendMessageA(c.list, LVM_GETCOLUMNW, WPARAM(sub), reinterpret_cast<LPARAM>(&column)) == 0)
                break;
            columns.emplace_back(Utf16ToUtf8(title), column.cx);
        }
        EXPECT_EQ(columns, c.columns) << GetDlgCtrlID(c.list);
    }
}

TEST_F(ClientStatisticsDialogTest, BandwidthIsShownInKilobitsPerSecond)
{
    // The quotients are truncated, not rounded: 64999 gives 64 and 999 gives 0. The total of
    // 1300565 is the exact sum of the three rates and must show 1300; adding up the truncated
    // fields would give 1234 + 64 + 0 = 1298.
    engine.shaperRates = {{0, 1234567}, {1, 64999}, {2, 999}, {5, 1300565}};
    engine.sendBitRates = {{0, 2000000}, {1, 32000}, {2, 1000}, {5, 2033000}};
    // 4294967295 / 1000 is 4294967. Read as a signed number it would be -1, and the field would
    // show 0.
    engine.availableSend = 0xFFFFFFFFu;  // no estimate: the unsigned quotient
    engine.availableReceive = 3500999;
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Refresh(window);
    // Box, field and expected text. The TX box is filled from shaperRates and the RX box from
    // sendBitRates, each with its own available bandwidth below.
    const struct
    {
        int box, id;
        const char *text;
    } cases[] = {
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX, ZEL_CLIENT_STATISTICS_ID_TX_VIDEO, "1234"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX, ZEL_CLIENT_STATISTICS_ID_TX_AUDIO, "64"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX, ZEL_CLIENT_STATISTICS_ID_TX_APPLICATION, "0"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX, ZEL_CLIENT_STATISTICS_ID_TX_TOTAL, "1300"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX, ZEL_CLIENT_STATISTICS_ID_TX_AVAILABLE, "4294967"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX, ZEL_CLIENT_STATISTICS_ID_RX_VIDEO, "2000"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX, ZEL_CLIENT_STATISTICS_ID_RX_AUDIO, "32"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX, ZEL_CLIENT_STATISTICS_ID_RX_APPLICATION, "1"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX, ZEL_CLIENT_STATISTICS_ID_RX_TOTAL, "2033"},
        {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX, ZEL_CLIENT_STATISTICS_ID_RX_AVAILABLE, "3500"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(Child(window, {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH, c.box, c.id})), c.text) << c.id;
}

TEST_F(ClientStatisticsDialogTest, TransmitRowsFollowTheirSourcesFormats)
{
    // The types decide the list: two sources go to video, two to audio and one to application.
    // Within a list the rows keep the order in which the sources were added.
    ZelLocalSourceImpl *camera = AddLocalSource(0, "Camera");
    ZelLocalSourceImpl *microphone = AddLocalSource(1, "Microphone");
    ZelLocalSourceImpl *share = AddLocalSource(2, "Desktop");
    ZelLocalSourceImpl *muted = AddLocalSource(1, nullptr);  // no name, no format, no sender
    ZelLocalSourceImpl *second = AddLocalSource(0, "Document camera");
    ZelClientSenderStatistics video = {};
    video.inputFrameRate = 30;
    video.sentFrameRate = 29;
    video.firsReceived = 3;
    video.nacksReceived = 7;
    video.intraFrames = 2;
    // Shown as 45: the figure is divided by one million and truncated.
    video.roundTripTime = 45999999;
    video.inputWidth = 1280;
    video.inputHeight = 720;
    video.bitRate = 512999;
    engine.senderStatistics[camera] = video;
    // This source gets statistics but no format, so the two must be handled apart: its Encoder
    // cell stays blank while the other cells are filled.
    ZelClientSenderStatistics shared = {};
    shared.inputWidth = 1920;
    shared.inputHeight = 1080;
    shared.inputFrameRate = 5;
    shared.sentFrameRate = 4;
    shared.bitRate = 800000;
    engine.senderStatistics[share] = shared;
    ZelClientSenderStatistics audio = {};
    audio.bitRate = 24500;
    engine.senderStatistics[microphone] = audio;
    engine.formats[camera] = {"H264-SVC", 90000, 1};
    engine.formats[microphone] = {"SPEEX", 16000, 1};

    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Refresh(window);
    using Cells = std::vector<std::string>;
    HWND videoList = TransmitList(window, 0);
    ASSERT_EQ(Rows(videoList), 2);
    // 30/29 is input over sent frame rate, 3/7 is FIRs over NACKs, and the bit rate 512999 is cut
    // to 512.
    EXPECT_EQ(Row(videoList, 0), (Cells{"Camera", "H264-SVC", "1280 x 720", "30/29", "3/7", "2", "45", "512"}));
    // Without statistics the cells are blank, not zero. The row itself stays, with just the
    // source's name.
    EXPECT_EQ(Row(videoList, 1), (Cells{"Document camera", "", "", "", "", "", "", ""}));
    HWND audioList = TransmitList(window, 1);
    ASSERT_EQ(Rows(audioList), 2);
    EXPECT_EQ(Row(audioList, 0), (Cells{"Microphone", "SPEEX", "16000/1", "24"}));
    EXPECT_EQ(Row(audioList, 1), (Cells{"", "", "", ""}));
    HWND applicationList = TransmitList(window, 2);
    ASSERT_EQ(Rows(applicationList), 1);
    // The zeros here are real figures of a source that has statistics, in contrast to the blanks
    // of the document camera.
    EXPECT_EQ(Row(applicationList, 0), (Cells{"Desktop", "", "1920 x 1080", "5/4", "0/0", "0", "0", "800"}));
    (void)muted;
    (void)second;

    // Every reference the refresh took has been given back.
    for (ZelLocalSourceImpl *s : engine.localSources)
        EXPECT_EQ(s->refCount, 1);
    // The dialog collects the handles in a vector of its own, which must be empty between
    // refreshes. Reading it from this thread works because Refresh has already returned.
    EXPECT_EQ(dialog.localSources.begin, dialog.localSources.end);
}

TEST_F(ClientStatisticsDialogTest, ReceiveRowsGoByParticipantNameInByteOrder)
{
    // Byte order: "" < "Alice" < "Zed" < "alice" < "bob".
    for (const char *name : {"bob", "Alice", "alice", "", "Zed"})
        AddRemoteSource(AddParticipant(name), 0, (std::string(name) + " cam").c_str());
    // The participants were added in an order unlike the expected one, so a list that merely
    // follows the roster fails. A comparison that ignores case would fail too, by placing "alice"
    // before "Zed".
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Refresh(window);
    HWND list = ReceiveList(window, 0);
    ASSERT_EQ(Rows(list), 5);
    std::vector<std::string> order;
    // Pairs each participant with its source, which shows that whole rows are ordered and not just
    // the first column. The nameless participant gives "| cam", as its source is called " cam".
    for (int row = 0; row < 5; ++row)
        order.push_back(Row(list, row)[0] + "|" + Row(list, row)[1]);
    EXPECT_EQ(order, (std::vector<std::string>{"| cam", "Alice|Alice cam", "Zed|Zed cam", "alice|alice cam",
                                               "bob|bob cam"}));
}

TEST_F(ClientStatisticsDialogTest, ReceiveRowsFollowTheirSourcesStatistics)
{
    ZelRemoteParticipantImpl *carol = AddParticipant("Carol");
    ZelRemoteSourceImpl *camera = AddRemoteSource(carol, 0, "Camera");
    ZelRemoteSourceImpl *microphone = AddRemoteSource(carol, 1, "Microphone");
    ZelRemoteSourceImpl *share = AddRemoteSource(carol, 2, "Screen");
    AddRemoteSource(carol, 1, "Line in");  // neither statistics nor a format
    ZelClientReceiverStatistics video = {};
    video.width = 640;
    video.height = 360;
    // The cell must read 30/28/25, taken from frameRate, frameRates[0] and frameRates[2]. The
    // values 27 and 24 differ from these so that a wrong index shows up.
    video.frameRate = 30;
    video.frameRates[0] = 28;
    video.frameRates[1] = 27;
    video.frameRates[2] = 25;
    video.frameRates[3] = 24;
    video.firsSent = 4;
    video.nacksSent = 11;
    // Appears in no expected cell; the FIR/NACK cell must show nacksSent, which is 11.
    video.nackFeedbackCount = 99;
    // The fraction is in units of 1/2^32: 0x80000000 / 2^32 is 0.5, shown as 50.0.
    video.lossFraction = 0x80000000u;  // a half
    video.concealedFrames = 3;
    // The Reordered cell shows the first counter less the second: 10 - 4 = 6.
    video.reorderCounters[0] = 10;
    video.reorderCounters[1] = 4;
    video.bitRate = 640999;
    video.fecRepairedPackets = 6;
    engine.receiverStatistics[camera] = video;
    ZelClientReceiverStatistics audio = {};
    audio.lossFraction = 42949673u;  // just over 1 %
    audio.concealedFrames = 12;
    // 4 - 10 would wrap to a huge unsigned number, so the cell must show 0 instead.
    audio.reorderCounters[0] = 4;
    audio.reorderCounters[1] = 10;  // behind: no wrapped figure
    audio.bitRate = 40000;
    engine.receiverStatistics[microphone] = audio;
    ZelClientReceiverStatistics shared = {};
    // Slightly less than 100 %, and it must read 100.0: the percentage is rounded to one decimal,
    // unlike the bit rates, which are truncated.
    shared.lossFraction = 0xFFFFFFFFu;
    shared.reorderCounters[0] = 7;
    shared.reorderCounters[1] = 7;
    engine.receiverStatistics[share] = shared;
    engine.formats[camera] = {"H264-SVC", 90000, 1};
    engine.formats[microphone] = {"PCMU", 8000, 1};

    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Refresh(window);
    using Cells = std::vector<std::string>;
    HWND videoList = ReceiveList(window, 0);
    ASSERT_EQ(Rows(videoList), 1);
    EXPECT_EQ(Row(videoList, 0),
              (Cells{"Carol", "Camera", "H264-SVC", "640 x 360", "30/28/25", "4/11", "50.0/3", "6", "640", "6"}));
    HWND audioList = ReceiveList(window, 1);
    ASSERT_EQ(Rows(audioList), 2);
    EXPECT_EQ(Row(audioList, 0), (Cells{"Carol", "Microphone", "PCMU", "8000/1", "1.0/12", "0", "40"}));
    // A source without statistics or format still gets its row, with the participant's and its own
    // name.
    EXPECT_EQ(Row(audioList, 1), (Cells{"Carol", "Line in", "", "", "", "", ""}));
    HWND applicationList = ReceiveList(window, 2);
    ASSERT_EQ(Rows(applicationList), 1);
    EXPECT_EQ(Row(applicationList, 0),
              (Cells{"Carol", "Screen", "", "0 x 0", "0/0/0", "0/0", "100.0/0", "0", "0", "0"}));
}

TEST_F(ClientStatisticsDialogTest, ParticipantWhoLeavesLosesItsRowsAtTheNextRefresh)
{
    ZelRemoteParticipantImpl *a = AddParticipant("Ann");
    ZelRemoteParticipantImpl *b = AddParticipant("Ben");
    ZelRemoteParticipantImpl *c = AddParticipant("Cid");
    // Each participant has one video and one audio source, and Ben alone has an application
    // source. His leaving must shorten two lists and empty the third.
    for (ZelRemoteParticipantImpl *p : {a, b, c})
    {
        AddRemoteSource(p, 0, "cam");
        AddRemoteSource(p, 1, "mic");
    }
    AddRemoteSource(b, 2, "share");
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    Refresh(window);
    EXPECT_EQ(Rows(ReceiveList(window, 0)), 3);
    EXPECT_EQ(Rows(ReceiveList(window, 1)), 3);
    EXPECT_EQ(Rows(ReceiveList(window, 2)), 1);

    // Frees b, as no refresh is running to hold it. Only a and c may be used from here on.
    Leave(b);
    Refresh(window);
    // Ben was the middle row, so Cid has to move up from row 2 to row 1. Dropping just the last
    // row would leave the wrong name there.
    for (int type = 0; type < 2; ++type)
    {
        HWND list = ReceiveList(window, type);
        ASSERT_EQ(Rows(list), 2) << type;
        EXPECT_EQ(Row(list, 0)[0], "Ann");
        EXPECT_EQ(Row(list, 1)[0], "Cid");
    }
    EXPECT_EQ(Rows(ReceiveList(window, 2)), 0);

    // The refresh holds no participant or source beyond itself.
    for (ZelRemoteParticipantImpl *p : {a, c})
    {
        // The one remaining reference is the roster's, and for the sources below it is that of the
        // participant's list.
        EXPECT_EQ(p->refCount, 1);
        for (const ZelRemoteSource *s = p->sources.begin; s != p->sources.end; ++s)
            EXPECT_EQ(s->impl->refCount, 1);
    }
    EXPECT_EQ(dialog.remoteParticipants.begin, dialog.remoteParticipants.end);
    EXPECT_EQ(dialog.remoteSources.begin, dialog.remoteSources.end);
}

// The window's own one-second timer drives the refresh: nothing before the
// period has passed on the model's timer clock, the figures once it has.
TEST_F(ClientStatisticsDialogTest, TheOneSecondTimerRefreshes)
{
    // 7000 / 1000 gives "7", which cannot be mistaken for the initial "0".
    engine.shaperRates = {{0, 7000}};
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    HWND field = Child(window, {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_TX,
                                ZEL_CLIENT_STATISTICS_ID_TX_VIDEO});
    // One millisecond short of the period, so the field must still have its initial text.
    AdvanceTimersForTesting(ZEL_CLIENT_STATISTICS_PERIOD_MS - 1);
    EXPECT_EQ(Text(field), "0");
    AdvanceTimersForTesting(1);
    // The tick is handled on the window's thread, so the new text may appear some time after the
    // clock has moved. The deadline keeps a missing refresh from hanging the test, and the check
    // after the loop then reports it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Text(field) != "7" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(Text(field), "7");
}

TEST_F(ClientStatisticsDialogTest, SizingMovesTheGroupsAndListsIntoTheClientArea)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER));
    RECT client = {};
    ASSERT_TRUE(GetClientRect(window, &client));
    // Two groups of width w share the client width: 11 + w + 3 + w + 11 = 2w + 25. With an odd
    // remainder the spare pixel stays at the right edge.
    const int cx = int(client.right), cy = int(client.bottom), w = (cx - 25) / 2;
    // Returns x, y, width and height in the coordinates of the control's parent. GetWindowRect
    // gives screen positions, so the corner is converted while the size is taken from the
    // difference.
    auto place = [](HWND control) {
        RECT r = {};
        GetWindowRect(control, &r);
        POINT origin = {r.left, r.top};
        ScreenToClient(GetParent(control), &origin);
        return std::vector<long>{origin.x, origin.y, r.right - r.left, r.bottom - r.top};
    };
    using Place = std::vector<long>;
    // The box ends at 9 + 115 = 124, just above the two groups at 125. Their height of cy - 135
    // leaves 10 pixels free at the bottom.
    EXPECT_EQ(place(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH)), (Place{11, 9, cx - 22, 115}));
    EXPECT_EQ(place(Child(window, {ZEL_CLIENT_STATISTICS_ID_BANDWIDTH, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH_RX})),
              (Place{w + 2, 13, 106, 95}));
    EXPECT_EQ(place(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_TRANSMIT)), (Place{11, 125, w, cy - 135}));
    EXPECT_EQ(place(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_RECEIVE)), (Place{w + 14, 125, w, cy - 135}));
    for (int group : {ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_RECEIVE})
    {
        HWND box = GetDlgItem(window, group);
        RECT inside = {};
        GetClientRect(box, &inside);
        // Three lists of height h, with 85 pixels kept for labels and margins. For an inner height
        // of 385, h is 100 and the lists start at 31, 150 and 269, which leaves 19 pixels between
        // them and 16 below the last.
        int h = (int(inside.bottom) - 85) / 3;
        int list = group == ZEL_CLIENT_STATISTICS_ID_TRANSMIT ? ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO
                                                              : ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO;
        int label = group == ZEL_CLIENT_STATISTICS_ID_TRANSMIT ? ZEL_CLIENT_STATISTICS_ID_TRANSMIT_LABEL
                                                               : ZEL_CLIENT_STATISTICS_ID_RECEIVE_LABEL;
        EXPECT_EQ(place(GetDlgItem(box, list)), (Place{10, 31, w - 21, h}));
        EXPECT_EQ(place(GetDlgItem(box, list + 1)), (Place{10, h + 50, w - 21, h}));
        EXPECT_EQ(place(GetDlgItem(box, list + 2)), (Place{10, 2 * h + 69, w - 21, h}));
        // Index 1 is y. Each label sits 16 pixels above its list: h + 34 against h + 50, and 2h +
        // 53 against 2h + 69.
        EXPECT_EQ(place(GetDlgItem(box, label + 1))[1], h + 34);
        EXPECT_EQ(place(GetDlgItem(box, label + 2))[1], 2 * h + 53);
    }
}

TEST_F(ClientStatisticsDialogTest, DraggingStopsAtTheMinimumTrackingSize)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    RECT before = {};
    ASSERT_TRUE(GetWindowRect(window, &before));
    // Asks for 300 by 200, well under the minimum in both directions, so width and height are both
    // held back.
    RECT step = {before.left, before.top, before.left + 300, before.top + 200};
    ASSERT_TRUE(DragSizeForTesting(window, WMSZ_BOTTOMRIGHT, &step, 1));
    RECT after = {};
    ASSERT_TRUE(GetWindowRect(window, &after));
    // These are outer window sizes, frame included, not client sizes.
    EXPECT_EQ(after.right - after.left, 655);
    EXPECT_EQ(after.bottom - after.top, 494);
    // The groups follow the new client area.
    RECT client = {}, box = {};
    GetClientRect(window, &client);
    GetClientRect(GetDlgItem(window, ZEL_CLIENT_STATISTICS_ID_BANDWIDTH), &box);
    // The same width rule as in the sizing test, 11 pixels on either side, now reached by dragging
    // instead of SetWindowPos.
    EXPECT_EQ(box.right, client.right - 22);
}

TEST_F(ClientStatisticsDialogTest, SecondShowDoesNothingAndCloseLetsShowOpenAgain)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // Counted before the second Show, so that a second window would be noticed even if the dialog
    // still reported the first.
    size_t windows = CountWindowsForTesting();
    ZelClientStatisticsDialogShow(&dialog);
    EXPECT_EQ(ZelClientStatisticsDialogWaitForWindow(&dialog), window);
    EXPECT_EQ(CountWindowsForTesting(), windows);
    ZelClientStatisticsDialogClose(&dialog);
    // Checked without waiting, so Close must not return before the window is gone.
    EXPECT_FALSE(IsWindow(window));
    // With no window to come, the wait has to return null and not block.
    EXPECT_EQ(ZelClientStatisticsDialogWaitForWindow(&dialog), nullptr);
    // The new window is left open on purpose for TearDown, which thereby also covers destroying a
    // dialog whose window is open.
    EXPECT_NE(Open(), nullptr);
}

TEST_F(ClientStatisticsDialogTest, UserCloseEndsTheWindow)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // Here the window ends from its own side, without the dialog's Close being called first.
    ASSERT_TRUE(CloseForTesting(window));
    ZelClientStatisticsDialogClose(&dialog);  // waits for the thread
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(ZelClientStatisticsDialogWaitForWindow(&dialog), nullptr);
}

// Close and destruction from other threads while the window refreshes.
TEST_F(ClientStatisticsDialogTest, ClosedAndDestroyedFromOtherThreads)
{
    // One remote and one local source, so that an interrupted refresh has references it could fail
    // to give back.
    AddRemoteSource(AddParticipant("Ann"), 0, "cam");
    AddLocalSource(1, "mic");
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // The message may arrive before, during or after the closing. In each case SendMessage has to
    // return, or the join below would hang.
    std::thread refresher([&] { Refresh(window); });
    std::thread closer([&] { ZelClientStatisticsDialogClose(&dialog); });
    closer.join();
    refresher.join();
    EXPECT_FALSE(IsWindow(window));

    // Nobody waits for the window this time, so the destruction may come while it is still being
    // opened.
    ZelClientStatisticsDialogShow(&dialog);
    std::thread destroyer([&] {
        ZelClientStatisticsDialogDestruct(&dialog);
        // Constructed again so that the fixture's own destruction has a dialog.
        ZelClientStatisticsDialogConstruct(&dialog, &participant, ZelAllocatorGetDefault());
    });
    destroyer.join();
    // The dialog was newly constructed and never shown, so it has no window to wait for.
    EXPECT_EQ(ZelClientStatisticsDialogWaitForWindow(&dialog), nullptr);
    // Only the engine's own references remain, whatever point the refresh had reached when the
    // window closed.
    EXPECT_EQ(engine.roster[0]->refCount, 1);
    EXPECT_EQ(engine.localSources[0]->refCount, 1);
}


TEST_F(ClientStatisticsDialogTest, EveryControlDrawsWithTheDefaultGuiFont)
{
    HWND window = Open();
    ASSERT_NE(window, nullptr);
    // "Bandwidth" with its two boxes, 4 column titles, 4 row titles and
    // 10 value fields; each streams group with three labels and lists.
    std::vector<void *> fonts = ControlFonts(window);
    // Comparing whole vectors checks the number of controls as well as each font: 3 + 4 + 4 + 10 +
    // 14 = 35 entries. A new control in the dialog means changing this sum.
    EXPECT_EQ(fonts, std::vector<void *>(3 + 4 + 4 + 10 + 2 * 7, gdi::GetStockObject(gdi::DEFAULT_GUI_FONT)));
    // Without this, the comparison above would also hold if each control had a null font and the
    // stock font were null too.
    EXPECT_NE(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT), nullptr);
}

}  // namespace
