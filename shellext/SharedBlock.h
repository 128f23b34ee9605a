// The block in which the client publishes its synchronised roots: a
// read-only POSIX shared-memory object named "/QuorDriveShellSharedObj"
// followed by the user's id, owned by that user.
//
// Layout (little-endian): magic "SHEL", magic2 "LMK\0", header size 2104,
// version 2 at offsets 0 to 15; the signed 64-bit changeStamp at 16; the
// 64-bit statusStamp at 1048; the signed 32-bit root count at 1064; root slot
// i of 1032 bytes at 1072 + 1032 i, whose bytes 8 to 1031 hold the root's
// UTF-16 path, NUL-terminated, ending with its separator. Slot 0 lies inside
// the 2104-byte fixed part.
//
// Nothing read here trusts the writer: the view is the object's real size,
// a header that is not exactly valid gives only the fixed part, a negative
// count gives no root, only slots wholly inside the view are read, and a
// path ends at its NUL or at 512 units.
//
// A BlockCopy lives within one call: it maps the object when made and
// unmaps it when destroyed. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shellext {

inline constexpr uint32_t kBlockHeaderSize = 2104;
inline constexpr uint32_t kBlockSlotSize = 1032;
inline constexpr size_t kBlockRootUnits = 512;

// The view of a block's bytes, whatever their source.
class BlockView {
 public:
  BlockView(const uint8_t* data, size_t size);
  // 2104 + 1032 × count when the header is valid and the count not negative
  // (computed in 64 bits), else 0.
  uint64_t ValidateSharedHeader() const;
  bool HeaderValid() const;
  int64_t ChangeStamp() const;
  uint64_t StatusStamp() const;
  // The roots that can be read: the published count, bounded by the slots
  // that lie wholly inside the view (only slot 0 when the header is invalid).
  int32_t RootCount() const { return rootCount_; }
  // Root i (below RootCount), up to its NUL or 512 units; the text stays
  // valid until the next call.
  std::u16string_view Root(int32_t index) const;

 private:
  const uint8_t* data_;
  size_t size_;  // bytes that may be read: at most the object's real size
  int32_t rootCount_ = 0;
  // Roots are copied out of the mapping unit by unit into aligned storage.
  mutable std::u16string scratch_;
};

// The block's name for the current user, or the name set for tests.
std::string SharedBlockName();
// Tests publish their own block under a name of their own (empty: the user's
// default again).
void SetSharedBlockNameForTesting(std::string name);

class BlockCopy {
 public:
  // Opens the block and copies what it holds now. ok() is false when there
  // is no block, it is not the user's, or less than its fixed part can be
  // read.
  BlockCopy();
  BlockCopy(const BlockCopy&) = delete;
  BlockCopy& operator=(const BlockCopy&) = delete;

  bool ok() const { return !bytes_.empty(); }
  const BlockView& view() const { return view_; }

 private:
  std::vector<uint8_t> bytes_;
  BlockView view_{nullptr, 0};
};

}  // namespace shellext
