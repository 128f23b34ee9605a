// The drawing board: the component the client creates as the COM class
// VoravadiWindow. It holds the client area with the drawing engine's
// canvas, shows one tool panel at a time, keeps the undo, redo and clear
// buttons in step with the engine through its notify target, inserts
// pictures and shares one draw colour between its colour panels.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BoardSupport.h"
#include "ClientAreaWindow.h"
#include "GifWnd.h"
#include "Dispatch.h"
#include "NotifyTarget.h"
#include "ToolPanels.h"

namespace deskpane {

// The engine's reports to the board: history button states, and the GIF
// drawing area's confirmation as event 7331 at the board's component.
class CVoravadiNotifyTarget : public CBaseNotifyTarget {
 public:
  explicit CVoravadiNotifyTarget(IUIComponent* board) : board_(board) {}
  bool Notify(int32_t code, intptr_t parameter) override;

 private:
  lattice::CComPtr<IUIComponent> board_;
};

// Sets a button of "ID_TOPLEFT_TOOLBAR" in the component to enabled or
// disabled with its picture "Voravadi/<base>.png" or
// "Voravadi/<base>_disable.png"; a button already in that state is not
// written. 1 when the button was found.
int SetToolbarButtonState(IUIComponent* component, const std::u16string& buttonId, bool enabled,
                          const std::u16string& pictureBase);

// What the open dialog is asked: the filter pairs (NUL-separated), the
// default extension, the flags and the owner.
struct OpenFileRequest {
  std::u16string filter;
  std::u16string defaultExtension;
  uint32_t flags;
  win::HWND owner;
};
// The open dialog; answers true with the chosen path. This platform has no
// dialog of its own: without a hook the dialog is cancelled.
void SetOpenFileDialogForTesting(std::function<bool(const OpenFileRequest&, std::u16string* path)> dialog);

// The frame-limit message: the client's text used as a format only when it
// holds exactly one integer conversion (and no other); otherwise our own
// text with the number.
std::u16string FrameLimitMessage(const std::u16string& format, int32_t limit);

// The rectangle the last board was closed at, for the next one.
win::RECT SavedBoardRect();
void SetSavedBoardRectForTesting(const win::RECT& rect);

class CVoravadiWindow : public com::ComObjectRoot,
                        public NoTypeInfoDispatch<lattice::IUIAdapter>,
                        public CBoardComponent {
 public:
  static constexpr com::IID kPrimaryIid = IID_IDispatch;
  static constexpr bool kAggregatable = true;
  CVoravadiWindow() : CBoardComponent(u"Voravadi/VoravadiWindow.xml", u"ID_VORAVADI_WINDOW") {}
  ~CVoravadiWindow() override;
  void* FindInterface(com::REFIID iid) {
    if (win::IsEqualGUID(iid, lattice::IID_IUIAdapter)) return static_cast<lattice::IUIAdapter*>(this);
    return win::IsEqualGUID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
  }

  // The frame's adapter: loading the skin, registering with the framework's
  // component registry, and the component's place and visibility.
  com::HRESULT Initialize() override;
  com::HRESULT FirstHook() override { return com::S_OK; }
  com::HRESULT IsStarted(com::VARIANT_BOOL* started) override;
  com::HRESULT Start() override;
  com::HRESULT Stop() override;
  com::HRESULT SecondHook() override { return com::S_OK; }
  com::HRESULT Reserved1() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved2() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved3() override { return com::E_NOTIMPL; }
  com::HRESULT Reserved4() override { return com::E_NOTIMPL; }
  com::HRESULT SetHostFlag() override;
  com::HRESULT ClearHostFlag() override;
  com::HRESULT GetHostFlag(com::VARIANT_BOOL* flag) override;
  com::HRESULT Show(int32_t show) override;
  com::HRESULT IsVisible(com::VARIANT_BOOL* visible) override;
  com::HRESULT Place(win::HWND after, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) override;
  com::HRESULT GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;
  com::HRESULT BringToTop() override { return BringUIComponentToTop(1); }
  com::HRESULT SendToBack() override { return BringUIComponentToTop(0); }
  com::HRESULT Destroy() override;
  com::HRESULT Animate(int32_t kind, int32_t duration) override { return AnimateComponent(kind, duration); }
  com::HRESULT SetSkinColour(uint32_t colour) override {
    ChangeSkinColor(colour);
    return com::S_OK;
  }
  com::HRESULT RegistryCall(intptr_t argument) override;
  com::HRESULT SetShadow(int32_t size) override {
    ChangeShadow(size);
    return com::S_OK;
  }
  const std::u16string& GetRegistrationName() const { return registration_.Name(); }

  win::HWND GetCanvas() const { return canvas_; }
  uint32_t GetDrawColour() const { return drawColour_; }
  uint32_t GetCurrentTool() const { return currentTool_; }
  int32_t GetMaxFrames() const { return maxFrames_; }
  bool IsLocked() const { return locked_ != 0; }
  const std::u16string& GetCurrentPanelButton() const { return currentButton_; }
  IUIComponent* GetCurrentPanelComponent() const { return currentPanel_.Get(); }
  CClientAreaWindow* GetClientArea() const { return clientArea_.get(); }
  CPenPannel* GetPenPanel() const { return pen_.get(); }
  CSprayPannel* GetSprayPanel() const { return spray_.get(); }
  CTransformPannel* GetTransformPanel() const { return transform_.get(); }
  CFontPannel* GetFontPanel() const { return font_.get(); }
  CEraserPannel* GetEraserPanel() const { return eraser_.get(); }
  CGifWnd* GetGifWindow() const { return gifWnd_.get(); }
  int32_t GetFrameCount() const { return frameCount_; }
  // Asks the engine and sets the three history buttons to its answers.
  void RefreshHistoryButtons();

 protected:
  bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam, intptr_t lParam,
                   intptr_t* result) override;

 private:
  void StartUp();
  void End();
  bool OnControl(const char16_t* id);
  void SwitchPanel(const std::u16string& id);
  void InsertPicture();
  void Lock(intptr_t locked);
  void SetColour(intptr_t full, intptr_t colour);
  void SetToolButtonsEnabled(bool enabled);
  void ToggleGifMaker();
  void AreaConfirmed();
  // Tells the GIF window whether the text tool's panel is current.
  void UpdateWholeOperate();
  // Makes room for the GIF window, or gives its room back.
  void LayOut(bool gifShown);
  int32_t GifHeight() const;
  bool GifVisible() const;
  void FireAtOwn(uint32_t event, intptr_t wParam, intptr_t lParam);
  // The client's text for the key, or ours when it has none.
  std::u16string TextOr(const char16_t* key, const char16_t* fallback) const;
  IUIComponent* Own() const { return GetComponent(); }

  std::unique_ptr<CPenPannel> pen_;
  std::unique_ptr<CFontPannel> font_;
  std::unique_ptr<CEraserPannel> eraser_;
  std::unique_ptr<CTransformPannel> transform_;
  std::unique_ptr<CSprayPannel> spray_;
  std::unique_ptr<CGifWnd> gifWnd_;
  std::unique_ptr<CClientAreaWindow> clientArea_;
  lattice::CComPtr<IUIComponent> toolArea_;
  lattice::CComPtr<IUIComponent> currentPanel_;
  lattice::CComPtr<IUIComponent> toolBar_;
  std::u16string currentButton_;
  win::HWND canvas_ = nullptr;
  uint32_t drawColour_ = 0xFF000000;
  std::unique_ptr<CVoravadiNotifyTarget> notifyTarget_;
  int32_t maxFrames_ = 0;
  win::RECT windowRect_{0, 0, 0, 0};
  intptr_t locked_ = 0;
  uint32_t currentTool_ = 0;
  int32_t frameCount_ = 0;
  CAdapterRegistration registration_;
};

}  // namespace deskpane
