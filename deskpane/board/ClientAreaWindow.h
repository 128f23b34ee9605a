// The drawing board's client area: the component that holds the drawing
// engine's canvas window and keeps it the component's size.
#pragma once

#include "BoardSupport.h"

namespace deskpane {

class CClientAreaWindow : public CBoardComponent {
 public:
  CClientAreaWindow() : CBoardComponent(u"Voravadi/ClientAreaWindow.xml", u"ID_CLIENT_AREA") {}
  // Makes the canvas window in the component's window at `rect`, once the
  // component is loaded under a parent; the canvas handle (null when none).
  win::HWND CreateCanvas(const win::RECT& rect);
  win::HWND GetCanvas() const { return canvas_; }

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  // Moves the canvas to (0, 0) at the component's size, while it lives.
  void FitCanvas();
  win::HWND canvas_ = nullptr;
};

}  // namespace deskpane
