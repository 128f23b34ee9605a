// The top-level component's window (see lattice/HostWindow.h).
#include "lattice/HostWindow.h"

namespace lattice {
namespace {

// What the window carries as its property: everything the procedure needs,
// so that any copy of the procedure serves any window of the class.
struct Host {
  CComPtr<CUIComponent> component;
  IUIWin32MessageFilter* filter;
};

constexpr char kHostProperty[] = "LatticeHost";

// The component's answer to the event; *handled tells whether it dealt
// with it.
intptr_t Fire(const Host& host, win::HWND window, uint32_t event, win::WPARAM wParam, win::LPARAM lParam,
              int* handled) {
  intptr_t result = 0;
  *handled = 0;
  if (CUIEventBase* sink = host.component->GetEventSink())
    sink->DispatchEvent(host.component.Get(), event, window, intptr_t(wParam), intptr_t(lParam), &result, handled);
  return result;
}

win::LRESULT CALLBACK_HostProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
  auto* held = static_cast<Host*>(win::GetPropA(window, kHostProperty));
  if (held == nullptr) return win::DefWindowProcA(window, message, wParam, lParam);
  const Host host = *held;
  int handled = 0;
  switch (message) {
    case win::WM_KEYDOWN:
    case win::WM_KEYUP: {
      bool filtered = false;
      const win::MSG msg{window, message, wParam, lParam, 0, {0, 0}};
      if (host.filter != nullptr && com::Succeeded(host.filter->FilterMessage(&msg, &filtered)) && filtered)
        return 0;
      if (message == win::WM_KEYDOWN && int(wParam) == kVkEscape) win::SendMessageA(window, win::WM_CLOSE, 0, 0);
      return 0;
    }
    case win::WM_CLOSE:
      Fire(host, window, win::WM_CLOSE, wParam, lParam, &handled);
      if (handled == 0) win::DestroyWindow(window);
      return 0;
    case kWmSysCommand:
      Fire(host, window, kWmSysCommand, wParam, lParam, &handled);
      if (handled == 0 && (wParam & 0xFFF0) == kScClose) win::SendMessageA(window, win::WM_CLOSE, 0, 0);
      return 0;
    case 0x0312:  // WM_HOTKEY
      return Fire(host, window, message, wParam, lParam, &handled);
    case win::WM_DESTROY: {
      Fire(host, window, win::WM_DESTROY, 0, 0, &handled);
      host.component->SetWindow(nullptr);
      delete static_cast<Host*>(win::RemovePropA(window, kHostProperty));
      return 0;
    }
    default: return win::DefWindowProcA(window, message, wParam, lParam);
  }
}

constexpr char kHostClass[] = "LatticeHostWindow";

void RegisterHostClass() {
  // Registered once per process; a class already there serves as well.
  static const bool registered = [] {
    win::WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &CALLBACK_HostProc;
    windowClass.lpszClassName = kHostClass;
    win::RegisterClassA(&windowClass);
    return true;
  }();
  (void)registered;
}

}  // namespace

win::HWND CreateHostWindow(CUIComponent* component, IUIWin32MessageFilter* filter) {
  if (component == nullptr) return nullptr;
  RegisterHostClass();
  win::RECT rect{0, 0, 0, 0};
  component->GetRect(&rect);
  const win::HWND window =
      win::CreateWindowExA(0, kHostClass, "", win::WS_POPUP, int(rect.left), int(rect.top),
                           int(rect.right - rect.left), int(rect.bottom - rect.top), nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return nullptr;
  win::SetPropA(window, kHostProperty, new Host{CComPtr<CUIComponent>(component), filter});
  component->SetWindow(window);
  return window;
}

}  // namespace lattice
