// What the diagnostic dialogs' tests read of a dialog's controls.
#ifndef ZEL_DIALOG_TEST_SUPPORT_H
#define ZEL_DIALOG_TEST_SUPPORT_H

#include <vector>

#include "win/Desktop.h"
#include "win/Window.h"

namespace dialogtest {

// The font each control of the window answers (WM_GETFONT): every child
// and theirs, in the order they were made. Any thread may ask.
inline std::vector<void *> ControlFonts(win::HWND window)
{
    std::vector<void *> fonts;
    win::EnumChildWindows(
        window,
        [](win::HWND control, win::LPARAM data) {
            reinterpret_cast<std::vector<void *> *>(data)->push_back(
                reinterpret_cast<void *>(win::SendMessageA(control, win::WM_GETFONT, 0, 0)));
            return true;
        },
        reinterpret_cast<win::LPARAM>(&fonts));
    return fonts;
}

}  // namespace dialogtest

#endif  // ZEL_DIALOG_TEST_SUPPORT_H
