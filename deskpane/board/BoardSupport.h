// What the drawing board's components share: the parameter-object and
// property accessors over the component framework, the client's localized
// texts, the event-handling convention of the components' DispatchEvent,
// and CBasePannel, the base of the tool panels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "com/Automation.h"
#include "lattice/Components.h"

namespace deskpane {

using lattice::IUIComponent;

// A framework parameter object made by CreateXParam. Every accessor raises
// com::ComError(E_POINTER) when there is no object.
class CXParam {
 public:
  CXParam() : param_(lattice::CreateXParam()) {}
  explicit CXParam(lattice::XParam* adopted) : param_(adopted) {}
  ~CXParam() {
    if (param_ != nullptr) param_->Release();
  }
  CXParam(const CXParam&) = delete;
  CXParam& operator=(const CXParam&) = delete;
  lattice::XParam* Get() const { return param_; }

  void SetErase() { SetShort(u"Erase", -1); }
  void SetLeft(int32_t value) { SetLong(u"Left", value); }
  void SetTop(int32_t value) { SetLong(u"Top", value); }
  void SetWidth(int32_t value) { SetLong(u"Width", value); }
  void SetHeight(int32_t value) { SetLong(u"Height", value); }
  void SetIndex(int32_t value) { SetLong(u"Index", value); }
  void SetSelect(int32_t value) { SetLong(u"Select", value); }
  void SetStartAfter(int32_t value) { SetLong(u"StartAfter", value); }
  void SetSzString(const std::u16string& text);
  void SetLMask(int32_t value) { SetLong(u"lMask", value); }
  void SetBNotify(int32_t value);
  void SetLValue(int32_t value) { SetLong(u"lValue", value); }
  void SetCheck(int32_t value) { SetLong(u"Check", value); }
  void SetUiMsg(uint32_t code);
  void SetWParam(int64_t value) { Param()->SetInt(u"wParam", value); }
  void SetLParam(int64_t value) { Param()->SetInt(u"lParam", value); }
  int32_t GetResult() const { return GetLong(u"Result"); }
  int32_t GetLResult() const { return GetLong(u"lResult"); }
  std::u16string GetSzText() const { return GetString(u"SzText"); }
  std::u16string GetSzString() const { return GetString(u"SzString"); }

 private:
  lattice::XParam* Param() const;
  void SetShort(const char16_t* name, int16_t value);
  void SetLong(const char16_t* name, int32_t value);
  int32_t GetLong(const char16_t* name) const;
  std::u16string GetString(const char16_t* name) const;
  lattice::XParam* param_;
};

// Named properties: the readers fall back to the default (no property face,
// empty name, failed read); the writers answer the framework's result, or
// STG_E_INVALIDPARAMETER without a property face.
int32_t GetIntProperty(IUIComponent* component, const std::u16string& name, int32_t defaultValue);
int16_t GetShortProperty(IUIComponent* component, const std::u16string& name, int16_t defaultValue);
std::u16string GetStringProperty(IUIComponent* component, const std::u16string& name,
                                 const std::u16string& defaultValue);
com::HRESULT SetStringProperty(IUIComponent* component, const std::u16string& name, const std::u16string& value);
com::HRESULT SetShortProperty(IUIComponent* component, const std::u16string& name, int16_t value);
com::HRESULT SetIntProperty(IUIComponent* component, const std::u16string& name, int32_t value);
// On the child with the control id; E_FAIL when a part is missing.
com::HRESULT SetChildStringProperty(IUIComponent* parent, const std::u16string& childId, const std::u16string& name,
                                    const std::u16string& value);
com::HRESULT SetChildIntProperty(IUIComponent* parent, const std::u16string& childId, const std::u16string& name,
                                 int32_t value);

// Makes a new component object of the class into the holder, which drops
// the object it held; false, with the holder empty, when memory ran out.
template <class T>
bool CreateComponent(std::unique_ptr<T>& holder) {
  holder.reset(new (std::nothrow) T);
  return holder != nullptr;
}

// The client's localized text for the key; raises com::ComError when the
// runtime has none.
std::u16string LoadLocalizedText(const std::u16string& key);

// The tick counter the components time their steps with (milliseconds).
uint32_t BoardTickCount();
void SetBoardClockForTesting(std::function<uint32_t()> clock);

// A timed step of a component: one of 1 ms or more (by BoardTickCount) is
// queued as a performance task named after the type and the label.
void ReportComponentStep(const std::u16string& type, uint32_t started, const char16_t* label);

// What every adapter of the library keeps of the framework's component
// registry: the name it registered under, and its started and host flags.
class CAdapterRegistration {
 public:
  // E_FAIL while registered.
  com::HRESULT Register(lattice::IUIAdapter* adapter);
  // Leaves the registry; not registered is success.
  com::HRESULT Unregister();
  // The registry's call by the registered name; E_FAIL when not registered.
  com::HRESULT Call(intptr_t argument);
  void MarkStarted() { started_ = true; }
  com::HRESULT IsStarted(com::VARIANT_BOOL* started) const;
  com::HRESULT SetHostFlag(bool on) {
    hostFlag_ = on;
    return com::S_OK;
  }
  com::HRESULT GetHostFlag(com::VARIANT_BOOL* flag) const;
  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
  bool started_ = false;
  bool hostFlag_ = false;
};

// The drawing engine's command entry the panels call; tests record it.
using VoravadiCommandFn = bool (*)(void* canvas, uint32_t code, intptr_t value);
void SetVoravadiCommandForTesting(VoravadiCommandFn command);
bool CallVoravadiCommand(void* canvas, uint32_t code, intptr_t value);

// The components' DispatchEvent: null outs give E_FAIL; the class's
// HandleEvent runs; event 2026 is timed (a step of 1 ms or more is queued as
// a performance task "CreateComponentFinished") and always handled; what
// is left unhandled goes to the framework.
class CBoardComponent : public lattice::CUIEventBase {
 public:
  using lattice::CUIEventBase::CUIEventBase;
  com::HRESULT DispatchEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam,
                             intptr_t lParam, intptr_t* result, int* handled) final;
  // The class name as the run-time type information gives it.
  std::u16string TypeName() const;

 protected:
  // True when the event was dealt with; *result is the answer.
  virtual bool HandleEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam,
                           intptr_t lParam, intptr_t* result) = 0;
};

class CBasePannel : public CBoardComponent {
 public:
  using CBoardComponent::CBoardComponent;
  void SetNotifyTarget(IUIComponent* target) { notifyTarget_.Reset(target); }
  void ReleaseNotifyTarget() { notifyTarget_.Reset(); }
  IUIComponent* GetNotifyTarget() const { return notifyTarget_.Get(); }
  void SetCanvas(void* canvas) { canvas_ = canvas; }
  void* GetCanvas() const { return canvas_; }
  bool SendVoravadiCommand(uint32_t code, intptr_t value) { return CallVoravadiCommand(canvas_, code, value); }
  // The palette picture's pixel at (x, y); true only when it was read and
  // its alpha is at least 50.
  bool PickPaletteColor(int32_t x, int32_t y, uint32_t* colour) const;
  void SetPaletteImagePath(const std::u16string& path) { palettePath_ = path; }

 private:
  lattice::CComPtr<IUIComponent> notifyTarget_;
  std::u16string palettePath_;
  void* canvas_ = nullptr;
};

}  // namespace deskpane
