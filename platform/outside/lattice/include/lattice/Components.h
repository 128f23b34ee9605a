// The GUI component framework's component model, as the UI plug-ins use
// it: parameter objects of named values (XParam), components with named
// properties, children found by control id, commands, events and
// rectangles, the event base a component's code object derives from, and
// the framework's image object.
//
// Skins are trees of components built in code; a component's command
// handlers are the framework's controls' (sliders, lists, buttons), and
// every command a component receives is recorded for its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/Automation.h"
#include "gdi/Gdiplus.h"
#include "win/Window.h"

namespace lattice {

using com::HRESULT;
using com::VARIANT;

// A reference-counted set of named values, made empty by CreateXParam.
class XParam {
 public:
  unsigned long AddRef() { return ++refs_; }
  unsigned long Release();
  // Stores a copy of the value under the name.
  HRESULT SetValue(const std::u16string& name, const VARIANT& value);
  // A copy of the named value; E_INVALIDARG when there is none.
  HRESULT GetValue(const std::u16string& name, VARIANT* value) const;
  HRESULT SetInt(const std::u16string& name, int64_t value);
  bool Has(const std::u16string& name) const { return values_.count(name) != 0; }
  ~XParam();

 private:
  unsigned long refs_ = 1;
  std::map<std::u16string, VARIANT> values_;
};
// A new, empty parameter object with one reference for the caller.
XParam* CreateXParam();

class IUIComponent;
class CUIEventBase;

// The name a top-level component answers with its window face.
inline constexpr char16_t kIidWindowComponent[] = u"IID.UI.WindowComponent";

// The window face of a top-level component. The framework's table holds
// many operations; these are the ones the plug-ins call, each named by its
// slot there. What slot 32 does with its argument is the framework's own.
struct IUIWindowComponent {
  virtual HRESULT Slot32(intptr_t argument) = 0;
  // Slot 91: the window's icon; `which` 1 is the large one, 0 the small.
  virtual HRESULT SetIcon(void* icon, int32_t which) = 0;

 protected:
  ~IUIWindowComponent() = default;
};

// A component's named properties.
struct IUIProperty {
  virtual HRESULT GetProperty(const std::u16string& name, VARIANT* value) = 0;
  virtual HRESULT SetProperty(const std::u16string& name, const VARIANT& value) = 0;

 protected:
  ~IUIProperty() = default;
};

// One component of a skin tree.
class IUIComponent {
 public:
  virtual unsigned long AddRef() = 0;
  virtual unsigned long Release() = 0;
  virtual HRESULT GetParent(IUIComponent** parent) = 0;
  // A counted reference to the descendant with the control id (compared
  // without regard to case); E_FAIL when there is none.
  virtual HRESULT FindChild(const std::u16string& id, IUIComponent** child) = 0;
  virtual HRESULT SendCommand(uint32_t code, XParam* parameter) = 0;
  // Runs the receiving component's DispatchEvent with the parameter's
  // "wParam" and "lParam"; its result goes into "lResult".
  virtual HRESULT FireEvent(uint32_t code, XParam* parameter) = 0;
  virtual HRESULT GetRect(win::RECT* rect) = 0;
  virtual HRESULT SetRect(const win::RECT& rect, int flag) = 0;
  virtual HRESULT Show(bool show) = 0;
  virtual bool IsVisible() = 0;
  virtual HRESULT SetCaption(const std::u16string& caption) = 0;
  // The property face, or null for a component without properties.
  virtual IUIProperty* AsProperty() = 0;
  virtual const std::u16string& GetId() const = 0;
  // Repaints the component: 1 at once, 0 when the framework next paints.
  virtual HRESULT Update(int32_t mode) = 0;
  // A face of the component named by the framework's interface names (no
  // reference is counted for it); E_NOINTERFACE when it has none.
  virtual HRESULT QueryInterface(const std::u16string& name, void** face) = 0;

 protected:
  ~IUIComponent() = default;
};

// A counted reference.
template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* object) : object_(object) {  // NOLINT: takes its own reference
    if (object_ != nullptr) object_->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.object_) {}
  CComPtr& operator=(const CComPtr& other) {
    Reset(other.object_);
    return *this;
  }
  ~CComPtr() { Reset(); }
  void Reset(T* object = nullptr) {
    if (object != nullptr) object->AddRef();
    if (object_ != nullptr) object_->Release();
    object_ = object;
  }
  // For an out argument that hands over a reference.
  T** Out() {
    Reset();
    return &object_;
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A command a component received, with the values it carried.
struct RecordedCommand {
  uint32_t code;
  std::map<std::u16string, int64_t> integers;
  std::map<std::u16string, std::u16string> texts;
};

// A call a top-level component's window face received.
struct RecordedWindowCall {
  int slot;
  intptr_t argument;  // slot 32's argument, or slot 91's icon
  int32_t which;      // slot 91's second argument
  bool operator==(const RecordedWindowCall&) const = default;
};

// The framework's component: a node of a skin tree. The framework's own
// controls answer their commands: 509 sets "Value" from "lValue"; the list
// commands 836 (selected index), 837 (select), 838 (append), 842 (text at
// "Index") and 843 (find "SzString"); 65 sets "Check".
// A component without a parent is top-level: it answers
// kIidWindowComponent, and its window face records each call.
class CUIComponent final : public IUIComponent, public IUIProperty, private IUIWindowComponent {
 public:
  static CComPtr<CUIComponent> Make(const std::u16string& id, const win::RECT& rect = {0, 0, 0, 0});
  // Adds a child; the tree keeps it.
  CUIComponent* Add(CComPtr<CUIComponent> child);

  unsigned long AddRef() override { return ++refs_; }
  unsigned long Release() override;
  HRESULT GetParent(IUIComponent** parent) override;
  HRESULT FindChild(const std::u16string& id, IUIComponent** child) override;
  HRESULT SendCommand(uint32_t code, XParam* parameter) override;
  HRESULT FireEvent(uint32_t code, XParam* parameter) override;
  HRESULT GetRect(win::RECT* rect) override;
  HRESULT SetRect(const win::RECT& rect, int flag) override;
  HRESULT Show(bool show) override;
  bool IsVisible() override { return visible_; }
  HRESULT SetCaption(const std::u16string& caption) override;
  IUIProperty* AsProperty() override { return withProperties_ ? this : nullptr; }
  const std::u16string& GetId() const override { return id_; }
  HRESULT Update(int32_t mode) override;
  HRESULT QueryInterface(const std::u16string& name, void** face) override;
  HRESULT GetProperty(const std::u16string& name, VARIANT* value) override;
  HRESULT SetProperty(const std::u16string& name, const VARIANT& value) override;

  // The code object whose DispatchEvent receives this component's events.
  void SetEventSink(CUIEventBase* sink) { sink_ = sink; }
  CUIEventBase* GetEventSink() const { return sink_; }
  // Shows the tree in the window: its messages reach the tree's components.
  void SetWindow(win::HWND window);
  win::HWND GetWindow() const;
  void SetHasProperties(bool has) { withProperties_ = has; }
  const std::u16string& GetCaption() const { return caption_; }
  std::vector<std::u16string>& ListItems() { return items_; }
  std::vector<RecordedCommand>& Commands() { return commands_; }
  // The Update modes asked of the component, in order.
  std::vector<int32_t>& Updates() { return updates_; }
  std::vector<RecordedWindowCall>& WindowCalls() { return windowCalls_; }
  // The icon last set through the window face (slot 91, `which` 1); null
  // before one.
  void* GetWindowIcon() const { return icon_; }
  // Sends an event to this component's sink as the framework does.
  HRESULT Dispatch(uint32_t event, intptr_t wParam, intptr_t lParam, intptr_t* result);
  // Stacking among the siblings: the last child is drawn last, on top.
  // With `top` the component becomes its parent's last child, otherwise its
  // first. False without a parent.
  bool BringToTop(bool top);
  // The position among the parent's children (0 the bottom); -1 without a
  // parent.
  int32_t StackIndex() const;
  // The last animation asked of the component (kind, duration in ms); the
  // stand-in draws no animation frames, it shows or hides at once: kind 0
  // hides, any other kind shows.
  void Animate(int32_t kind, int32_t duration);
  std::pair<int32_t, int32_t> LastAnimation() const { return animation_; }
  // The drop shadow's size around a top-level component (0: none).
  void SetShadow(int32_t size) { shadow_ = size; }
  int32_t GetShadow() const { return shadow_; }
  // Runs fn for this component and every descendant, parents first.
  void ForEach(const std::function<void(CUIComponent&)>& fn);
  ~CUIComponent();

 private:
  explicit CUIComponent(std::u16string id, const win::RECT& rect) : id_(std::move(id)), rect_(rect) {}
  std::u16string id_;
  unsigned long refs_ = 0;
  CUIComponent* parent_ = nullptr;
  std::vector<CComPtr<CUIComponent>> children_;
  std::map<std::u16string, VARIANT> properties_;
  win::RECT rect_;
  bool visible_ = true;
  bool withProperties_ = true;
  std::u16string caption_;
  CUIEventBase* sink_ = nullptr;
  win::HWND window_ = nullptr;
  std::vector<std::u16string> items_;
  int32_t selected_ = -1;
  std::vector<RecordedCommand> commands_;
  std::vector<int32_t> updates_;
  std::vector<RecordedWindowCall> windowCalls_;
  void* icon_ = nullptr;
  HRESULT Slot32(intptr_t argument) override;
  HRESULT SetIcon(void* icon, int32_t which) override;
  std::pair<int32_t, int32_t> animation_{-1, 0};
  int32_t shadow_ = 0;
};

// The framework's part of a component window's procedure: WM_TIMER (275)
// reaches every component of the trees shown in the window as component
// event 275 with the timer id as "wParam". True when the message was one
// the framework takes; the window procedure then returns *result.
bool DispatchComponentWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                                    win::LRESULT* result);

// The skin colour that the framework adapts its colours to: 0xFFFFFFFF (the
// default) for none, else a COLORREF (0x00BBGGRR).
void SetSkinColour(uint32_t colour);
uint32_t GetSkinColour();
// A COLORREF adapted to the skin colour: unchanged without one; otherwise
// each channel moves a quarter of the way towards the skin colour's.
uint32_t UIColorize(uint32_t colour);

// The skins the plug-ins load, keyed by skin file name: each builder makes
// the tree under a root with the given control id.
using SkinBuilder = std::function<CComPtr<CUIComponent>(const std::u16string& rootId)>;
void RegisterSkin(const std::u16string& skinFile, SkinBuilder builder);
void ClearSkinsForTesting();

// The base of a component's code object.
class CUIEventBase {
 public:
  CUIEventBase(std::u16string skinFile, std::u16string rootId)
      : skinFile_(std::move(skinFile)), rootId_(std::move(rootId)) {}
  virtual ~CUIEventBase();
  // The framework's own handling: nothing is handled.
  virtual HRESULT DispatchEvent(IUIComponent* component, uint32_t event, win::HWND window, intptr_t wParam,
                                intptr_t lParam, intptr_t* result, int* handled);
  // Builds the skin, hangs it under the parent, and sends event 2026 with
  // the new component; E_FAIL for an unknown skin.
  HRESULT LoadUIComponent(IUIComponent* parent);
  CUIComponent* GetComponent() const { return component_.Get(); }
  const std::u16string& SkinFile() const { return skinFile_; }

  // The component operations of the framework's event base; each answers
  // E_FAIL before the skin is loaded.
  HRESULT ShowUIComponent(bool show);
  bool IsUIComponentVisible() const;
  HRESULT SetUIComponentPosition(win::HWND after, int32_t x, int32_t y, int32_t width, int32_t height,
                                 uint32_t flags);
  HRESULT GetUIComponentGetRect(win::RECT* rect) const;
  // 1: above its siblings (and its window to the top); 0: below them.
  HRESULT BringUIComponentToTop(int32_t top);
  HRESULT ChangeShadow(int32_t size);
  HRESULT AnimateComponent(int32_t kind, int32_t duration);
  // Sets the framework's skin colour (UIColorize) and repaints the
  // component (command 261).
  HRESULT ChangeSkinColor(uint32_t colour);

 private:
  std::u16string skinFile_;
  std::u16string rootId_;
  CComPtr<CUIComponent> component_;
};

inline constexpr com::IID IID_IUIAdapter = com::Guid("0D6049F9-5BF9-4B88-882D-71911D7BDE54");

// How the client's frame drives a component object, after IUnknown and
// IDispatch, in slot order.
struct IUIAdapter : com::IDispatch {
  virtual HRESULT Initialize() = 0;
  virtual HRESULT FirstHook() = 0;
  virtual HRESULT IsStarted(com::VARIANT_BOOL* started) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SecondHook() = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT SetHostFlag() = 0;
  virtual HRESULT ClearHostFlag() = 0;
  virtual HRESULT GetHostFlag(com::VARIANT_BOOL* flag) = 0;
  virtual HRESULT Show(int32_t show) = 0;
  virtual HRESULT IsVisible(com::VARIANT_BOOL* visible) = 0;
  virtual HRESULT Place(win::HWND after, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) = 0;
  virtual HRESULT GetRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) = 0;
  virtual HRESULT BringToTop() = 0;
  virtual HRESULT SendToBack() = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT Animate(int32_t kind, int32_t duration) = 0;
  virtual HRESULT SetSkinColour(uint32_t colour) = 0;
  virtual HRESULT RegistryCall(intptr_t argument) = 0;
  virtual HRESULT SetShadow(int32_t shadow) = 0;

 protected:
  ~IUIAdapter() = default;
};

// The framework's image object: a picture file held while in use.
class CResImageObject {
 public:
  static CResImageObject* _CreateInstance(bool releaseResourceWhenDone);
  void SetImage(const std::u16string& path, bool, bool);
  Gdiplus::Bitmap* GetImage() const { return image_.get(); }
  void ReleaseResource() { image_.reset(); }
  void Release() { delete this; }

 private:
  std::unique_ptr<Gdiplus::Bitmap> image_;
};

// An absolute path for a skin resource: the framework's resource folder
// (settable) followed by the relative name.
std::u16string MakeAbsoluteResPath(const std::u16string& relative);
void SetResourceFolder(const std::u16string& folder);

// The framework's message box, answered by a test hook (IDCANCEL, 2, when
// none is set).
struct CUICallHelper {
  static int UIMessageBox(win::HWND owner, const std::u16string& text, const std::u16string& caption,
                          uint32_t style);
  // Lays the component out again after its rectangle changed: the
  // component's resize event (5) is dispatched to it.
  static HRESULT ResetSizeRect(IUIComponent* component);
};
void SetMessageBoxAnswerForTesting(std::function<int(const std::u16string& text, const std::u16string& caption,
                                                     uint32_t style)> answer);

}  // namespace lattice
