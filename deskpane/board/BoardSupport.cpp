// The drawing board's shared component devices (see BoardSupport.h).
#include "BoardSupport.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "VoravadiEntry.h"
#include "hearth/Hearth.h"
#include "hearth/Services.h"
#include "win/Text.h"

namespace deskpane {

namespace {

std::function<uint32_t()> g_clock;
VoravadiCommandFn g_command = nullptr;

// The value converted to VT_I4 (or VT_I2); false when it is not an integer.
bool ReadInteger(IUIComponent* component, const std::u16string& name, int64_t* value) {
  lattice::IUIProperty* properties = component != nullptr ? component->AsProperty() : nullptr;
  if (properties == nullptr || name.empty()) return false;
  com::VARIANT read;
  const bool ok = com::Succeeded(properties->GetProperty(name, &read)) && com::VariantToInt(read, value);
  com::VariantClear(&read);
  return ok;
}

com::HRESULT Write(IUIComponent* component, const std::u16string& name, const com::VARIANT& value) {
  lattice::IUIProperty* properties = component != nullptr ? component->AsProperty() : nullptr;
  if (properties == nullptr) return com::STG_E_INVALIDPARAMETER;
  return properties->SetProperty(name, value);
}

}  // namespace

lattice::XParam* CXParam::Param() const {
  if (param_ == nullptr) throw com::ComError(com::E_POINTER);
  return param_;
}

void CXParam::SetShort(const char16_t* name, int16_t value) {
  com::VARIANT v;
  v.vt = com::VT_I2;
  v.iVal = value;
  Param()->SetValue(name, v);
}

void CXParam::SetLong(const char16_t* name, int32_t value) { Param()->SetValue(name, com::MakeVariantI4(value)); }

void CXParam::SetBNotify(int32_t value) {
  com::VARIANT v;
  v.vt = com::VT_INT;
  v.intVal = value;
  Param()->SetValue(u"bNotify", v);
}

void CXParam::SetUiMsg(uint32_t code) {
  com::VARIANT v;
  v.vt = com::VT_UINT;
  v.uintVal = code;
  Param()->SetValue(u"uiMsg", v);
}

void CXParam::SetSzString(const std::u16string& text) {
  com::VARIANT v = com::MakeVariantBstr(text);
  Param()->SetValue(u"SzString", v);
  com::VariantClear(&v);
}

int32_t CXParam::GetLong(const char16_t* name) const {
  com::VARIANT v;
  int64_t value = 0;
  if (com::Succeeded(Param()->GetValue(name, &v))) com::VariantToInt(v, &value);
  com::VariantClear(&v);
  return int32_t(value);
}

std::u16string CXParam::GetString(const char16_t* name) const {
  com::VARIANT v;
  std::u16string text;
  if (com::Succeeded(Param()->GetValue(name, &v)) && v.vt == com::VT_BSTR)
    text.assign(v.bstrVal, com::SysStringLen(v.bstrVal));
  com::VariantClear(&v);
  return text;
}

int32_t GetIntProperty(IUIComponent* component, const std::u16string& name, int32_t defaultValue) {
  int64_t value = 0;
  return ReadInteger(component, name, &value) ? int32_t(value) : defaultValue;
}

int16_t GetShortProperty(IUIComponent* component, const std::u16string& name, int16_t defaultValue) {
  int64_t value = 0;
  return ReadInteger(component, name, &value) ? int16_t(value) : defaultValue;
}

std::u16string GetStringProperty(IUIComponent* component, const std::u16string& name,
                                 const std::u16string& defaultValue) {
  lattice::IUIProperty* properties = component != nullptr ? component->AsProperty() : nullptr;
  if (properties == nullptr || name.empty()) return defaultValue;
  com::VARIANT read;
  std::u16string text = defaultValue;
  if (com::Succeeded(properties->GetProperty(name, &read)) && read.vt == com::VT_BSTR)
    text.assign(read.bstrVal, com::SysStringLen(read.bstrVal));
  com::VariantClear(&read);
  return text;
}

com::HRESULT SetStringProperty(IUIComponent* component, const std::u16string& name, const std::u16string& value) {
  com::VARIANT v = com::MakeVariantBstr(value);
  const com::HRESULT hr = Write(component, name, v);
  com::VariantClear(&v);
  return hr;
}

com::HRESULT SetShortProperty(IUIComponent* component, const std::u16string& name, int16_t value) {
  com::VARIANT v;
  v.vt = com::VT_I2;
  v.iVal = value;
  return Write(component, name, v);
}

com::HRESULT SetIntProperty(IUIComponent* component, const std::u16string& name, int32_t value) {
  return Write(component, name, com::MakeVariantI4(value));
}

com::HRESULT SetChildStringProperty(IUIComponent* parent, const std::u16string& childId, const std::u16string& name,
                                    const std::u16string& value) {
  if (parent == nullptr || childId.empty() || name.empty()) return com::E_FAIL;
  lattice::CComPtr<IUIComponent> child;
  if (com::Failed(parent->FindChild(childId, child.Out())) || !child) return com::E_FAIL;
  return SetStringProperty(child.Get(), name, value);
}

com::HRESULT SetChildIntProperty(IUIComponent* parent, const std::u16string& childId, const std::u16string& name,
                                 int32_t value) {
  if (parent == nullptr || childId.empty() || name.empty()) return com::E_FAIL;
  lattice::CComPtr<IUIComponent> child;
  if (com::Failed(parent->FindChild(childId, child.Out())) || !child) return com::E_FAIL;
  return SetIntProperty(child.Get(), name, value);
}

std::u16string LoadLocalizedText(const std::u16string& key) {
  std::u16string text;
  com::ThrowIfFailed(hearth_load_text(u"", key.c_str(), &text));
  return text;
}

uint32_t BoardTickCount() {
  if (g_clock) return g_clock();
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void SetBoardClockForTesting(std::function<uint32_t()> clock) { g_clock = std::move(clock); }

void SetVoravadiCommandForTesting(VoravadiCommandFn command) { g_command = command; }

bool CallVoravadiCommand(void* canvas, uint32_t code, intptr_t value) {
  if (g_command != nullptr) return g_command(canvas, code, value);
  return VoravadiCommand(static_cast<win::HWND>(canvas), code, value);
}

std::u16string CBoardComponent::TypeName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return win::Utf8ToUtf16(status == 0 && plain != nullptr ? plain.get() : mangled);
}

com::HRESULT CBoardComponent::DispatchEvent(IUIComponent* component, uint32_t event, win::HWND window,
                                            intptr_t wParam, intptr_t lParam, intptr_t* result, int* handled) {
  if (result == nullptr || handled == nullptr) return com::E_FAIL;
  *result = 0;
  *handled = 0;
  if (event == 2026) {
    const uint32_t started = BoardTickCount();
    HandleEvent(component, event, window, wParam, lParam, result);
    const uint32_t elapsed = BoardTickCount() - started;
    if (elapsed != 0) queue_perf_task(2, elapsed, TypeName().c_str(), u"CreateComponentFinished", 0);
    *handled = 1;
  } else if (HandleEvent(component, event, window, wParam, lParam, result)) {
    *handled = 1;
  }
  if (*handled == 0) lattice::CUIEventBase::DispatchEvent(component, event, window, wParam, lParam, result, handled);
  return com::S_OK;
}

bool CBasePannel::PickPaletteColor(int32_t x, int32_t y, uint32_t* colour) const {
  std::unique_ptr<lattice::CResImageObject, void (*)(lattice::CResImageObject*)> image(
      lattice::CResImageObject::_CreateInstance(true), [](lattice::CResImageObject* object) {
        if (object == nullptr) return;
        object->ReleaseResource();
        object->Release();
      });
  if (image == nullptr) return false;
  image->SetImage(palettePath_, false, false);
  Gdiplus::Bitmap* bitmap = image->GetImage();
  if (bitmap == nullptr) return false;
  Gdiplus::Color pixel;
  if (bitmap->GetPixel(x, y, &pixel) != Gdiplus::Ok) return false;
  if (colour != nullptr) *colour = pixel.GetValue();
  return pixel.GetA() >= 50;
}

namespace {

// The framework's component registry, made through the core runtime.
struct RegistryRelease {
  void operator()(hearth::IComponentRegistry* registry) const {
    if (registry != nullptr) registry->Release();
  }
};
using RegistryPtr = std::unique_ptr<hearth::IComponentRegistry, RegistryRelease>;

com::HRESULT MakeRegistry(RegistryPtr* made) {
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  if (core == nullptr) return com::E_FAIL;
  void* object = nullptr;
  const int32_t status =
      core->CreateObject(hearth::kComponentRegistryClass, u"", hearth::kComponentRegistryInterface, &object);
  core->Release();
  if (status < 0) return status;
  if (object == nullptr) return com::E_FAIL;
  made->reset(static_cast<hearth::IComponentRegistry*>(object));
  return com::S_OK;
}

}  // namespace

void ReportComponentStep(const std::u16string& type, uint32_t started, const char16_t* label) {
  const uint32_t elapsed = BoardTickCount() - started;
  if (elapsed != 0) queue_perf_task(2, elapsed, type.c_str(), label, 0);
}

com::HRESULT CAdapterRegistration::Register(lattice::IUIAdapter* adapter) {
  if (!name_.empty()) return com::E_FAIL;
  RegistryPtr registry;
  com::HRESULT hr = MakeRegistry(&registry);
  if (com::Failed(hr)) return hr;
  hr = registry->Register(adapter, &name_);
  if (com::Failed(hr)) name_.clear();
  return hr;
}

com::HRESULT CAdapterRegistration::Unregister() {
  if (name_.empty()) {
    started_ = false;
    return com::S_OK;
  }
  RegistryPtr registry;
  com::HRESULT hr = MakeRegistry(&registry);
  if (com::Failed(hr)) return hr;
  hr = registry->Unregister(name_.c_str());
  if (com::Failed(hr)) return hr;
  name_.clear();
  started_ = false;
  return com::S_OK;
}

com::HRESULT CAdapterRegistration::Call(intptr_t argument) {
  if (name_.empty()) return com::E_FAIL;
  RegistryPtr registry;
  const com::HRESULT hr = MakeRegistry(&registry);
  if (com::Failed(hr)) return hr;
  return registry->CallByName(name_.c_str(), argument);
}

com::HRESULT CAdapterRegistration::IsStarted(com::VARIANT_BOOL* started) const {
  if (started == nullptr) return com::STG_E_INVALIDPARAMETER;
  *started = started_ ? com::VARIANT_TRUE : com::VARIANT_FALSE;
  return com::S_OK;
}

com::HRESULT CAdapterRegistration::GetHostFlag(com::VARIANT_BOOL* flag) const {
  if (flag == nullptr) return com::STG_E_INVALIDPARAMETER;
  *flag = hostFlag_ ? com::VARIANT_TRUE : com::VARIANT_FALSE;
  return com::S_OK;
}

}  // namespace deskpane
