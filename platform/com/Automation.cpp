// BSTR strings, variants and the COM error exception (see com/Automation.h).
#include "com/Automation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace com {

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  if (length > (std::numeric_limits<uint32_t>::max() - 8) / 2) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(4 + size_t(length) * 2 + 2));
  if (block == nullptr) return nullptr;
  const uint32_t bytes = length * 2;
  std::memcpy(block, &bytes, 4);
  auto* characters = reinterpret_cast<char16_t*>(block + 4);
  if (text != nullptr)
    std::memcpy(characters, text, bytes);
  else
    std::memset(characters, 0, bytes);
  characters[length] = u'\0';
  return characters;
}

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, uint32_t(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<uint8_t*>(text) - 4);
}

uint32_t SysStringLen(const char16_t* text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(text) - 4, 4);
  return bytes / 2;
}

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->lVal = 0;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_POINTER;
  if (destination == source) return S_OK;
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  }
  VariantClear(destination);
  *destination = copy;
  return S_OK;
}

VARIANT MakeVariantI4(int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT MakeVariantBstr(std::u16string_view text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), uint32_t(text.size()));
  return v;
}

bool VariantToInt(const VARIANT& value, int64_t* out) {
  int64_t result = 0;
  switch (value.vt) {
    case VT_I2: result = value.iVal; break;
    case VT_I4: result = value.lVal; break;
    case VT_INT: result = value.intVal; break;
    case VT_UINT: result = value.uintVal; break;
    case VT_BOOL: result = value.boolVal; break;
    default: return false;
  }
  if (out != nullptr) *out = result;
  return true;
}

namespace {
std::string Describe(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof(text), "COM error 0x%08X", uint32_t(hr));
  return text;
}
}  // namespace

ComError::ComError(HRESULT hr) : std::runtime_error(Describe(hr)), hr_(hr) {}

}  // namespace com
