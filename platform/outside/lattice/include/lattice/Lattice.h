// The interface of the GUI component framework Lattice, as the launcher and
// the client bind it: C entry points looked up by name in the library
// beside the program.
#pragma once

#include "win/Window.h"

extern "C" {
// UIGlobalProperty(flag, reserved): the framework's process-wide switches;
// the launcher passes 1 and 0.
typedef void (*UIGlobalPropertyFn)(int flag, int reserved);
// MultiMonitor::GetVirtualScreenRect: the rectangle spanning every monitor.
typedef void (*MultiMonitorGetVirtualScreenRectFn)(win::RECT* rect);
}

// The static monitor calls, as libraries linked against the framework call
// them: the virtual screen, the number of monitors and each monitor's
// rectangle (screen coordinates, in the order the system lists them; an
// empty rectangle for an index out of range).
extern "C" __attribute__((visibility("default"))) void MultiMonitor_GetVirtualScreenRect(win::RECT* rect);
extern "C" __attribute__((visibility("default"))) int MultiMonitor_GetScreenCnt(void);
extern "C" __attribute__((visibility("default"))) void MultiMonitor_GetScreenRect(int index, win::RECT* rect);

#define LATTICE_LIBRARY_BASE_NAME "Lattice"
#define LATTICE_UI_GLOBAL_PROPERTY "UIGlobalProperty"
#define LATTICE_GET_VIRTUAL_SCREEN_RECT "MultiMonitor_GetVirtualScreenRect"
