// Module resources: the icons, version block and other typed, numbered data
// a module carries inside itself. A module lists its resources in a static
// table (made at build time) that registers itself while the module is
// loaded; lookups name the module by any address inside it, as a module
// handle does.
//
// Group-icon resources hold a whole icon file (directory and images), so
// one lookup finds every size of an icon.
//
// The version reader walks a version block (the VS_VERSIONINFO tree of
// 16-bit lengths, keys and values) and checks every length against the
// block, so a damaged block gives "not found", never a read outside it.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace win {

// A loaded module, named by its load address.
using HMODULE = const void*;

inline constexpr uint16_t RT_GROUP_ICON = 14;
inline constexpr uint16_t RT_VERSION = 16;

struct ResourceEntry {
  uint16_t type;
  uint16_t id;
  const uint8_t* data;
  uint32_t size;
};

// The module that holds an address (its load address); null when the
// address lies in no loaded object.
HMODULE ModuleOfAddress(const void* address);

// Registers a module's resources for as long as the object lives. The
// entries must outlive it (they are the module's static data).
class ModuleResources {
 public:
  ModuleResources(const void* addressInModule, std::span<const ResourceEntry> entries);
  ~ModuleResources();
  ModuleResources(const ModuleResources&) = delete;
  ModuleResources& operator=(const ModuleResources&) = delete;

 private:
  HMODULE module_;
};

// A resource's bytes; nullopt when the module has no such resource.
std::optional<std::span<const uint8_t>> FindModuleResource(HMODULE module, uint16_t type, uint16_t id);

// The fixed part of a version block.
struct VS_FIXEDFILEINFO {
  uint32_t dwSignature;  // 0xFEEF04BD
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};

// The fixed information of a version block ("\" in the version query);
// nullopt for a damaged block or a wrong signature.
std::optional<VS_FIXEDFILEINFO> VersionFixedInfo(std::span<const uint8_t> block);
// A text of the version block by its path below the root, e.g.
// u"\\StringFileInfo\\040904B0\\FileVersion"; keys compare without regard to
// ASCII case. nullopt when a key is missing or the block is damaged.
std::optional<std::u16string> VersionQueryString(std::span<const uint8_t> block, std::u16string_view path);

}  // namespace win
