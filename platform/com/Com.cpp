#include "com/Com.h"

#include <cstdio>
#include <map>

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

// The global interface table ----------------------------------------------------

namespace {

class StdGlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!win::IsEqualGUID(iid, IID_IUnknown) && !win::IsEqualGUID(iid, IID_IGlobalInterfaceTable))
      return E_NOINTERFACE;
    *object = static_cast<IGlobalInterfaceTable*>(this);
    return S_OK;
  }
  // The one table lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, uint32_t* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object) return E_INVALIDARG;
    void* asked = nullptr;
    const HRESULT hr = object->QueryInterface(iid, &asked);
    if (hr < 0 || !asked) return hr < 0 ? hr : E_NOINTERFACE;
    std::lock_guard<std::mutex> hold(lock_);
    uint32_t next = next_;
    while (next == 0 || entries_.count(next)) ++next;
    next_ = next + 1;
    entries_.emplace(next, Entry{static_cast<IUnknown*>(asked), iid});
    *cookie = next;
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(uint32_t cookie) override {
    IUnknown* released = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = entries_.find(cookie);
      if (found == entries_.end()) return E_INVALIDARG;
      released = found->second.object;
      entries_.erase(found);
    }
    released->Release();  // outside the lock: the object may reach the table
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(uint32_t cookie, REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    IUnknown* registered = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = entries_.find(cookie);
      if (found == entries_.end()) return E_INVALIDARG;
      registered = found->second.object;
      registered->AddRef();
    }
    const HRESULT hr = registered->QueryInterface(iid, object);
    registered->Release();
    return hr;
  }

 private:
  struct Entry {
    IUnknown* object;
    IID iid;
  };
  std::mutex lock_;
  std::map<uint32_t, Entry> entries_;
  uint32_t next_ = 1;
};

}  // namespace

HRESULT GetStdGlobalInterfaceTable(IGlobalInterfaceTable** table) {
  if (!table) return E_POINTER;
  static auto* git = new StdGlobalInterfaceTable;
  git->AddRef();
  *table = git;
  return S_OK;
}

ComModule::~ComModule() {
  if (git_) git_->Release();
}

HRESULT ComModule::GetGITPtr(IGlobalInterfaceTable** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  std::lock_guard<std::mutex> hold(gitLock_);
  if (!git_) {
    const HRESULT hr = GetStdGlobalInterfaceTable(&git_);
    if (hr < 0) return hr;
  }
  git_->AddRef();
  *table = git_;
  return S_OK;
}

}  // namespace com
