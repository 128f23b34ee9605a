// Automation types of the component-object model: BSTR strings (a 32-bit
// byte count before the characters, NUL-terminated, one heap block), the
// VARIANT kinds the components exchange, and the exception that carries a
// failed call's HRESULT.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/Com.h"

namespace com {

inline constexpr HRESULT STG_E_INVALIDPARAMETER = MakeHresult(0x80030057);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);

using BSTR = char16_t*;

// A fresh string with a copy of the text; null for a null text or when
// memory runs out.
BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
// Null is allowed.
void SysFreeString(BSTR text);
// The length in characters; 0 for null.
uint32_t SysStringLen(const char16_t* text);

// Owns one BSTR.
class CComBSTR {
 public:
  CComBSTR() = default;
  explicit CComBSTR(std::u16string_view text) : text_(SysAllocStringLen(text.data(), uint32_t(text.size()))) {}
  CComBSTR(const CComBSTR& other) : text_(other.Copy()) {}
  CComBSTR& operator=(const CComBSTR& other) {
    if (this != &other) Reset(other.Copy());
    return *this;
  }
  ~CComBSTR() { SysFreeString(text_); }
  // A fresh copy for an out argument.
  BSTR Copy() const { return text_ != nullptr ? SysAllocStringLen(text_, SysStringLen(text_)) : nullptr; }
  std::u16string_view View() const { return text_ != nullptr ? std::u16string_view(text_, SysStringLen(text_)) : std::u16string_view(); }
  BSTR Get() const { return text_; }
  // Frees the held string and takes this one.
  void Reset(BSTR text = nullptr) {
    SysFreeString(text_);
    text_ = text;
  }
  BSTR* Out() {
    Reset();
    return &text_;
  }
  bool operator<(const CComBSTR& other) const { return View() < other.View(); }

 private:
  BSTR text_ = nullptr;
};

enum VARTYPE : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_INT = 22,
  VT_UINT = 23,
};
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// A tagged value. The owner of a VT_BSTR variant frees it with VariantClear.
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    int16_t iVal;
    int32_t lVal;
    int32_t intVal;
    uint32_t uintVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
  VARIANT() : lVal(0) {}
};

void VariantInit(VARIANT* value);
// Frees a held string; the variant is empty after.
HRESULT VariantClear(VARIANT* value);
// A deep copy (strings copied); E_POINTER for null arguments.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
VARIANT MakeVariantI4(int32_t value);
// The variant owns a fresh copy of the text.
VARIANT MakeVariantBstr(std::u16string_view text);
// The integer a VT_I2, VT_I4, VT_INT, VT_UINT or VT_BOOL variant holds;
// false for any other kind.
bool VariantToInt(const VARIANT& value, int64_t* out);

inline constexpr IID IID_IDispatch = Guid("00020400-0000-0000-C000-000000000046");

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** info) = 0;
  virtual HRESULT GetIDsOfNames(const IID& iid, char16_t** names, uint32_t count, uint32_t locale, int32_t* ids) = 0;
  virtual HRESULT Invoke(int32_t id, const IID& iid, uint32_t locale, uint16_t flags, void* parameters,
                         VARIANT* result, void* exception, uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// A failed call raised as an exception, as the components' call helpers do.
class ComError : public std::runtime_error {
 public:
  explicit ComError(HRESULT hr);
  HRESULT Error() const { return hr_; }

 private:
  HRESULT hr_;
};
// Throws ComError for a failure code; returns a success code unchanged.
inline HRESULT ThrowIfFailed(HRESULT hr) {
  if (Failed(hr)) throw ComError(hr);
  return hr;
}

}  // namespace com
