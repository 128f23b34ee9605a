#include "com/Com.h"

#include <cstdio>

namespace com {

std::string GuidToString(const GUID& g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

class ComClassTable::Factory final : public IClassFactory {
 public:
  Factory(ComModule& module, ComCreator create) : module_(module), create_(create) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!win::IsEqualGUID(iid, IID_IUnknown) && !win::IsEqualGUID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The table holds one reference; the module is locked while any other is
  // held, so that a host keeping a class object cannot unload the module.
  ULONG AddRef() override {
    const ULONG now = ++refs_;
    if (now == 2) module_.Lock();
    return now;
  }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 1) module_.Unlock();
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return create_(module_, outer, iid, object);
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      module_.Lock();
    else
      module_.Unlock();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{0};
  ComModule& module_;
  ComCreator create_;
};

ComClassTable::ComClassTable(ComModule& module, std::vector<ComClassEntry> classes)
    : module_(module), classes_(std::move(classes)), factories_(classes_.size(), nullptr) {}

ComClassTable::~ComClassTable() {
  for (Factory* factory : factories_)
    if (factory) factory->Release();
}

HRESULT ComClassTable::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (!win::IsEqualGUID(classes_[i].clsid, clsid)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!factories_[i]) {
      auto* factory = new (std::nothrow) Factory(module_, classes_[i].create);
      if (!factory) return E_OUTOFMEMORY;
      factory->AddRef();
      factories_[i] = factory;
    }
    return factories_[i]->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace com
