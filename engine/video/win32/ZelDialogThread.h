// ZelDialogThread: the thread of a modeless diagnostic dialog ("Audio
// Debug", "Client Statistics", "Logging"). Start runs the given opener on a
// new thread, which makes and shows the window, publishes it and runs its
// message loop until the quit message; the window, if still there, goes with
// the loop's end. Any thread may start, wait for the window or wait for the
// end; the owner of the record destructs it once the thread has ended.
//
// ZelDialogTemplate writes an in-memory dialog template into zeroed memory,
// every write bounded by the memory's size.
#ifndef ZEL_DIALOG_THREAD_H
#define ZEL_DIALOG_THREAD_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "ZelThread.h"
#include "ZelTypes.h"
#include "win/Dialog.h"

// Makes and shows the window on the dialog's thread; the window or null.
typedef win::HWND (*ZelDialogThreadOpen)(void *argument);

typedef struct ZelDialogThread
{
    std::mutex lock;
    std::condition_variable changed;
    win::HWND window = nullptr;
    bool threadStarted = false;
    bool threadRunning = false;
    bool windowReady = false;  // the thread has made its window or failed to
    ZelThread thread;
    ZelDialogThreadOpen open = nullptr;
    void *argument = nullptr;
} ZelDialogThread;

// Starts the thread unless one is running (one that has not made its window
// yet counts as running); name may be "" for an unnamed thread.
void ZelDialogThreadStart(ZelDialogThread *dialogThread, const char *name, ZelDialogThreadOpen open,
                          void *argument);
// The open window, null when none; waits for a thread still making it.
win::HWND ZelDialogThreadWaitForWindow(ZelDialogThread *dialogThread);
// The window as now known, without waiting.
win::HWND ZelDialogThreadGetWindow(ZelDialogThread *dialogThread);
// Waits until no thread runs.
void ZelDialogThreadWaitForEnd(ZelDialogThread *dialogThread);
// The window is going (its close handling): a later Start opens a new one.
void ZelDialogThreadForgetWindow(ZelDialogThread *dialogThread);
// The close handling of a window with a refresh timer: stops the timer,
// forgets the window, destroys it and ends the thread's message loop.
void ZelDialogThreadEndWindow(ZelDialogThread *dialogThread, win::HWND window, uintptr_t timer);
// Releases the ended thread.
void ZelDialogThreadDestruct(ZelDialogThread *dialogThread);

// A child control (WS_CHILD and WS_VISIBLE are added to the style) of the
// parent, with the menu argument as its id, drawn with the default GUI
// font; null when the window cannot be made.
win::HWND ZelDialogCreateControl(win::HWND parent, const char *className, const char *text, uint32_t style, int x,
                                 int y, int cx, int cy, int id);
// Gives every child of the dialog, and theirs, the default GUI font.
void ZelDialogSetDefaultFont(win::HWND dialog);

struct ZelDialogTemplate
{
    unsigned char *base;
    size_t capacity;
    size_t used;
    bool overflow;

    void Append(const void *data, size_t size);
    void Word(uint16_t word);
    // ANSI text as UTF-16, cut to the templates' 50 characters.
    void Text(const char *text);
    // The header, no menu, the dialog class, the title and the 8-point
    // "MS Shell Dlg" font (the style must hold DS_SETFONT).
    void Head(const win::DLGTEMPLATE &head, const char *title);
    // A control; "button" by its class atom, any other class by name.
    void Item(uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy, uint16_t id, const char *className,
              const char *text);
};

#endif  // ZEL_DIALOG_THREAD_H
