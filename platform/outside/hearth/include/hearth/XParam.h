// The core runtime's parameter object: named values of a few types that
// travel with the message bus's posts and the components' commands. The
// core makes empty ones (hearth/Hearth.h, slot 10, with the class and
// interface below); the object answers QueryInterface for its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hearth/Hearth.h"

namespace hearth {

inline constexpr win::GUID kXParamClass = {
    0x4C1E2A70, 0x9D3B, 0x4F6A, {0x8E, 0x21, 0x5B, 0x07, 0xC4, 0x9A, 0x33, 0x10}};
inline constexpr win::GUID kXParamInterface = {
    0x4C1E2A71, 0x9D3B, 0x4F6A, {0x8E, 0x21, 0x5B, 0x07, 0xC4, 0x9A, 0x33, 0x10}};

class IXParam : public IHearthUnknown {
 public:
  // Slots 3 to 5: store a value under the name, replacing what was there.
  virtual int32_t SetByte(const char16_t* name, uint8_t value) = 0;
  virtual int32_t SetInt(const char16_t* name, int32_t value) = 0;
  virtual int32_t SetString(const char16_t* name, const char16_t* value, size_t length) = 0;
  // Slots 6 to 8: read the named value; negative when there is none or it
  // is of the other kind (integers of either width read as integers).
  virtual int32_t GetByte(const char16_t* name, uint8_t* value) = 0;
  virtual int32_t GetInt(const char16_t* name, int32_t* value) = 0;
  virtual int32_t GetString(const char16_t* name, std::u16string* value) = 0;
  // Slot 9: whether the name holds a value.
  virtual bool Has(const char16_t* name) = 0;

 protected:
  ~IXParam() = default;
};

}  // namespace hearth
