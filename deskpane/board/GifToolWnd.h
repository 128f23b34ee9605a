// The GIF maker's tool strip: add, delete and preview buttons, the
// whole-operate check box and the speed slider. Frame changes go to the GIF
// window as component events; the speed and the whole-operate switch go
// straight to the drawing engine.
#pragma once

#include <string>

#include "BoardSupport.h"

namespace deskpane {

class CGifToolWnd : public CBoardComponent {
 public:
  CGifToolWnd() : CBoardComponent(u"Voravadi/GifToolWnd.xml", u"ID_GIF_TOOLS") {}

  // Set by the GIF window before the strip is loaded.
  void SetWholeOperateEnabled(bool enabled) { wholeOperateEnabled_ = enabled; }
  void SetCanvas(void* canvas) { canvas_ = canvas; }
  void SetEditingAllowed(bool allowed) { editingAllowed_ = allowed; }

  // Enables or disables the child button; a button already in that state is
  // not written. A non-empty picture name gives "Voravadi/<name>.png" or
  // "Voravadi/<name>_disable.png".
  void SetButtonState(const std::u16string& id, bool enabled, const std::u16string& pictureName);
  // The check box's "Enable"; disabling also clears it and switches the
  // engine's whole-operate flag off.
  void EnableWholeOperate(bool enabled);
  // The frame delay in milliseconds: 0 without a speed slider.
  int32_t GetPreviewDelay() const;
  bool IsPreviewing() const { return preview_; }

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  void SetUp();
  void SpeedChanged(IUIComponent* slider, int32_t value);
  // Fires the event at the GIF window and answers its "lResult".
  intptr_t FireAtParent(uint32_t event, intptr_t wParam, intptr_t lParam);
  void Add();
  void Delete();
  void SwitchWholeOperate();
  void TogglePreview();
  bool SendCommand(uint32_t code, intptr_t value) { return CallVoravadiCommand(canvas_, code, value); }

  bool wholeOperateEnabled_ = false;
  void* canvas_ = nullptr;
  bool editingAllowed_ = true;
  lattice::CComPtr<IUIComponent> parent_;
  lattice::CComPtr<IUIComponent> speed_;
  bool preview_ = false;
};

}  // namespace deskpane
