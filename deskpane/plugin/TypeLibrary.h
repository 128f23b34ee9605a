// The type library ZireVodadUzo that the library describes itself with, as
// data: its identity, the types this library serves with their members'
// dispatch ids, vtable slots and help strings, and the names of the types
// it describes without implementing them. The identifiers are the object
// map's own constants.
//
// This platform has no type-library loader: no MSFT-format file is built
// from the data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "com/Automation.h"

namespace deskpane::typelib {

enum class TypeKind { kCoClass, kInterface, kDualInterface, kAlias, kEnum, kRecord, kUnion };

// One operation of an interface.
struct Member {
  int32_t dispatchId;
  int32_t vtableSlot;  // counted from IUnknown's QueryInterface at 0
  std::string_view signature;
  std::u16string_view help;
};

struct TypeDescription {
  std::string_view name;
  TypeKind kind;
  const com::GUID* guid;  // null where the library names no identifier here
  bool creatable;
  bool served;  // implemented by this library's object map
  std::string_view baseOrDefault;  // an interface's base, a coclass's default interface
  std::span<const Member> members;
  std::u16string_view help;
};

struct Library {
  const com::GUID* libid;
  uint16_t majorVersion, minorVersion;
  uint32_t locale;
  uint16_t resourceLanguage;  // of the TYPELIB resource, id 1
  std::u16string_view help;
  std::string_view imports;
  std::span<const TypeDescription> types;
};

const Library& ZireVodadUzo();
// The description of that name; null for none.
const TypeDescription* FindType(std::string_view name);

}  // namespace deskpane::typelib
