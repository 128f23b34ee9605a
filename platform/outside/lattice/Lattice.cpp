// Stand-in of the GUI component framework: records its calls in the
// stand-ins' journal (hearth/StandinJournal.h) and answers the virtual
// screen from the window model's monitors.
#include "lattice/Lattice.h"

#include <string>
#include <vector>

#include "win/Display.h"

#include "hearth/StandinJournal.h"

#define LATTICE_EXPORT extern "C" __attribute__((visibility("default")))

LATTICE_EXPORT void UIGlobalProperty(int flag, int reserved) {
  standin::Journal("Lattice UIGlobalProperty " + std::to_string(flag) + " " + std::to_string(reserved));
}

LATTICE_EXPORT void MultiMonitor_GetVirtualScreenRect(win::RECT* rect) {
  standin::Journal("Lattice MultiMonitor::GetVirtualScreenRect");
  if (!rect) return;
  rect->left = win::GetSystemMetrics(win::SM_XVIRTUALSCREEN);
  rect->top = win::GetSystemMetrics(win::SM_YVIRTUALSCREEN);
  rect->right = rect->left + win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN);
  rect->bottom = rect->top + win::GetSystemMetrics(win::SM_CYVIRTUALSCREEN);
}

namespace {

std::vector<win::RECT> MonitorRects() {
  std::vector<win::RECT> rects;
  win::EnumDisplayMonitors(
      nullptr, nullptr,
      [](win::HMONITOR, void*, win::RECT* rect, win::LPARAM data) {
        reinterpret_cast<std::vector<win::RECT>*>(data)->push_back(*rect);
        return true;
      },
      reinterpret_cast<win::LPARAM>(&rects));
  return rects;
}

}  // namespace

LATTICE_EXPORT int MultiMonitor_GetScreenCnt(void) {
  standin::Journal("Lattice MultiMonitor::GetScreenCnt");
  return int(MonitorRects().size());
}

LATTICE_EXPORT void MultiMonitor_GetScreenRect(int index, win::RECT* rect) {
  standin::Journal("Lattice MultiMonitor::GetScreenRect " + std::to_string(index));
  if (!rect) return;
  const std::vector<win::RECT> rects = MonitorRects();
  *rect = index >= 0 && size_t(index) < rects.size() ? rects[size_t(index)] : win::RECT{0, 0, 0, 0};
}
