// The component-object model as the Windows-facing code calls it: HRESULT
// codes, interface and class ids, IUnknown and IClassFactory, reference-
// counted objects that keep their module loaded while they live, aggregation,
// and the class-object table behind a module's DllGetClassObject and
// DllCanUnloadNow.
//
// Interfaces are abstract classes whose virtual-method slots keep the order
// of the system's operation tables, so a caller holding an interface pointer
// calls the same slots. No apartments are modelled: objects are free to be
// called from any thread their own code allows.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/Guid.h"

namespace com {

using win::GUID;
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT MakeHresult(uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
// A success code whose code part (the low 16 bits) carries a count.
constexpr HRESULT MakeSuccess(uint16_t code) { return static_cast<HRESULT>(code); }

namespace detail {
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr uint64_t Hex(std::string_view text, size_t at, size_t digits, bool& ok) {
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = at + i < text.size() ? HexDigit(text[at + i]) : -1;
    if (d < 0) ok = false;
    value = value * 16 + static_cast<uint64_t>(d < 0 ? 0 : d);
  }
  return value;
}
}  // namespace detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// False on any other shape.
constexpr bool ParseGuid(std::string_view text, GUID& out) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  bool ok = true;
  GUID g{};
  g.Data1 = static_cast<uint32_t>(detail::Hex(text, 0, 8, ok));
  g.Data2 = static_cast<uint16_t>(detail::Hex(text, 9, 4, ok));
  g.Data3 = static_cast<uint16_t>(detail::Hex(text, 14, 4, ok));
  g.Data4[0] = static_cast<uint8_t>(detail::Hex(text, 19, 2, ok));
  g.Data4[1] = static_cast<uint8_t>(detail::Hex(text, 21, 2, ok));
  for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(detail::Hex(text, 24 + 2 * i, 2, ok));
  if (ok) out = g;
  return ok;
}

// A GUID from a literal; a malformed literal does not compile where the
// result is constexpr.
consteval GUID Guid(std::string_view text) {
  GUID g{};
  if (!ParseGuid(text, g)) throw "malformed GUID literal";
  return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the registry keeps it.
std::string GuidToString(const GUID& guid);

inline constexpr IID IID_IUnknown = Guid("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = Guid("00000001-0000-0000-C000-000000000046");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr IID IID_IGlobalInterfaceTable = Guid("00000146-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = Guid("00000323-0000-0000-C000-000000000046");

// The global interface table: interface pointers registered under a cookie
// for any thread of the process to fetch. All threads share one apartment
// here, so a fetched pointer is the registered object itself (queried for
// the asked interface).
struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, uint32_t* cookie) = 0;
  virtual HRESULT RevokeInterfaceFromGlobal(uint32_t cookie) = 0;
  virtual HRESULT GetInterfaceFromGlobal(uint32_t cookie, REFIID iid, void** object) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};
// The process's one standard table, with a reference added.
HRESULT GetStdGlobalInterfaceTable(IGlobalInterfaceTable** table);

class Registrar;

// The lock count of one module: every live object, every class object held
// from outside and every LockServer(true) keeps the module loaded.
class ComModule {
 public:
  virtual ~ComModule();
  virtual long Lock() { return ++locks_; }
  virtual long Unlock() { return --locks_; }
  virtual long GetLockCount() const { return locks_.load(); }
  // The standard global interface table, made once for the module, with a
  // reference added for the caller; E_POINTER for a null out pointer.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** table);
  // Replacements every registry script of the module may use.
  virtual HRESULT AddCommonRGSReplacements(Registrar&) { return S_OK; }
  // S_OK when nothing keeps the module, else S_FALSE.
  HRESULT CanUnloadNow() const { return locks_.load() == 0 ? S_OK : S_FALSE; }

 private:
  std::atomic<long> locks_{0};
  std::mutex gitLock_;
  IGlobalInterfaceTable* git_ = nullptr;
};

// The base of a class's implementation. T derives from it and from its
// interfaces, and answers FindInterface(iid) with the interface pointer (no
// reference added) or null; IID_IUnknown is answered by the caller with the
// first interface, so T lists only its own.
class ComObjectRoot {
 protected:
  ComObjectRoot() = default;
  ~ComObjectRoot() = default;
  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;
  ComModule* module_ = nullptr;
};

// A standalone object, or the part of an aggregate that delegates its
// IUnknown to the outer object. Copying is deleted through the atomics.
template <class T>
class ComObject final : public T {
 public:
  template <class... Args>
  ComObject(ComModule& module, IUnknown* outer, Args&&... args) : T(std::forward<Args>(args)...) {
    this->module_ = &module;
    this->outer_ = outer;
    module.Lock();
  }
  ~ComObject() { this->module_->Unlock(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (this->outer_) return this->outer_->QueryInterface(iid, object);
    return InternalQueryInterface(iid, object);
  }
  ULONG AddRef() override { return this->outer_ ? this->outer_->AddRef() : ++this->refs_; }
  ULONG Release() override {
    if (this->outer_) return this->outer_->Release();
    const ULONG left = --this->refs_;
    if (left == 0) delete this;
    return left;
  }

  // The interface asked for, with a reference added through the object's
  // own (possibly delegating) AddRef.
  HRESULT InternalQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    void* found = win::IsEqualGUID(iid, IID_IUnknown) ? this->FindInterface(T::kPrimaryIid) : this->FindInterface(iid);
    if (!found) return E_NOINTERFACE;
    *object = found;
    AddRef();
    return S_OK;
  }
};

// The controlling-unknown side of an aggregated object: the outer object
// holds this, and it alone decides the inner object's lifetime.
template <class T>
class ComAggregate final : public IUnknown {
 public:
  ComAggregate(ComModule& module, IUnknown* outer) : inner_(module, outer) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (win::IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner_.InternalQueryInterface(iid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{0};
  ComObject<T> inner_;
};

// Creates a T for a class factory: aggregated when `outer` is given and the
// class allows it (the outer object must then ask for IUnknown), else
// standalone.
template <class T>
HRESULT ComCreateInstance(ComModule& module, IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) {
    if (!T::kAggregatable || !win::IsEqualGUID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* aggregate = new (std::nothrow) ComAggregate<T>(module, outer);
    if (!aggregate) return E_OUTOFMEMORY;
    aggregate->AddRef();
    const HRESULT hr = aggregate->QueryInterface(iid, object);
    aggregate->Release();
    return hr;
  }
  auto* created = new (std::nothrow) ComObject<T>(module, nullptr);
  if (!created) return E_OUTOFMEMORY;
  created->AddRef();
  const HRESULT hr = created->InternalQueryInterface(iid, object);
  created->Release();  // destroys the object when the interface was refused
  return hr;
}

using ComCreator = HRESULT (*)(ComModule& module, IUnknown* outer, REFIID iid, void** object);

// One entry of a module's object map.
struct ComClassEntry {
  CLSID clsid;
  ComCreator create;
};

// The class objects of one module, created at their first request and kept
// for the module's life. The module's own reference does not lock it; every
// reference held from outside does.
class ComClassTable {
 public:
  ComClassTable(ComModule& module, std::vector<ComClassEntry> classes);
  ~ComClassTable();
  ComClassTable(const ComClassTable&) = delete;
  ComClassTable& operator=(const ComClassTable&) = delete;

  // DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE for a class not in the map.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
  const std::vector<ComClassEntry>& Classes() const { return classes_; }

 private:
  class Factory;
  ComModule& module_;
  std::vector<ComClassEntry> classes_;
  std::mutex mutex_;
  std::vector<Factory*> factories_;
};

}  // namespace com
