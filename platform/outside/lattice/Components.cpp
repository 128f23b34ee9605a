// The component model of the GUI component framework's stand-in (see
// lattice/Components.h).
#include "lattice/Components.h"

#include <algorithm>
#include <mutex>

#include "win/Text.h"

namespace lattice {

namespace {

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

std::mutex g_skinsLock;
std::map<std::u16string, SkinBuilder>& Skins() {
  static std::map<std::u16string, SkinBuilder> skins;
  return skins;
}
std::u16string g_resourceFolder;
uint32_t g_skinColour = 0xFFFFFFFFu;

// The component trees shown in each window.
std::mutex g_windowsLock;
std::map<win::HWND, std::vector<CUIComponent*>>& WindowTrees() {
  static std::map<win::HWND, std::vector<CUIComponent*>> trees;
  return trees;
}
void ForgetWindowTree(win::HWND window, CUIComponent* root) {
  if (window == nullptr) return;
  std::lock_guard<std::mutex> guard(g_windowsLock);
  auto found = WindowTrees().find(window);
  if (found == WindowTrees().end()) return;
  std::erase(found->second, root);
  if (found->second.empty()) WindowTrees().erase(found);
}
std::function<int(const std::u16string&, const std::u16string&, uint32_t)> g_messageBoxAnswer;

int64_t IntOf(const XParam* parameter, const std::u16string& name, int64_t fallback) {
  VARIANT value;
  int64_t result = fallback;
  if (parameter != nullptr && com::Succeeded(parameter->GetValue(name, &value))) com::VariantToInt(value, &result);
  com::VariantClear(&value);
  return result;
}

std::u16string TextOf(const XParam* parameter, const std::u16string& name) {
  VARIANT value;
  std::u16string text;
  if (parameter != nullptr && com::Succeeded(parameter->GetValue(name, &value)) && value.vt == com::VT_BSTR)
    text.assign(value.bstrVal, com::SysStringLen(value.bstrVal));
  com::VariantClear(&value);
  return text;
}

}  // namespace

unsigned long XParam::Release() {
  const unsigned long left = --refs_;
  if (left == 0) delete this;
  return left;
}

XParam::~XParam() {
  for (auto& [name, value] : values_) com::VariantClear(&value);
}

HRESULT XParam::SetValue(const std::u16string& name, const VARIANT& value) {
  VARIANT copy;
  const HRESULT hr = com::VariantCopy(&copy, &value);
  if (com::Failed(hr)) return hr;
  com::VariantClear(&values_[name]);
  values_[name] = copy;
  return com::S_OK;
}

HRESULT XParam::GetValue(const std::u16string& name, VARIANT* value) const {
  if (value == nullptr) return com::E_POINTER;
  auto found = values_.find(name);
  if (found == values_.end()) return com::E_INVALIDARG;
  return com::VariantCopy(value, &found->second);
}

HRESULT XParam::SetInt(const std::u16string& name, int64_t value) {
  VARIANT v;
  v.vt = com::VT_I4;
  v.lVal = int32_t(value);
  return SetValue(name, v);
}

XParam* CreateXParam() { return new (std::nothrow) XParam; }

CComPtr<CUIComponent> CUIComponent::Make(const std::u16string& id, const win::RECT& rect) {
  return CComPtr<CUIComponent>(new CUIComponent(id, rect));
}

CUIComponent::~CUIComponent() {
  ForgetWindowTree(window_, this);
  for (CComPtr<CUIComponent>& child : children_) child->parent_ = nullptr;
  for (auto& [name, value] : properties_) com::VariantClear(&value);
}

unsigned long CUIComponent::Release() {
  const unsigned long left = --refs_;
  if (left == 0) delete this;
  return left;
}

CUIComponent* CUIComponent::Add(CComPtr<CUIComponent> child) {
  child->parent_ = this;
  children_.push_back(child);
  return child.Get();
}

HRESULT CUIComponent::GetParent(IUIComponent** parent) {
  if (parent == nullptr) return com::E_POINTER;
  *parent = parent_;
  if (parent_ != nullptr) parent_->AddRef();
  return com::S_OK;
}

HRESULT CUIComponent::FindChild(const std::u16string& id, IUIComponent** child) {
  if (child == nullptr) return com::E_POINTER;
  *child = nullptr;
  const std::u16string wanted = Lower(id);
  for (const CComPtr<CUIComponent>& c : children_) {
    if (Lower(c->id_) == wanted) {
      c->AddRef();
      *child = c.Get();
      return com::S_OK;
    }
    if (com::Succeeded(c->FindChild(id, child))) return com::S_OK;
  }
  return com::E_FAIL;
}

HRESULT CUIComponent::SendCommand(uint32_t code, XParam* parameter) {
  RecordedCommand record{code, {}, {}};
  for (const char16_t* name : {u"Check", u"lMask", u"bNotify", u"lValue", u"Index", u"Select", u"StartAfter",
                               u"Erase", u"Left", u"Top", u"Width", u"Height"})
    if (parameter != nullptr && parameter->Has(name)) record.integers[name] = IntOf(parameter, name, 0);
  if (parameter != nullptr && parameter->Has(u"SzString")) record.texts[u"SzString"] = TextOf(parameter, u"SzString");
  commands_.push_back(record);
  switch (code) {
    case 65: return SetProperty(u"Check", com::MakeVariantI4(int32_t(IntOf(parameter, u"Check", 0))));
    case 509: return SetProperty(u"Value", com::MakeVariantI4(int32_t(IntOf(parameter, u"lValue", 0))));
    case 836: return parameter != nullptr ? parameter->SetInt(u"Result", selected_) : com::E_POINTER;
    case 837: {
      const int64_t index = IntOf(parameter, u"Select", -1);
      selected_ = index >= 0 && index < int64_t(items_.size()) ? int32_t(index) : -1;
      return com::S_OK;
    }
    case 838: items_.push_back(TextOf(parameter, u"SzString")); return com::S_OK;
    case 842: {
      const int64_t index = IntOf(parameter, u"Index", -1);
      if (parameter == nullptr || index < 0 || index >= int64_t(items_.size())) return com::E_INVALIDARG;
      VARIANT text = com::MakeVariantBstr(items_[size_t(index)]);
      const HRESULT hr = parameter->SetValue(u"SzText", text);
      com::VariantClear(&text);
      return hr;
    }
    case 843: {
      if (parameter == nullptr) return com::E_POINTER;
      const std::u16string text = TextOf(parameter, u"SzString");
      const int64_t after = IntOf(parameter, u"StartAfter", -1);
      int32_t found = -1;
      for (size_t i = size_t(std::max<int64_t>(after + 1, 0)); i < items_.size() && found < 0; ++i)
        if (items_[i] == text) found = int32_t(i);
      return parameter->SetInt(u"Result", found);
    }
    default: return com::S_OK;
  }
}

HRESULT CUIComponent::Dispatch(uint32_t event, intptr_t wParam, intptr_t lParam, intptr_t* result) {
  intptr_t answer = 0;
  int handled = 0;
  HRESULT hr = com::S_OK;
  if (sink_ != nullptr) hr = sink_->DispatchEvent(this, event, GetWindow(), wParam, lParam, &answer, &handled);
  if (result != nullptr) *result = answer;
  return hr;
}

HRESULT CUIComponent::FireEvent(uint32_t code, XParam* parameter) {
  if (parameter == nullptr) return com::E_POINTER;
  intptr_t result = 0;
  const HRESULT hr = Dispatch(code, intptr_t(IntOf(parameter, u"wParam", 0)), intptr_t(IntOf(parameter, u"lParam", 0)),
                              &result);
  parameter->SetInt(u"lResult", result);
  return hr;
}

HRESULT CUIComponent::GetRect(win::RECT* rect) {
  if (rect == nullptr) return com::E_POINTER;
  *rect = rect_;
  return com::S_OK;
}

HRESULT CUIComponent::SetRect(const win::RECT& rect, int) {
  rect_ = rect;
  return com::S_OK;
}

HRESULT CUIComponent::Show(bool show) {
  visible_ = show;
  return com::S_OK;
}

HRESULT CUIComponent::SetCaption(const std::u16string& caption) {
  caption_ = caption;
  return com::S_OK;
}

HRESULT CUIComponent::Update(int32_t mode) {
  updates_.push_back(mode);
  return com::S_OK;
}

HRESULT CUIComponent::QueryInterface(const std::u16string& name, void** face) {
  if (face == nullptr) return com::E_POINTER;
  *face = nullptr;
  if (parent_ != nullptr || name != kIidWindowComponent) return com::E_NOINTERFACE;
  *face = static_cast<IUIWindowComponent*>(this);
  return com::S_OK;
}

HRESULT CUIComponent::Slot32(intptr_t argument) {
  windowCalls_.push_back({32, argument, 0});
  return com::S_OK;
}

HRESULT CUIComponent::SetIcon(void* icon, int32_t which) {
  windowCalls_.push_back({91, reinterpret_cast<intptr_t>(icon), which});
  if (which == 1) icon_ = icon;
  return com::S_OK;
}

void CUIComponent::SetWindow(win::HWND window) {
  ForgetWindowTree(window_, this);
  window_ = window;
  if (window == nullptr) return;
  std::lock_guard<std::mutex> guard(g_windowsLock);
  WindowTrees()[window].push_back(this);
}

bool CUIComponent::BringToTop(bool top) {
  if (parent_ == nullptr) return false;
  auto& siblings = parent_->children_;
  auto at = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.Get() == this; });
  if (at == siblings.end()) return false;
  CComPtr<CUIComponent> self = *at;
  siblings.erase(at);
  if (top)
    siblings.push_back(self);
  else
    siblings.insert(siblings.begin(), self);
  return true;
}

int32_t CUIComponent::StackIndex() const {
  if (parent_ == nullptr) return -1;
  const auto& siblings = parent_->children_;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].Get() == this) return int32_t(i);
  return -1;
}

void CUIComponent::Animate(int32_t kind, int32_t duration) {
  animation_ = {kind, duration};
  Show(kind != 0);
}

void CUIComponent::ForEach(const std::function<void(CUIComponent&)>& fn) {
  CComPtr<CUIComponent> keep(this);
  fn(*this);
  const std::vector<CComPtr<CUIComponent>> children = children_;
  for (const CComPtr<CUIComponent>& child : children) child->ForEach(fn);
}

bool DispatchComponentWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM,
                                    win::LRESULT* result) {
  constexpr win::UINT kTimer = 0x0113;
  if (message != kTimer) return false;
  std::vector<CComPtr<CUIComponent>> roots;
  {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    auto found = WindowTrees().find(window);
    if (found != WindowTrees().end())
      for (CUIComponent* root : found->second) roots.emplace_back(root);
  }
  for (const CComPtr<CUIComponent>& root : roots)
    root->ForEach([&](CUIComponent& c) {
      if (c.GetEventSink() != nullptr) c.Dispatch(275, intptr_t(wParam), 0, nullptr);
    });
  if (result != nullptr) *result = 0;
  return true;
}

void SetSkinColour(uint32_t colour) { g_skinColour = colour; }
uint32_t GetSkinColour() { return g_skinColour; }

uint32_t UIColorize(uint32_t colour) {
  if (g_skinColour == 0xFFFFFFFFu) return colour & 0x00FFFFFFu;
  uint32_t adapted = 0;
  for (int shift : {0, 8, 16}) {
    const uint32_t own = colour >> shift & 0xFF, skin = g_skinColour >> shift & 0xFF;
    adapted |= ((own * 3 + skin) / 4) << shift;
  }
  return adapted;
}

win::HWND CUIComponent::GetWindow() const {
  for (const CUIComponent* c = this; c != nullptr; c = c->parent_)
    if (c->window_ != nullptr) return c->window_;
  return nullptr;
}

HRESULT CUIComponent::GetProperty(const std::u16string& name, VARIANT* value) {
  if (value == nullptr) return com::E_POINTER;
  auto found = properties_.find(name);
  if (found == properties_.end()) return com::E_INVALIDARG;
  return com::VariantCopy(value, &found->second);
}

HRESULT CUIComponent::SetProperty(const std::u16string& name, const VARIANT& value) {
  VARIANT copy;
  const HRESULT hr = com::VariantCopy(&copy, &value);
  if (com::Failed(hr)) return hr;
  com::VariantClear(&properties_[name]);
  properties_[name] = copy;
  return com::S_OK;
}

void RegisterSkin(const std::u16string& skinFile, SkinBuilder builder) {
  std::lock_guard<std::mutex> guard(g_skinsLock);
  Skins()[skinFile] = std::move(builder);
}

void ClearSkinsForTesting() {
  std::lock_guard<std::mutex> guard(g_skinsLock);
  Skins().clear();
}

CUIEventBase::~CUIEventBase() {
  if (component_) component_->SetEventSink(nullptr);
}

HRESULT CUIEventBase::DispatchEvent(IUIComponent*, uint32_t, win::HWND, intptr_t, intptr_t, intptr_t* result,
                                    int* handled) {
  if (result == nullptr || handled == nullptr) return com::E_FAIL;
  return com::S_OK;
}

HRESULT CUIEventBase::LoadUIComponent(IUIComponent* parent) {
  SkinBuilder builder;
  {
    std::lock_guard<std::mutex> guard(g_skinsLock);
    auto found = Skins().find(skinFile_);
    if (found == Skins().end()) return com::E_FAIL;
    builder = found->second;
  }
  CComPtr<CUIComponent> made = builder(rootId_);
  if (!made) return com::E_FAIL;
  if (auto* owner = dynamic_cast<CUIComponent*>(parent)) owner->Add(made);
  component_ = made;
  made->SetEventSink(this);
  return made->Dispatch(2026, reinterpret_cast<intptr_t>(static_cast<IUIComponent*>(made.Get())), 0, nullptr);
}

HRESULT CUIEventBase::ShowUIComponent(bool show) {
  return component_ ? component_->Show(show) : com::E_FAIL;
}

bool CUIEventBase::IsUIComponentVisible() const { return component_ && component_->IsVisible(); }

HRESULT CUIEventBase::SetUIComponentPosition(win::HWND, int32_t x, int32_t y, int32_t width, int32_t height,
                                             uint32_t) {
  if (!component_) return com::E_FAIL;
  return component_->SetRect(win::RECT{x, y, long(x) + width, long(y) + height}, 1);
}

HRESULT CUIEventBase::GetUIComponentGetRect(win::RECT* rect) const {
  return component_ ? component_->GetRect(rect) : com::E_FAIL;
}

HRESULT CUIEventBase::BringUIComponentToTop(int32_t top) {
  if (!component_) return com::E_FAIL;
  // A top-level component brought up takes its window to the top of the
  // stacking; among siblings only the tree's order changes.
  if (!component_->BringToTop(top != 0) && top != 0 && component_->GetWindow() != nullptr)
    win::SetWindowPos(component_->GetWindow(), win::HWND_TOP, 0, 0, 0, 0,
                      win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
  return com::S_OK;
}

HRESULT CUIEventBase::ChangeShadow(int32_t size) {
  if (!component_) return com::E_FAIL;
  component_->SetShadow(size);
  return com::S_OK;
}

HRESULT CUIEventBase::AnimateComponent(int32_t kind, int32_t duration) {
  if (!component_) return com::E_FAIL;
  component_->Animate(kind, duration);
  return com::S_OK;
}

HRESULT CUIEventBase::ChangeSkinColor(uint32_t colour) {
  SetSkinColour(colour);
  if (!component_) return com::E_FAIL;
  XParam* repaint = CreateXParam();
  if (repaint == nullptr) return com::E_OUTOFMEMORY;
  VARIANT erase;
  erase.vt = com::VT_I2;
  erase.iVal = -1;
  repaint->SetValue(u"Erase", erase);
  const HRESULT hr = component_->SendCommand(261, repaint);
  repaint->Release();
  return hr;
}

HRESULT CUICallHelper::ResetSizeRect(IUIComponent* component) {
  auto* node = dynamic_cast<CUIComponent*>(component);
  if (node == nullptr) return com::E_INVALIDARG;
  return node->Dispatch(5, 0, 0, nullptr);
}

CResImageObject* CResImageObject::_CreateInstance(bool) { return new (std::nothrow) CResImageObject; }

void CResImageObject::SetImage(const std::u16string& path, bool, bool) {
  image_.reset(Gdiplus::Bitmap::FromFile(path.c_str()));
  if (image_ != nullptr && image_->GetLastStatus() != Gdiplus::Ok) image_.reset();
}

std::u16string MakeAbsoluteResPath(const std::u16string& relative) { return g_resourceFolder + relative; }
void SetResourceFolder(const std::u16string& folder) { g_resourceFolder = folder; }

int CUICallHelper::UIMessageBox(win::HWND, const std::u16string& text, const std::u16string& caption,
                                uint32_t style) {
  return g_messageBoxAnswer ? g_messageBoxAnswer(text, caption, style) : 2;
}

void SetMessageBoxAnswerForTesting(
    std::function<int(const std::u16string&, const std::u16string&, uint32_t)> answer) {
  g_messageBoxAnswer = std::move(answer);
}

}  // namespace lattice
