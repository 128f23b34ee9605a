// The diagnostic dialogs' window thread and template writer.
#include "ZelDialogThread.h"

#include <string.h>

#include <string>

#include "gdi/StockObject.h"
#include "win/Desktop.h"
#include "win/Text.h"

using namespace win;

// Runs one dialog window on a thread of its own, and writes dialog templates into memory. Start
// launches DialogThreadMain, which calls the opener, publishes the window and pumps messages until
// the quit message; EndWindow, called on that thread, ends the loop. The flags and the window
// handle are shared under the record's lock, and the condition variable tells waiters that the
// window was made or that the thread has finished. The template writer is separate: Head comes
// first, then one Item per control, and the overflow flag tells afterwards whether everything
// fitted.
#define ZEL_DIALOG_TEMPLATE_TEXT_CHARS 50u

namespace {

// The controls are made without the dialog's font and would draw with the
// system font; the redraw flag is off as none has been painted yet.
bool SetDefaultFont(HWND control, LPARAM)
{
    // The stock font belongs to the system, so no control has to keep or delete it.
    SendMessageA(control, WM_SETFONT, WPARAM(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT)), 0);
    // EnumChildWindows stops at the first callback that returns false.
    return true;
}

ZelInt32 DialogThreadMain(ZelThread *, void *argument)
{
    auto *data = static_cast<ZelDialogThread *>(argument);
    HWND window = data->open(data->argument);
    {
        std::lock_guard<std::mutex> guard(data->lock);
        data->window = window;
        data->windowReady = true;
    }
    data->changed.notify_all();
    if (window != nullptr)
    {
        MSG message;
        // GetMessageA gives 0 for the quit message and -1 for an error; both end the loop.
        while (GetMessageA(&message, nullptr, 0, 0) > 0)
        {
            // Keyboard navigation such as Tab is handled inside IsDialogMessageW; a message it
            // took must not be dispatched again.
            if (!IsDialogMessageW(window, &message))
            {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        // A dialog ended without being destroyed ("OK", "Cancel") and the
        // controls that keep state of their own go with the window here,
        // not with the thread's end.
        if (IsWindow(window))
            DestroyWindow(window);
    }
    {
        std::lock_guard<std::mutex> guard(data->lock);
        data->window = nullptr;
        data->threadRunning = false;
    }
    data->changed.notify_all();
    return 0;
}

}  // namespace

void ZelDialogThreadStart(ZelDialogThread *data, const char *name, ZelDialogThreadOpen open, void *argument)
{
    // Held to the end of Start, so the new thread cannot publish its window or clear threadRunning
    // until the flags below are settled.
    std::lock_guard<std::mutex> guard(data->lock);
    if (data->threadRunning)
        return;
    if (data->threadStarted)
    {
        ZelThreadDestruct(&data->thread);  // ended already: this only closes it
        data->threadStarted = false;
    }
    data->open = open;
    data->argument = argument;
    if (ZelThreadConstruct(&data->thread, name, 0, 0, DialogThreadMain, data) == nullptr)
        return;
    data->threadStarted = true;
    data->threadRunning = true;
    data->windowReady = false;
    if (!ZelThreadStart(&data->thread))
    {
        data->threadRunning = false;
        ZelThreadDestruct(&data->thread);
        data->threadStarted = false;
    }
}

HWND ZelDialogThreadWaitForWindow(ZelDialogThread *data)
{
    std::unique_lock<std::mutex> guard(data->lock);
    data->changed.wait(guard, [&] { return !data->threadRunning || data->windowReady; });
    return data->window;
}

HWND ZelDialogThreadGetWindow(ZelDialogThread *data)
{
    std::lock_guard<std::mutex> guard(data->lock);
    return data->window;
}

void ZelDialogThreadWaitForEnd(ZelDialogThread *data)
{
    std::unique_lock<std::mutex> guard(data->lock);
    data->changed.wait(guard, [&] { return !data->threadRunning; });
}

void ZelDialogThreadForgetWindow(ZelDialogThread *data)
{
    std::lock_guard<std::mutex> guard(data->lock);
    data->window = nullptr;
}

// Must run on the window's own thread: DestroyWindow works only for the creating thread, and
// PostQuitMessage posts to the caller's queue.
void ZelDialogThreadEndWindow(ZelDialogThread *data, HWND window, uintptr_t timer)
{
    KillTimer(window, timer);
    ZelDialogThreadForgetWindow(data);
    DestroyWindow(window);
    PostQuitMessage(0);
}

void ZelDialogThreadDestruct(ZelDialogThread *data)
{
    if (data->threadStarted)
        ZelThreadDestruct(&data->thread);
    data->threadStarted = false;
}

HWND ZelDialogCreateControl(HWND parent, const char *className, const char *text, uint32_t style, int x, int y,
                            int cx, int cy, int id)
{
    HWND control = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    if (control != nullptr)
        SetDefaultFont(control, 0);
    return control;
}

void ZelDialogSetDefaultFont(HWND dialog) { EnumChildWindows(dialog, SetDefaultFont, 0); }

void ZelDialogTemplate::Append(const void *data, size_t size)
{
    // A piece that does not fit is dropped whole and the flag stays set. Later, smaller pieces may
    // still be written, so the flag decides whether the template is usable.
    if (used + size > capacity)
    {
        overflow = true;
        return;
    }
    memcpy(base + used, data, size);
    used += size;
}

void ZelDialogTemplate::Word(uint16_t word) { Append(&word, sizeof word); }

void ZelDialogTemplate::Text(const char *text)
{
    std::u16string wide = MultiByteToWide(kCodePageAnsi, text).value_or(u"");
    if (wide.size() > ZEL_DIALOG_TEMPLATE_TEXT_CHARS)
        wide.resize(ZEL_DIALOG_TEMPLATE_TEXT_CHARS);
    for (char16_t unit : wide)
        Word(uint16_t(unit));
    Word(0);
}

void ZelDialogTemplate::Head(const DLGTEMPLATE &head, const char *title)
{
    Append(&head, sizeof head);
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
    Word(8);
    Text("MS Shell Dlg");
}

void ZelDialogTemplate::Item(uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy, uint16_t id,
                             const char *className, const char *text)
{
    // Dialog items must start on a 4-byte boundary: an offset of 18 becomes 20. The skipped bytes
    // keep what the memory held, hence the zeroed buffer.
    used = (used + 3u) & ~size_t(3);
    DLGITEMTEMPLATE item = {style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy, id};
    Append(&item, sizeof item);
    if (strcmp(className, "button") == 0)
    {
        // 0xFFFF announces a class atom in place of a class name string.
        Word(0xFFFF);
        Word(kAtomButton);
    }
    else
        Text(className);
    Text(text);
    // No creation data follows.
    Word(0);
}
