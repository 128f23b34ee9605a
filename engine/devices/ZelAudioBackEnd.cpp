// The audio back-end choice and the device description list.
#include "ZelAudioBackEnd.h"

#include <atomic>
#include <new>

#include "ZelDevices.h"
#include "ZelLog.h"
#include "ZelVectorImpl.h"
#include "media/AudioEndpoint.h"
#include "win/Environment.h"

namespace {

// Decides once which audio interface the process uses, and gives device description lists their
// copy, assign and destroy operations. The vector defined below takes these operations as its
// element policy, and the append function builds a temporary description, pushes it and destroys
// it with the same policy. A description owns three strings, so a construction that fails midway
// undoes the strings already built. The interface choice lives in one atomic, which lets threads
// race to the first decision without a lock.
struct ZelAudioDeviceDescriptionOps
{
    static constexpr bool kPlain = false;
    static ZelAudioDeviceDescription *CopyConstruct(ZelAudioDeviceDescription *d, const ZelAudioDeviceDescription *s)
    {
        if (ZelStringConstructCopy(&d->name, &s->name) == NULL)
            return NULL;
        if (ZelStringConstructCopy(&d->manufacturer, &s->manufacturer) == NULL)
        {
            ZelStringDestruct(&d->name);
            return NULL;
        }
        if (ZelStringConstructCopy(&d->id, &s->id) == NULL)
        {
            ZelStringDestruct(&d->manufacturer);
            ZelStringDestruct(&d->name);
            return NULL;
        }
        return d;
    }
    static ZelAudioDeviceDescription *Assign(ZelAudioDeviceDescription *d, const ZelAudioDeviceDescription *s)
    {
        // Assignment stops at the first string that fails, so a NULL result can leave the earlier
        // fields already replaced; all three remain valid to destroy.
        if (ZelStringAssign(&d->name, &s->name) == NULL || ZelStringAssign(&d->manufacturer, &s->manufacturer) == NULL ||
            ZelStringAssign(&d->id, &s->id) == NULL)
            return NULL;
        return d;
    }
    static void Destruct(ZelAudioDeviceDescription *r)
    {
        ZelStringDestruct(&r->id);
        ZelStringDestruct(&r->manufacturer);
        ZelStringDestruct(&r->name);
    }
};

// 0 undecided, 1 the endpoint service, 2 the legacy interface.
std::atomic<int> s_choice{0};

bool EqualsIgnoringAsciiCase(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
    {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    // Both must end together, so a mere prefix such as "Direct" does not match "DirectSound".
    return i == a.size() && b[i] == '\0';
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelAudioDeviceDescription, ZelAudioDeviceDescriptionOps)

ZelBool ZelAudioDeviceDescriptionAppend(ZelVector_ZelAudioDeviceDescription *list, const char *name,
                                        const char *manufacturer, const char *id)
{
    ZelAllocator *allocator = list->allocator;
    ZelAudioDeviceDescription d;
    if (ZelStringConstructCStr(&d.name, name, allocator) == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCStr(&d.manufacturer, manufacturer, allocator) == NULL)
    {
        ZelStringDestruct(&d.name);
        return ZEL_FALSE;
    }
    if (ZelStringConstructCStr(&d.id, id, allocator) == NULL)
    {
        ZelStringDestruct(&d.manufacturer);
        ZelStringDestruct(&d.name);
        return ZEL_FALSE;
    }
    ZelBool ok = ZelVector_ZelAudioDeviceDescriptionPushBack(list, &d);
    // The temporary is destroyed whether or not the push worked, so its strings end with this
    // call.
    ZelAudioDeviceDescriptionOps::Destruct(&d);
    return ok;
}

ZelBool ZelCoreAudioIsSupported(void)
{
    int choice = s_choice.load();
    if (choice != 0)
        return choice == 1;
    // An unset variable becomes an empty string, which does not match "DirectSound" and so leaves
    // the decision to the endpoint probe. A match skips the probe.
    std::string setting = win::GetEnvironmentVariable("SARVO_AUDIO_FRAMEWORK").value_or("");
    // The endpoint service "loads" when it opens; nothing stays loaded.
    bool coreAudio = !EqualsIgnoringAsciiCase(setting, "DirectSound") && media::audio::EndpointServiceAvailable();
    int expected = 0;
    // Threads that arrive together may each probe, but one exchange wins; that thread alone logs,
    // and the others drop their own result.
    if (s_choice.compare_exchange_strong(expected, coreAudio ? 1 : 2))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, ZelDeviceManagerGetLogCategory(),
                       coreAudio ? "ZelAudioCapturer using Core Audio" : "ZelAudioCapturer using Direct Sound");
    // Reads the stored value rather than the local one, so a thread that lost the exchange still
    // returns the winner's answer.
    return s_choice.load() == 1;
}

void ZelCoreAudioResetChoiceForTesting(void)
{
    s_choice.store(0);
}
