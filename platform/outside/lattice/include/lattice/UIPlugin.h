// The GUI component framework's plug-in interfaces: a library the framework
// loads hands out one IUIPlugin, whose IUIFactory answers from the
// framework's runtime component map. The interfaces keep the framework's
// slot order; they have no IUnknown and are not reference-counted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "com/Automation.h"

namespace lattice {

using com::BSTR;
using com::HRESULT;

// A component the framework registered at run time. Slot 0 is the
// destructor; slots 1 to 3 are what the plug-in's factory passes on.
class CRuntimeUIComponent {
 public:
  virtual ~CRuntimeUIComponent() = default;
  virtual std::u16string GetFirstText() = 0;
  virtual std::u16string GetSecondText() = 0;
  virtual void Run(int32_t argument) = 0;
};

// The framework's ordered map from component name to component. The map
// does not own the components.
class CRumtimeUIComponentMap {
 public:
  void SetAt(std::u16string_view name, CRuntimeUIComponent* component) {
    entries_[com::CComBSTR(name)] = component;
  }
  // The entry's component slot, null when the name is not in the map.
  CRuntimeUIComponent* const* Find(std::u16string_view name) const {
    auto found = entries_.find(com::CComBSTR(name));
    return found != entries_.end() ? &found->second : nullptr;
  }
  int32_t GetCount() const { return int32_t(entries_.size()); }
  // The entry at a 0-based position, null outside the map.
  const std::pair<const com::CComBSTR, CRuntimeUIComponent*>* GetAt(int32_t index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    auto at = entries_.begin();
    std::advance(at, index);
    return &*at;
  }

 private:
  std::map<com::CComBSTR, CRuntimeUIComponent*> entries_;
};

struct IUIFactory {
  virtual HRESULT GetComponentFirstText(const char16_t* name, BSTR* text) = 0;
  virtual HRESULT GetComponentCount(int32_t* count) = 0;
  virtual HRESULT GetComponentName(int32_t index, BSTR* name) = 0;
  virtual HRESULT GetComponentSecondText(const char16_t* name, BSTR* text) = 0;
  virtual HRESULT RunComponentEntry(const char16_t* name, int32_t argument) = 0;
  virtual HRESULT GetComponentMap(CRumtimeUIComponentMap** map) = 0;

 protected:
  ~IUIFactory() = default;
};

struct IUIPlugin {
  virtual HRESULT GetInfo(BSTR* name, BSTR* description) = 0;
  virtual HRESULT GetFactory(IUIFactory** factory) = 0;
  virtual HRESULT ForwardToExtension1(int32_t argument) = 0;
  virtual HRESULT ForwardToExtension2(int32_t argument) = 0;
  virtual HRESULT ForwardToExtension3() = 0;
  virtual HRESULT SetHostValues(int32_t first, int32_t second) = 0;
  virtual HRESULT ReleaseComponentMap() = 0;
  virtual HRESULT GetHostValue(int32_t* value) = 0;

 protected:
  ~IUIPlugin() = default;
};

// The export a plug-in library gives the framework.
using GetFenUIPluginFn = IUIPlugin* (*)();

}  // namespace lattice
