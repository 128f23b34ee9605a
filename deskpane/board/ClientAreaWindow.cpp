// The drawing board's client area (see ClientAreaWindow.h).
#include "ClientAreaWindow.h"

#include "VoravadiEntry.h"

namespace deskpane {

// Creates the drawing engine's canvas window inside the component's own window and keeps it
// filling that window. CreateCanvas needs a component with a parent; without one it returns the
// handle it already holds. The rectangle passed in matters only at creation, since FitCanvas
// resizes the canvas straight afterwards and again on event 5.
win::HWND CClientAreaWindow::CreateCanvas(const win::RECT& rect) {
  lattice::CUIComponent* component = GetComponent();
  if (component == nullptr) return nullptr;
  lattice::CComPtr<IUIComponent> parent;
  if (com::Failed(component->GetParent(parent.Out())) || !parent) return canvas_;
  component->Show(true);
  canvas_ = VoravadiCreateCanvas(component->GetWindow(), &rect, false);
  FitCanvas();
  return canvas_;
}

void CClientAreaWindow::FitCanvas() {
  lattice::CUIComponent* component = GetComponent();
  // The window may be gone while canvas_ still holds its handle.
  if (component == nullptr || canvas_ == nullptr || !win::IsWindow(canvas_)) return;
  win::RECT area{0, 0, 0, 0};
  component->GetRect(&area);
  win::MoveWindow(canvas_, 0, 0, int(area.right - area.left), int(area.bottom - area.top), true);
}

bool CClientAreaWindow::HandleEvent(IUIComponent*, uint32_t event, win::HWND, intptr_t, intptr_t, intptr_t*) {
  switch (event) {
    case 2026: return true;
    case 5:
      // The framework's own handling runs after the fit.
      FitCanvas();
      return false;
    default: return false;
  }
}

}  // namespace deskpane
