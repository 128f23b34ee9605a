// The user-interface library: the native video windows, the screens and the
// engine fonts, started and stopped by reference count.
//
// ZelUiInitialize runs the library's initialisers in order (the engine
// utilities, the OS layer, the video module, the "ZelUi" log category, the
// renderer's category and device factory, the window classes with the
// message-loop thread, the default font, the screen manager's category);
// ZelUiUninitialize undoes them in reverse. Like every module start, both
// are called from one thread.
#ifndef ZEL_UI_H
#define ZEL_UI_H

#include "ZelTypes.h"

ZelBool ZelUiInitialize(void);
void ZelUiUninitialize(void);

// The "ZelUi" category's index; -1 until registered.
ZelInt32 ZelUiGetLogCategory(void);

#endif  // ZEL_UI_H
