// IDispatch as the component objects carry it: their dispatch side names
// no type information.
#pragma once

#include <cstdint>

#include "com/Automation.h"
#include "com/Com.h"

namespace deskpane {

using com::IDispatch;
using com::IID_IDispatch;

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
