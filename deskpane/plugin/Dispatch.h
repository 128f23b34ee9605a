// IDispatch as the component objects carry it: their dispatch side names
// no type information.
#pragma once

#include <cstdint>

#include "com/Automation.h"
#include "com/Com.h"

namespace deskpane {

inline constexpr com::IID IID_IDispatch = com::Guid("00020400-0000-0000-C000-000000000046");

struct IDispatch : com::IUnknown {
  virtual com::HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual com::HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) = 0;
  virtual com::HRESULT GetIDsOfNames(const com::IID& iid, char16_t** names, uint32_t count, uint32_t locale,
                                     int32_t* ids) = 0;
  virtual com::HRESULT Invoke(int32_t id, const com::IID& iid, uint32_t locale, uint16_t flags, void* parameters,
                              com::VARIANT* result, void* exception, uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// The dispatch side of a component: it names no type information.
template <class Base>
class NoTypeInfoDispatch : public Base {
 public:
  com::HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count == nullptr) return com::E_POINTER;
    *count = 0;
    return com::S_OK;
  }
  com::HRESULT GetTypeInfo(uint32_t, uint32_t, void** info) override {
    if (info != nullptr) *info = nullptr;
    return com::E_NOTIMPL;
  }
  com::HRESULT GetIDsOfNames(const com::IID&, char16_t**, uint32_t, uint32_t, int32_t*) override {
    return com::E_NOTIMPL;
  }
  com::HRESULT Invoke(int32_t, const com::IID&, uint32_t, uint16_t, void*, com::VARIANT*, void*, uint32_t*) override {
    return com::E_NOTIMPL;
  }
};

}  // namespace deskpane
