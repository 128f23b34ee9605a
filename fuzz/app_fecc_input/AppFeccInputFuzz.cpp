// Far-end camera control under arbitrary input from the conference. The
// input is a list of steps separated by NUL bytes; a step's first byte picks
// what it is (bits 0-2) and the sender (bits 3-4: the router, a participant,
// a stranger, this endpoint's own URI) and a name or flag (bits 5-7); the
// rest is its text or bytes. The first byte is the pick plus one, so that
// every pick can start a step. Every OUT event's block is read whole and its
// text fields must end inside them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppFecc.h"
#include "AppFeccInternal.h"
#include "AppLogic.h"
#include "InitializedLibrary.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelTimer.h"

namespace
{

void Terminated(const unsigned char *block, ZelUint32 size, ZelUint32 offset, ZelUint32 field)
{
    if (offset + field > size || memchr(block + offset, '\0', field) == nullptr)
        std::abort();
}

void OutEvent(ZelUint32 id, void *param, ZelUint32 size, void *)
{
    const auto *block = static_cast<const unsigned char *>(param);
    unsigned sum = 0;
    for (ZelUint32 i = 0; block != nullptr && i < size; i++)
        sum += block[i];
    (void)sum;
    switch (id)
    {
    case SARVO_CLIENT_OUT_EVENT_FECC_CAMERA_CONTROL:
        Terminated(block, size, 0, 257);
        Terminated(block, size, 264, 128);
        Terminated(block, size, 392, 128);
        break;
    case SARVO_CLIENT_OUT_EVENT_GROUP_CHAT:
    case SARVO_CLIENT_OUT_EVENT_PRIVATE_CHAT:
        Terminated(block, size, 0, 257);
        Terminated(block, size, 257, 128);
        Terminated(block, size, 385, 1025);
        break;
    case SARVO_CLIENT_OUT_EVENT_GROUP_CHAT_LONG:
    case SARVO_CLIENT_OUT_EVENT_PRIVATE_CHAT_LONG:
        Terminated(block, size, 0, 257);
        Terminated(block, size, 257, 128);
        Terminated(block, size, 385, 4096);
        break;
    case SARVO_CLIENT_OUT_EVENT_FECC_PARTICIPANT:
        Terminated(block, size, 4, 257);
        break;
    default:
        break;
    }
}

const char *const kSenders[] = {nullptr, "scxp:bob@127.0.0.1", "scxp:eve@127.0.0.1", "scxp:me@127.0.0.1:5070"};
const char *const kNames[] = {"ConfData", "ConfMsg", "Recording", "recording", "Camera", "Other", "", "RECORDING"};

struct World
{
    applib::InitializedLibrary library{"/tmp/fuzz-fecc-XXXXXX"};  // first: the logic's devices need it
    zeltest::FakeStack stack{ZelAllocatorGetDefault()};
    ZelTimerManager timers;
    ZelLocalParticipant lp;
    AppLogic logic;
    AppYcapClient *ycap = nullptr;  // the camera control's, which parses conference messages on its thread

    World()
    {
        const ZelInt32 rect[4] = {};
        if (!library.Ok() || AppLogicConstruct(&logic, &OutEvent, nullptr, nullptr, rect, ZelAllocatorGetDefault()) == nullptr)
            std::abort();
        logic.callState.store(APP_STATE_JOINED);
        appConfig.unsignedValues[APP_CONFIG_FeccEndpoint] = 1;
        appConfig.unsignedValues[APP_CONFIG_FeccController] = 1;
        ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault());
        ZelInt32 status;
        if (ZelLocalParticipantConstruct(&lp, "Me", stack.Handle(), nullptr, ZEL_FALSE, nullptr, &timers, nullptr,
                                         nullptr, ZelAllocatorGetDefault(), &status) == nullptr ||
            !ZelCsConfClientInitialize())
            std::abort();
        AppFeccSetAppParticipant(&lp);
        AppFeccConfClientInit(&logic, &lp, nullptr, &timers);
        appfecc::State &fecc = appfecc::Fecc();
        std::lock_guard<std::mutex> hold(fecc.lock);
        ycap = fecc.ycap;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *world = new World();  // kept for the process, as the engine keeps its one state
    const char *p = (const char *)data;
    const char *end = p + size;
    while (p < end)
    {
        const char *stop = (const char *)memchr(p, '\0', (size_t)(end - p));
        if (stop == nullptr)
            stop = end;
        if (stop > p)
        {
            const unsigned pick = (unsigned char)*p - 1u;
            const char *sender = kSenders[(pick >> 3) & 3];
            const std::string text(p + 1, stop);
            const auto *bytes = reinterpret_cast<const ZelUint8 *>(text.data());
            switch (pick & 7)
            {
            case 0:
                AppFeccOnConferenceGenericData(sender, kNames[(pick >> 5) & 7], text.c_str());
                break;
            case 1:
                AppFeccOnCameraGenericData(text.c_str(), static_cast<ZelUint32>(text.size()));
                break;
            case 2:
            {
                ZelUint32 v[3] = {};
                for (size_t i = 0; i < 3 && i < text.size(); i++)
                    v[i] = bytes[i] % 4;
                AppFeccOnConfClientCameraControl(sender != nullptr ? sender : "", (pick & 0x20) ? &v[0] : nullptr,
                                                 (pick & 0x40) ? &v[1] : nullptr, (pick & 0x80) ? &v[2] : nullptr);
                break;
            }
            case 3:
                AppFeccOnConfClientVisca(sender != nullptr ? sender : "", bytes, static_cast<ZelUint32>(text.size()),
                                         (pick & 0x20) ? ZEL_TRUE : ZEL_FALSE);
                break;
            case 4:
                AppFeccTextMessageReceived(sender, text.c_str(), (pick >> 5) & 1);
                break;
            case 5:
            {
                AppFeccCameraControl block;
                memset(&block, 0xA5, sizeof block);
                memcpy(&block, text.data(), text.size() < sizeof block ? text.size() : sizeof block);
                AppFeccSendCameraControl(&world->logic, &block);
                break;
            }
            case 6:
                if (pick & 0x20)
                    AppFeccSendPrivateCommand(text.data(), static_cast<ZelUint32>(text.size()));
                else
                    AppFeccSendPrivateTextMessage(text.data(), static_cast<ZelUint32>(text.size()));
                break;
            default:
            {
                AppFeccListRequest list;
                AppFeccOnGuiGetFeccListRequest(&world->logic, &list, sizeof list);
                AppFeccParticipantDetails details = {};
                AppFeccFillParticipantsDetailsFromUri(text.c_str(), &details, (pick >> 5) & 1);
                break;
            }
            }
        }
        p = stop + 1;
    }
    // What the input queued for the client's thread is handled before the
    // input ends: left to the thread, its blocks would be freed, and the
    // thread's own made, while the next input runs.
    AppYcapClientWaitIdle(world->ycap);
    return 0;
}
