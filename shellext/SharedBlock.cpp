#include "SharedBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace shellext {
namespace {

// The block's fixed part, `SharedSyncHeader`, as offsets into the bytes:
// the block is read field by field (little-endian), never cast.
struct SharedSyncHeader {
  static constexpr uint32_t kMagic = 0x4C454853;
  static constexpr uint32_t kMagic2 = 0x004B4D4C;
  static constexpr uint32_t kVersion = 2;
  static constexpr size_t kChangeStampOffset = 16;
  static constexpr size_t kStatusStampOffset = 1048;
  static constexpr size_t kRootCountOffset = 1064;
  static constexpr size_t kFirstSlotOffset = 1072;
  static constexpr size_t kSlotPathOffset = 8;
};

uint64_t ReadLe(const uint8_t* p, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

// Reads up to count bytes at offset; fewer once the object ends there.
size_t ReadAt(int fd, uint8_t* to, size_t count, off_t offset) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, to + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::mutex g_nameMutex;
std::string g_testName;

}  // namespace

BlockView::BlockView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {
  if (size_ < kBlockHeaderSize) {
    size_ = 0;
    return;
  }
  const uint64_t validated = ValidateSharedHeader();
  // An invalid header is read only within the fixed part.
  if (validated == 0 || validated < size_) size_ = validated == 0 ? kBlockHeaderSize : static_cast<size_t>(validated);
  const int32_t count = static_cast<int32_t>(ReadLe(data_ + SharedSyncHeader::kRootCountOffset, 4));
  const uint64_t fit = (size_ - SharedSyncHeader::kFirstSlotOffset) / kBlockSlotSize;
  rootCount_ = count <= 0 ? 0 : static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), fit));
}

bool BlockView::HeaderValid() const {
  return size_ >= kBlockHeaderSize && ReadLe(data_, 4) == SharedSyncHeader::kMagic && ReadLe(data_ + 4, 4) == SharedSyncHeader::kMagic2 &&
         ReadLe(data_ + 8, 4) == kBlockHeaderSize && ReadLe(data_ + 12, 4) == SharedSyncHeader::kVersion;
}

uint64_t BlockView::ValidateSharedHeader() const {
  if (!HeaderValid()) return 0;
  const int32_t count = static_cast<int32_t>(ReadLe(data_ + SharedSyncHeader::kRootCountOffset, 4));
  if (count < 0) return 0;
  return kBlockHeaderSize + uint64_t{kBlockSlotSize} * static_cast<uint64_t>(count);
}

int64_t BlockView::ChangeStamp() const {
  return size_ ? static_cast<int64_t>(ReadLe(data_ + SharedSyncHeader::kChangeStampOffset, 8)) : 0;
}

uint64_t BlockView::StatusStamp() const { return size_ ? ReadLe(data_ + SharedSyncHeader::kStatusStampOffset, 8) : 0; }

std::u16string_view BlockView::Root(int32_t index) const {
  if (index < 0 || index >= rootCount_) return {};
  const uint8_t* path = data_ + SharedSyncHeader::kFirstSlotOffset + size_t{kBlockSlotSize} * static_cast<size_t>(index) + SharedSyncHeader::kSlotPathOffset;
  scratch_.clear();
  for (size_t i = 0; i < kBlockRootUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(ReadLe(path + 2 * i, 2));
    if (unit == 0) break;
    scratch_.push_back(unit);
  }
  return scratch_;
}

std::string SharedBlockName() {
  {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    if (!g_testName.empty()) return g_testName;
  }
  return "/QuorDriveShellSharedObj" + std::to_string(geteuid());
}

void SetSharedBlockNameForTesting(std::string name) {
  std::lock_guard<std::mutex> lock(g_nameMutex);
  g_testName = std::move(name);
}

BlockCopy::BlockCopy() {
  const int fd = shm_open(SharedBlockName().c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat st {};
  // Only the user's own block: another user could otherwise publish roots
  // and statuses under a name this user's processes read.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || st.st_size < static_cast<off_t>(kBlockHeaderSize)) {
    close(fd);
    return;
  }
  // The block is copied, never mapped: the client may shrink it at any
  // moment, and a mapped page past its new end faults (SIGBUS) in the file
  // manager's process, while a read there only comes back short. The fixed
  // part comes first; the slots are read only as far as it counts them.
  std::vector<uint8_t> bytes(kBlockHeaderSize);
  size_t got = ReadAt(fd, bytes.data(), bytes.size(), 0);
  if (got == kBlockHeaderSize) {
    const uint64_t validated = BlockView(bytes.data(), bytes.size()).ValidateSharedHeader();
    const uint64_t want = std::min<uint64_t>(validated, static_cast<uint64_t>(st.st_size));
    if (want > got) {
      bytes.resize(static_cast<size_t>(want));
      got += ReadAt(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    }
  }
  close(fd);
  if (got < kBlockHeaderSize) return;
  bytes.resize(got);
  bytes_ = std::move(bytes);
  view_ = BlockView(bytes_.data(), bytes_.size());
}

}  // namespace shellext
