// The "Audio Debug" window: template, controls, the once-a-second refresh
// and the window thread.
#include "ZelAudioDebugDialog.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "ZelDialogThread.h"
#include "win/Dialog.h"
#include "win/Text.h"

using namespace win;

#define ZEL_AUDIO_DEBUG_TEMPLATE_BYTES 2048u
#define ZEL_AUDIO_DEBUG_NS_PER_MS 1000000u

static const char kStatProperty[] = "stat";
static const char kAudioProperty[] = "audio";

struct ZelAudioDebugDialogWindow
{
    ZelDialogThread thread;
    void *templateMemory = nullptr;
};

ZelUint32 ZelAudioDebugBarColour(ZelInt64 fill, ZelInt64 low, ZelInt64 high, ZelInt64 max)
{
    if (fill > max - 5)
        return ZEL_AUDIO_DEBUG_RED;
    if (fill > high)
        return ZEL_AUDIO_DEBUG_YELLOW;
    if (fill < 5)
        return ZEL_AUDIO_DEBUG_RED;
    if (fill < low)
        return ZEL_AUDIO_DEBUG_YELLOW;
    return ZEL_AUDIO_DEBUG_GREEN;
}

namespace {

const uint32_t SS_RIGHT = 0x0002;
const uint32_t SS_SUNKEN = 0x1000;
const uint32_t PBS_SMOOTH = 0x01;

void BuildTemplate(unsigned char *memory)
{
    ZelDialogTemplate writer = {memory, ZEL_AUDIO_DEBUG_TEMPLATE_BYTES, 0, false};
    writer.Head({WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_SETFONT, 0, 0, 10, 10, 320,
                 145},
                "Audio Debug");
}

void Control(HWND dialog, const char *className, const char *text, uint32_t style, int x, int y, int cx, int cy,
             int id)
{
    ZelDialogCreateControl(dialog, className, text, style, x, y, cx, cy, id);
}

void BuildControls(HWND dialog)
{
    Control(dialog, "static", "Playback Clock:", 0, 5, 10, 80, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
    Control(dialog, "static", "", SS_SUNKEN, 95, 10, 40, 18, ZEL_AUDIO_DEBUG_ID_PLAYBACK_CLOCK);
    Control(dialog, "static", "Capturer Clock:", 0, 145, 10, 80, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
    Control(dialog, "static", "", SS_SUNKEN, 235, 10, 40, 18, ZEL_AUDIO_DEBUG_ID_CAPTURER_CLOCK);
    for (int i = 0; i < int(ZEL_AUDIO_DEBUG_ROWS); ++i)
    {
        int y = 40 * i, id = ZEL_AUDIO_DEBUG_ID_ROW(i);
        Control(dialog, "static", "", SS_SUNKEN, 5, y + 35, 75, 18, id);
        Control(dialog, "msctls_progress32", "", PBS_SMOOTH, 90, y + 35, 180, 18, id + 1);
        Control(dialog, "static", "", SS_SUNKEN, 280, y + 35, 30, 18, id + 2);
        Control(dialog, "static", "ms", 0, 315, y + 35, 20, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
        Control(dialog, "static", "Overrun:", SS_RIGHT, 340, y + 20, 50, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
        Control(dialog, "static", "Underrun:", SS_RIGHT, 340, y + 40, 50, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
        Control(dialog, "static", "", SS_SUNKEN | SS_RIGHT, 400, y + 20, 40, 18, id + 3);
        Control(dialog, "static", "", SS_SUNKEN | SS_RIGHT, 400, y + 40, 40, 18, id + 4);
        Control(dialog, "static", "ms", 0, 450, y + 20, 20, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
        Control(dialog, "static", "ms", 0, 450, y + 40, 20, 18, ZEL_AUDIO_DEBUG_ID_LABEL);
        Control(dialog, "static", "0", 0, 87, y + 54, 25, 12, ZEL_AUDIO_DEBUG_ID_LABEL);
        Control(dialog, "static", "", 0, 130, y + 54, 25, 12, id + 5);
        Control(dialog, "static", "", 0, 210, y + 54, 25, 12, id + 6);
        Control(dialog, "static", "", 0, 260, y + 54, 25, 12, id + 7);
    }
}

void SetText(HWND dialog, int id, const char *text) { SetWindowTextA(GetDlgItem(dialog, id), text); }

void SetNumber(HWND dialog, int id, ZelInt64 value)
{
    char text[32];
    snprintf(text, sizeof text, "%i", int(value));
    SetText(dialog, id, text);
}

ZelInt64 Ms(ZelUint64 ns) { return ZelInt64(ns / ZEL_AUDIO_DEBUG_NS_PER_MS); }

void Refresh(ZelAudioDebugDialog *dialog, HWND window)
{
    ZelMutexLock(&dialog->lock);
    if (dialog->capturer != nullptr)
        SetNumber(window, ZEL_AUDIO_DEBUG_ID_CAPTURER_CLOCK, ZelAudioCapturerGetMeasuredSampleRate(dialog->capturer));
    else
        SetText(window, ZEL_AUDIO_DEBUG_ID_CAPTURER_CLOCK, "");
    if (dialog->playbackDevice == nullptr)
    {
        SetText(window, ZEL_AUDIO_DEBUG_ID_PLAYBACK_CLOCK, "");
        ZelMutexUnlock(&dialog->lock);
        return;
    }
    ZelAudioPlaybackDeviceGetStreamStats(dialog->playbackDevice, &dialog->statistics);
    SetNumber(window, ZEL_AUDIO_DEBUG_ID_PLAYBACK_CLOCK,
              ZelAudioPlaybackDeviceGetMeasuredSampleRate(dialog->playbackDevice));
    ZelMutexUnlock(&dialog->lock);

    // Only this thread fills and empties the vector.
    const ZelAudioBufferStats *record = dialog->statistics.begin;
    for (int i = 0; i < int(dialog->rows); ++i)
    {
        int id = ZEL_AUDIO_DEBUG_ID_ROW(i);
        HWND bar = GetDlgItem(window, id + 1);
        if (record != nullptr && record < dialog->statistics.end)
        {
            ZelInt64 fill = Ms(record->buffered), low = Ms(record->low), high = Ms(record->high), max = Ms(record->max);
            SetText(window, id, ZelStringCStr(&record->name));
            SetNumber(window, id + 2, fill);
            SetNumber(window, id + 3, Ms(record->over));
            SetNumber(window, id + 4, Ms(record->under));
            SetNumber(window, id + 5, low);
            SetNumber(window, id + 6, high);
            SetNumber(window, id + 7, max);
            SendMessageA(bar, PBM_SETRANGE, 0, MakeLParam(0, int(max & 0xFFFF)));
            SendMessageA(bar, PBM_SETPOS, WPARAM(fill), 0);
            SendMessageA(bar, PBM_SETBARCOLOR, 0, LPARAM(ZelAudioDebugBarColour(fill, low, high, max)));
            ++record;
        }
        else
        {
            for (int field : {0, 2, 3, 4, 5, 6, 7})
                SetText(window, id + field, "");
            SendMessageA(bar, PBM_SETRANGE, 0, MakeLParam(0, 1));
            SendMessageA(bar, PBM_SETPOS, 0, 0);
        }
    }
    ZelMutexLock(&dialog->lock);
    ZelVector_ZelAudioBufferStatsClear(&dialog->statistics);
    ZelMutexUnlock(&dialog->lock);
}

INT_PTR AudioDebugProcedure(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    auto *dialog = static_cast<ZelAudioDebugDialog *>(GetPropA(window, kAudioProperty));
    if (dialog == nullptr)
        return 0;
    switch (message)
    {
    case WM_TIMER:
        if (wParam == ZEL_AUDIO_DEBUG_TIMER)
            Refresh(dialog, window);
        return 1;
    case WM_CLOSE:
        ZelDialogThreadEndWindow(&dialog->window->thread, window, ZEL_AUDIO_DEBUG_TIMER);
        return 1;
    default:
        return 0;
    }
}

HWND OpenWindow(void *argument)
{
    auto *dialog = static_cast<ZelAudioDebugDialog *>(argument);
    void *memory = dialog->window->templateMemory;
    memset(memory, 0, ZEL_AUDIO_DEBUG_TEMPLATE_BYTES);
    BuildTemplate(static_cast<unsigned char *>(memory));
    HWND window = CreateDialogIndirectParamW(nullptr, static_cast<DLGTEMPLATE *>(memory), nullptr,
                                             AudioDebugProcedure, reinterpret_cast<LPARAM>(dialog));
    if (window == nullptr)
        return nullptr;
    // The procedure finds the dialog through the properties, so the
    // controls and the timer come once they are set.
    SetPropA(window, kStatProperty, dialog);
    SetPropA(window, kAudioProperty, dialog);
    BuildControls(window);
    SetTimer(window, ZEL_AUDIO_DEBUG_TIMER, ZEL_AUDIO_DEBUG_PERIOD_MS, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

}  // namespace

ZelAudioDebugDialog *ZelAudioDebugDialogConstruct(ZelAudioDebugDialog *dialog, ZelAudioPlaybackDevice *playbackDevice,
                                                  ZelAudioCapturer *capturer, ZelAllocator *allocator)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelAudioDebugDialogWindow));
    if (memory == nullptr)
        return nullptr;
    void *templateMemory = GlobalAlloc(GMEM_ZEROINIT, ZEL_AUDIO_DEBUG_TEMPLATE_BYTES);
    if (templateMemory == nullptr)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelAudioDebugDialogWindow));
        return nullptr;
    }
    dialog->window = new (memory) ZelAudioDebugDialogWindow;
    dialog->window->templateMemory = templateMemory;
    dialog->playbackDevice = playbackDevice;
    dialog->capturer = capturer;
    dialog->rows = ZEL_AUDIO_DEBUG_ROWS;
    dialog->allocator = allocator;
    ZelMutexConstruct(&dialog->lock);
    ZelVector_ZelAudioBufferStatsConstructDefault(&dialog->statistics, allocator);
    return dialog;
}

void ZelAudioDebugDialogClose(ZelAudioDebugDialog *dialog)
{
    ZelDialogThread *thread = &dialog->window->thread;
    HWND window = ZelDialogThreadWaitForWindow(thread);
    if (window != nullptr)
        SendMessageA(window, WM_CLOSE, 0, 0);
    // The refresh reads the devices and the vector: nothing is freed while
    // the thread may still run it.
    ZelDialogThreadWaitForEnd(thread);
}

void ZelAudioDebugDialogDestruct(ZelAudioDebugDialog *dialog)
{
    ZelAudioDebugDialogWindow *data = dialog->window;
    ZelAudioDebugDialogClose(dialog);
    ZelDialogThreadDestruct(&data->thread);
    GlobalFree(data->templateMemory);
    data->~ZelAudioDebugDialogWindow();
    ZelAllocatorDeallocate(dialog->allocator, data, sizeof(ZelAudioDebugDialogWindow));
    dialog->window = nullptr;
    ZelMutexDestruct(&dialog->lock);
    ZelVector_ZelAudioBufferStatsDestruct(&dialog->statistics);
}

void ZelAudioDebugDialogSetPlaybackDevice(ZelAudioDebugDialog *dialog, ZelAudioPlaybackDevice *device)
{
    ZelMutexLock(&dialog->lock);
    dialog->playbackDevice = device;
    ZelMutexUnlock(&dialog->lock);
}

void ZelAudioDebugDialogSetCapturer(ZelAudioDebugDialog *dialog, ZelAudioCapturer *capturer)
{
    ZelMutexLock(&dialog->lock);
    dialog->capturer = capturer;
    ZelMutexUnlock(&dialog->lock);
}

void ZelAudioDebugDialogShow(ZelAudioDebugDialog *dialog)
{
    ZelDialogThreadStart(&dialog->window->thread, "", OpenWindow, dialog);
}

void *ZelAudioDebugDialogWaitForWindow(ZelAudioDebugDialog *dialog)
{
    return ZelDialogThreadWaitForWindow(&dialog->window->thread);
}
