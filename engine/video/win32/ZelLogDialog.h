// ZelLogDialog: a dialog over one log listener that shows every registered
// category as a row and the nine levels as columns of check images; "OK" or
// "Apply " writes the choice into the listener, "Verbose " switches the
// listener's flag at once. The window lives on a thread of its own, started
// by the first ZelLogDialogShow and again by a Show after the window closed.
#ifndef ZEL_LOG_DIALOG_H
#define ZEL_LOG_DIALOG_H

#include "ZelAllocator.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelTypes.h"

typedef struct ZelLogDialogWindow ZelLogDialogWindow;

typedef struct ZelLogDialog
{
    ZelString title;
    ZelLogListener *listener;
    ZelLogDialogWindow *window;
    ZelAllocator *allocator;
} ZelLogDialog;

// Control ids of the dialog.
#define ZEL_LOG_DIALOG_ID_OK 1
#define ZEL_LOG_DIALOG_ID_CANCEL 2
#define ZEL_LOG_DIALOG_ID_APPLY 100
#define ZEL_LOG_DIALOG_ID_LIST 1000
#define ZEL_LOG_DIALOG_ID_VERBOSE 1002
#define ZEL_LOG_DIALOG_ID_GROUP 1004

// The cell images: blank, on, off, not yet known, not used.
#define ZEL_LOG_DIALOG_IMAGE_BLANK 0
#define ZEL_LOG_DIALOG_IMAGE_ON 1
#define ZEL_LOG_DIALOG_IMAGE_OFF 2
#define ZEL_LOG_DIALOG_IMAGE_UNKNOWN 3
#define ZEL_LOG_DIALOG_IMAGE_UNUSED 4
#define ZEL_LOG_DIALOG_IMAGE_SIZE 14

// Copies the title; null (nothing kept) when the copy or the window data
// cannot be allocated.
ZelLogDialog *ZelLogDialogConstruct(ZelLogDialog *dialog, const char *title, ZelLogListener *listener,
                                    ZelAllocator *allocator);
// Closes the window (synchronously, from any thread), waits for its thread
// and frees everything.
void ZelLogDialogDestruct(ZelLogDialog *dialog);
// Opens the window on a new thread unless one is open.
void ZelLogDialogShow(ZelLogDialog *dialog);

// The open window, null when none is open (for tests and diagnostics). The
// handle is a win::HWND.
void *ZelLogDialogGetWindow(ZelLogDialog *dialog);
// Waits until the window thread started by the last Show has made its window
// (or failed to); returns the window as ZelLogDialogGetWindow does.
void *ZelLogDialogWaitForWindow(ZelLogDialog *dialog);
// Waits until the window thread of the last Show has ended.
void ZelLogDialogWaitForThreadEnd(ZelLogDialog *dialog);

// The listener's verbose flag, read and written atomically (the dialog's
// thread changes it).
ZelBool ZelLogListenerGetVerbose(ZelLogListener *listener);
void ZelLogListenerSetVerbose(ZelLogListener *listener, ZelBool verbose);

#endif  // ZEL_LOG_DIALOG_H
