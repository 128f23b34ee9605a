// Every command a host can send a started engine: IN events and private IN
// events (copied into the logic's queue and handled on its thread), requests
// and private requests (answered in place), with arbitrary block sizes and
// bytes. The host's side of the contract holds: a block is as large as the
// size given with it, a private request's data pointer points at such a
// block, and where a block carries a pointer to the host's memory (the
// speaker test's and the sounds' WAVE images with their lengths, the
// background's pixels) it points at memory made of the input's bytes, as a
// host's would.
//
// Input: table (byte 0, low two bits; its six high bits all set give the
// input the real manager client), call state (byte 1, left alone while a
// join runs and for a background set during a call), row index (bytes
// 2-3), block size (bytes 4-7, below 80,000), private-request index (bytes
// 8-11), then the bytes the block repeats.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../StartedEngine.h"
#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicDeviceTests.h"
#include "AppLogicFrameworkCommands.h"
#include "AppLogicInCall.h"
#include "AppLogicJoin.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "DeviceDetail.h"
#include "SarvoClient.h"
#include "SarvoClientSoapInterface.h"

namespace {

std::mutex s_lock;
std::condition_variable s_acknowledged;
size_t s_acknowledgements = 0;
// The sounds handed to the engine, by address: a host keeps a sound until
// the engine says it is done with it.
std::map<const void *, std::vector<uint8_t>> s_sounds;
// The speaker test's images, oldest first: the test copies its image while
// it handles the event, then reports its start.
std::deque<std::vector<uint8_t>> s_copied;

void Callback(ZelUint32 id, void *param, ZelUint32 size, void *)
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (id == SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE && param != nullptr && size >= sizeof(void *)) {
        const void *image = nullptr;
        memcpy(&image, param, sizeof(image));
        s_sounds.erase(image);
        return;
    }
    if (id == SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS && param != nullptr && size >= 8) {
        ZelUint32 record[2];
        memcpy(record, param, sizeof(record));
        if (record[0] == SARVO_CLIENT_DEVICE_TYPE_SPEAKER && record[1] == 1 && !s_copied.empty()) s_copied.pop_front();
        return;
    }
    if (id != SARVO_CLIENT_OUT_EVENT_END_PROGRESS) return;
    ++s_acknowledgements;
    s_acknowledged.notify_all();
}

// The manager client the logic drives: mostly a stand-in that connects
// nowhere. A real client's attempt to reach a fuzzed address outlives the
// input that starts it (its stop waits a quarter of a second for an answer),
// so each sign-in would end holding the attempt's memory and be searched for
// leaks. The stand-in keeps what the logic sees of a client with no manager
// to reach: connecting from a start until the next stop, never registered.
// An input whose first byte has its six high bits set gets the real client,
// whose attempt it then ends before it returns.
std::atomic<bool> s_managerConnecting{false};

ZelBool ManagerStart(const AppEpmpClientStartParams *, void *)
{
    s_managerConnecting.store(true);
    return ZEL_TRUE;
}
ZelBool ManagerStop(void *)
{
    s_managerConnecting.store(false);
    return ZEL_TRUE;
}
ZelBool ManagerRegistered(void *) { return ZEL_FALSE; }
ZelBool ManagerConnecting(void *) { return s_managerConnecting.load() ? ZEL_TRUE : ZEL_FALSE; }
ZelUint32 ManagerConnectionType(void *) { return APP_EPMP_CONNECTION_NONE; }
ZelBool ManagerParticipantId(char *, ZelUint32, void *) { return ZEL_FALSE; }
ZelBool ManagerSendMessage(const void *, ZelUint32, void *) { return ZEL_FALSE; }

const AppLogicManagerClient kStandInManager = {ManagerStart,      ManagerStop,           ManagerRegistered,
                                               ManagerConnecting, ManagerConnectionType, ManagerParticipantId,
                                               ManagerSendMessage, nullptr};

bool RealManager(const uint8_t *data) { return (data[0] & 0xFC) == 0xFC; }

// Polls for up to `limit` while `busy` holds.
template <typename Busy>
void WaitWhile(Busy busy, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (busy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Ends the real client's attempt the input may have started (the start is
// queued to the client's thread, the stop after it), and hands the logic
// the stand-in again, idle as the real client now is.
void EndRealManager()
{
    const AppLogicManagerClient real = AppLogicCurrentManagerClient();
    const auto idle = [&real] { return !real.isConnecting(real.context) && !real.isRegistered(real.context); };
    WaitWhile(idle, std::chrono::milliseconds(5));
    real.stop(real.context);
    WaitWhile([&idle] { return !idle(); }, std::chrono::milliseconds(400));
    s_managerConnecting.store(false);
    AppLogicSetManagerClientForTest(&kStandInManager);
}

void StartOnce()
{
    static const bool started = [] {
        AppLogicSetManagerClientForTest(&kStandInManager);
        fuzzengine::StartEngine("/tmp/host-commands-fuzz-XXXXXX", Callback);
        return true;
    }();
    (void)started;
}

// Waits until the event thread handled everything queued so far: the
// CANCEL queued last is acknowledged after them.
void Drain()
{
    size_t before;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        before = s_acknowledgements;
    }
    if (!SarvoClientSendEvent(200, nullptr, 0)) return;
    std::unique_lock<std::mutex> hold(s_lock);
    s_acknowledged.wait(hold, [before] { return s_acknowledgements > before; });
}

// The work a command may leave running on the engine's own threads.
struct Running {
    bool join, framework, background, sound, speakerTest;
    ZelUint32 requests;
};

Running Snapshot()
{
    Running now;
    now.join = AppLogicGetJoinState(&appLogic)->joinRunning.load() != 0;
    now.framework = AppLogicFrameworkStartRunning();
    now.background = AppLogicBackgroundRunning();
    now.requests = SoapInterfaceActiveThreadCount();
    std::lock_guard<std::mutex> hold(s_lock);
    now.sound = !s_sounds.empty() || AppLogicAudioSoundBusy();
    now.speakerTest = !s_copied.empty() || AppLogicSoundBusy();
    return now;
}

// True while work that was not running at `before` still runs.
bool StillRunning(const Running &before)
{
    const Running now = Snapshot();
    return (now.join && !before.join) || (now.framework && !before.framework) ||
           (now.background && !before.background) || (now.sound && !before.sound) ||
           (now.speakerTest && !before.speakerTest) || now.requests > before.requests;
}

// Waits for the work the input's command started on the engine's threads (a
// join, a framework start, a background, a sound or the speaker test, portal
// requests) to end, then for the events that work queued to be handled: an
// input that ended holding what they hold would be run again and searched
// for leaks, most of a run's time. Work already running when the input
// began (a tone that repeats until it is stopped, work that outlived an
// earlier wait) is not waited for, and no wait is longer than a quarter of
// a second, so work that does not end alone stays as it was.
void Settle(const Running &before)
{
    const auto running = [&before] { return StillRunning(before); };
    const bool waited = running();
    WaitWhile(running, std::chrono::milliseconds(250));
    if (waited) Drain();
}

// A background set during a call is applied again every 200 ms until the
// call ends: two seconds of an input for the same picture, and the next
// background waits for it. The host's background comes outside a call.
bool InCall(ZelUint32 state) { return state == APP_STATE_JOINED || state == APP_STATE_JOINING; }

// The portal history as it stands.
std::vector<std::string> PortalHistory()
{
    std::vector<std::string> entries;
    const ZelUint32 count = AppConfigurationGetNumOfPortalHistory(&appConfig);
    for (ZelUint32 i = 0; i < count; ++i) entries.emplace_back(AppConfigurationGetPortalHistoryAt(&appConfig, i));
    return entries;
}

// Each sign-in appends its portal address to the portal history, and the
// configuration keeps every list it has held to the end: a run's sign-ins
// would add a longer list each, and libFuzzer, seeing the heap grow on the
// input's second run too, would search it for leaks. Nothing the commands
// reach reads past the first five entries (the history's requests, its
// update after a sign-in), so once an input leaves more, the history is
// put back as it was before, as a host may with the exported functions.
void TrimPortalHistory(const std::vector<std::string> &before)
{
    if (AppConfigurationGetNumOfPortalHistory(&appConfig) <= SARVO_CLIENT_PORTAL_HISTORY_ENTRIES) return;
    AppConfigurationClearPortalHistory(&appConfig);
    for (const std::string &entry : before) AppConfigurationAddPortalHistory(&appConfig, entry.c_str());
}

ZelUint32 Read32(const uint8_t *data) { return data[0] | data[1] << 8 | data[2] << 16 | (ZelUint32)data[3] << 24; }

// A WAVE image of the input's bytes, as the host holds it: whatever its
// RIFF header claims, the record's length is the image's own.
std::vector<uint8_t> Image(const uint8_t *bytes, size_t length)
{
    std::vector<uint8_t> image(bytes, bytes + length);
    if (image.empty()) image.resize(1);
    return image;
}

// The speaker test's start with a sound record (a shorter block is refused
// before any image is read).
bool SpeakerTestRecord(ZelUint32 table, ZelUint32 id, size_t blockSize)
{
    return table == 0 && id == SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER &&
           blockSize >= SARVO_CLIENT_SOUND_RECORD_SIZE;
}

void PutRecord(std::vector<uint8_t> &block, const void *image, ZelUint32 size)
{
    memcpy(block.data(), &image, sizeof(image));
    memcpy(block.data() + offsetof(SarvoClientSoundRecord, length), &size, sizeof(size));
}

// Puts the host's pointers into the block of an event that carries them;
// returns the pixels handed over with a background (the engine's to free
// once it takes the event), else null.
void *PutHostPointers(ZelUint32 table, ZelUint32 id, std::vector<uint8_t> &block, const uint8_t *bytes, size_t length)
{
    if (SpeakerTestRecord(table, id, block.size())) {
        std::lock_guard<std::mutex> hold(s_lock);
        s_copied.push_back(Image(bytes, length));
        PutRecord(block, s_copied.back().data(), static_cast<ZelUint32>(s_copied.back().size()));
    } else if (table == 0 && block.size() >= SARVO_CLIENT_SOUND_RECORD_SIZE &&
               (id == SARVO_CLIENT_IN_EVENT_PLAY_SOUND || id == SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE ||
                id == SARVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE)) {
        // While a sound plays, a ringtone or calling tone is refused without
        // a word, and outside JOINED a played sound is dropped unread and
        // unreported: each gets a sound that lives as long as the process
        // (an image of its own would be held for an end report that never
        // comes, and count as a sound still playing for the rest of the run).
        static const uint8_t kSilent[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
        const void *data = kSilent;
        ZelUint32 size = sizeof(kSilent);
        const bool dropped = id == SARVO_CLIENT_IN_EVENT_PLAY_SOUND && appLogic.callState.load() != APP_STATE_JOINED;
        if (!AppLogicAudioSoundBusy() && !dropped) {
            std::vector<uint8_t> image = Image(bytes, length);
            data = image.data();
            size = static_cast<ZelUint32>(image.size());
            std::lock_guard<std::mutex> hold(s_lock);
            s_sounds[data] = std::move(image);
        }
        PutRecord(block, data, size);
    } else if (table == 1 && id == SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND &&
               block.size() >= sizeof(SarvoClientPrivateInEventSetBackground)) {
        // A request while the last one's thread runs is refused and the
        // pixels stay the host's: the next is sent once that thread ended.
        // An earlier request still queued can take its place all the same;
        // its pixels then stay reachable here, never touched again.
        // Never destroyed: a static vector's destructor runs before the
        // leak check at exit, and the pixels it held would show as leaked.
        static std::vector<void *> *s_handedOver = new std::vector<void *>;
        while (AppLogicBackgroundRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        void *pixels = malloc(length ? length : 1);
        if (length) memcpy(pixels, bytes, length);
        s_handedOver->push_back(pixels);
        memcpy(block.data() + offsetof(SarvoClientPrivateInEventSetBackground, pixels), &pixels, sizeof(pixels));
        return pixels;
    }
    return nullptr;
}

// Runs the input's command and waits for what it started.
void RunCommand(const uint8_t *data, size_t size)
{
    const ZelUint32 table = data[0] & 3;
    const ZelUint32 count = AppLogicCommandCount(table);
    const ZelUint32 id = AppLogicCommandId(table, (data[2] | data[3] << 8) % count);
    // While a join's thread runs, the call state is the join's (JOINING
    // until the thread's end is handled): a state put over it would let a
    // framework start rebuild the object the join is building its
    // participant on, which no host can bring about.
    const bool joining = AppLogicGetJoinState(&appLogic)->joinRunning.load() != 0;
    const ZelUint32 state = data[1] % APP_STATE_COUNT;
    if (!joining && !(table == 1 && id == SARVO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND && InCall(state)))
        appLogic.callState.store(state);
    const ZelUint32 blockSize = Read32(data + 4) % 80000;
    const ZelUint32 index = Read32(data + 8);
    const uint8_t *bytes = data + 12;
    const size_t length = size - 12;
    const Running before = Snapshot();
    const std::vector<std::string> history = PortalHistory();
    const bool realManager = RealManager(data);
    if (realManager) AppLogicSetManagerClientForTest(nullptr);
    std::vector<uint8_t> block(blockSize);
    for (ZelUint32 i = 0; i < blockSize && length != 0; ++i) block[i] = bytes[i % length];
    // The plug-in list request carries the host's buffer: it lies in the
    // block's tail, and its size field is kept within it.
    if (table == 3 && id == 302204 && blockSize >= 16) {
        char *buffer = reinterpret_cast<char *>(block.data()) + 16;
        memcpy(block.data(), &buffer, sizeof(buffer));
        ZelUint32 bufferSize = Read32(block.data() + 8) % (blockSize - 15);
        memcpy(block.data() + 8, &bufferSize, sizeof(bufferSize));
    }

    switch (table) {
    case 0:
    case 1: {
        void *pixels = PutHostPointers(table, id, block, bytes, length);
        if (!SarvoClientSendEvent(id, blockSize ? block.data() : nullptr, blockSize)) {
            free(pixels);
            // Never queued: no report will come for the image just added.
            std::lock_guard<std::mutex> hold(s_lock);
            if (SpeakerTestRecord(table, id, blockSize)) s_copied.pop_back();
        }
        Drain();
        break;
    }
    case 2:
        SarvoClientSendRequest(id, blockSize ? block.data() : nullptr, blockSize);
        break;
    default: {
        SarvoClientPrivateRequest request{id, blockSize ? block.data() : nullptr, blockSize, index};
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
        break;
    }
    }
    Settle(before);
    if (realManager) EndRealManager();
    TrimPortalHistory(history);
    if (!AppLogicGetJoinState(&appLogic)->joinRunning.load()) {
        appLogic.callState.store(APP_STATE_IDLE);
        // A host's end of a call that the state put up here: the call's
        // clean-up clears the flag, and no call ran to clean up.
        AppLogicGetCall(&appLogic)->forceTerminate.store(0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12) return 0;
    StartOnce();
    const long long heapBlocks = fuzzengine::HeapBlocks();
    // The command's own copies (its block, the history before it) are
    // freed as it returns.
    RunCommand(data, size);
    fuzzengine::WaitForHeapToSettle(heapBlocks);
    return 0;
}
