// Module resource tables and the version-block reader (see win/Resource.h).
#include "win/Resource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace win {
namespace {

// The static is built on first call, so a ModuleResources object in static storage can register
// before this file's own globals would be ready.
std::mutex& TablesLock() {
  static std::mutex lock;
  return lock;
}

// The map is allocated once and never deleted, so a ModuleResources destroyed during program exit
// still finds it. Callers hold TablesLock around every use. The spans refer to the registrant's
// arrays, which must outlive the registration.
std::map<HMODULE, std::vector<std::span<const ResourceEntry>>>& Tables() {
  static auto* tables = new std::map<HMODULE, std::vector<std::span<const ResourceEntry>>>;
  return *tables;
}

// One node of a version block: its key, value and the range its children
// lie in, all inside the block.
struct VersionNode {
  std::u16string key;
  // Offsets here count from the start of the whole block, not from the node.
  size_t valueAt = 0;
  size_t valueBytes = 0;
  uint16_t type = 0;
  size_t childrenAt = 0;
  // One past the node's last byte, without the padding that may precede the next sibling.
  size_t end = 0;
};

// Reads low byte first and checks nothing; the caller must ensure that at + 1 lies in the block.
uint16_t Word(std::span<const uint8_t> block, size_t at) {
  return static_cast<uint16_t>(block[at] | block[at + 1] << 8);
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
size_t Align4(size_t at) { return (at + 3) & ~size_t{3}; }

// Parses one node: three 16-bit words (length, value length, type), a zero-terminated key, then
// the value and children, each aligned to four. The limit is the parent's end, so a child cannot
// claim bytes outside its parent.
std::optional<VersionNode> ReadNode(std::span<const uint8_t> block, size_t at, size_t limit) {
  // Testing at > limit first keeps the unsigned subtraction from wrapping.
  if (limit > block.size() || at > limit || limit - at < 6) return std::nullopt;
  const size_t length = Word(block, at);
  const size_t valueLength = Word(block, at + 2);
  VersionNode node;
  node.type = Word(block, at + 4);
  if (length < 6 || length > limit - at) return std::nullopt;
  node.end = at + length;
  size_t pos = at + 6;
  for (;;) {
    // Catches a key without a terminator. pos moves by two only after this test, so it never
    // passes node.end.
    if (node.end - pos < 2) return std::nullopt;
    const char16_t c = Word(block, pos);
    pos += 2;
    if (c == 0) break;
    node.key.push_back(c);
  }
  pos = Align4(pos);
  // Type 1 values give their length in 16-bit units, so a stored 5 means 10 bytes; other types
  // already count bytes.
  node.valueBytes = node.type == 1 ? valueLength * size_t{2} : valueLength;
  if (pos > node.end || node.valueBytes > node.end - pos) {
    // A key that ends the node exactly has no value and no children.
    if (pos >= node.end && node.valueBytes == 0) {
      node.valueAt = node.childrenAt = node.end;
      return node;
    }
    return std::nullopt;
  }
  node.valueAt = pos;
  // Padding may run past the node; clamping makes childrenAt equal end, which FindChild sees as no
  // children.
  node.childrenAt = std::min(Align4(pos + node.valueBytes), node.end);
  return node;
}

// Folds only a to z; other letters must match exactly.
bool SameKey(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Returns the first match among the siblings. A malformed sibling ends the search, since its
// length is needed to locate the next one.
std::optional<VersionNode> FindChild(std::span<const uint8_t> block, const VersionNode& parent,
                                     std::u16string_view key) {
  size_t at = parent.childrenAt;
  while (at < parent.end) {
    auto child = ReadNode(block, at, parent.end);
    if (!child) return std::nullopt;
    if (SameKey(child->key, key)) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

}  // namespace

// The handle is the module's load address, so any address inside one module yields the same
// handle.
HMODULE ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

ModuleResources::ModuleResources(const void* addressInModule, std::span<const ResourceEntry> entries)
    : module_(ModuleOfAddress(addressInModule)) {
  std::lock_guard<std::mutex> hold(TablesLock());
  Tables()[module_].push_back(entries);
}

ModuleResources::~ModuleResources() {
  std::lock_guard<std::mutex> hold(TablesLock());
  auto found = Tables().find(module_);
  if (found == Tables().end()) return;
  if (!found->second.empty()) found->second.pop_back();
  if (found->second.empty()) Tables().erase(found);
}

// With duplicate type and id, the earliest registered table wins. The result views the entry's
// bytes without copying them.
std::optional<std::span<const uint8_t>> FindModuleResource(HMODULE module, uint16_t type, uint16_t id) {
  std::lock_guard<std::mutex> hold(TablesLock());
  auto found = Tables().find(module);
  if (found == Tables().end()) return std::nullopt;
  for (const auto& table : found->second)
    for (const ResourceEntry& entry : table)
      if (entry.type == type && entry.id == id) return std::span<const uint8_t>(entry.data, entry.size);
  return std::nullopt;
}

std::optional<VS_FIXEDFILEINFO> VersionFixedInfo(std::span<const uint8_t> block) {
  auto root = ReadNode(block, 0, block.size());
  if (!root || root->valueBytes < sizeof(VS_FIXEDFILEINFO)) return std::nullopt;
  VS_FIXEDFILEINFO info{};
  uint32_t words[13];
  // Assembling the words from bytes makes the read independent of the block's alignment.
  for (size_t i = 0; i < 13; ++i) {
    const size_t at = root->valueAt + 4 * i;
    words[i] = uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
               uint32_t(block[at + 3]) << 24;
  }
  std::memcpy(&info, words, sizeof info);
  if (info.dwSignature != 0xFEEF04BDu) return std::nullopt;
  return info;
}

// Walks from the root one key per path segment. Backslashes are skipped singly, so leading,
// doubled and trailing ones have no effect, and an empty path stays at the root. For
// "\StringFileInfo\X", the first key spans offsets 1 to 14.
std::optional<std::u16string> VersionQueryString(std::span<const uint8_t> block, std::u16string_view path) {
  auto node = ReadNode(block, 0, block.size());
  if (!node) return std::nullopt;
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == u'\\') {
      ++at;
      continue;
    }
    // find gives npos for the last segment, which min turns into the path's end.
    const size_t next = std::min(path.find(u'\\', at), path.size());
    node = FindChild(block, *node, path.substr(at, next - at));
    if (!node) return std::nullopt;
    at = next;
  }
  if (node->type != 1) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 2 <= node->valueBytes; i += 2)
    text.push_back(static_cast<char16_t>(Word(block, node->valueAt + i)));
  while (!text.empty() && text.back() == 0) text.pop_back();
  // Only trailing zeros have been trimmed; zeros inside the value remain.
  return text;
}

}  // namespace win
