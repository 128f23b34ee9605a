#include "win/Clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "win/KnownFolders.h"
#include "win/NamedMutex.h"
#include "win/Text.h"

namespace win {
namespace {

constexpr char kContentsMagic[4] = {'Q', 'C', 'L', 'P'};
constexpr uint32_t kLastRegisteredFormat = 0xFFFF;

struct OpenState {
  std::mutex mutex;
  std::thread::id owner;
  int depth = 0;
  int lockFd = -1;
  std::string folder;
  int busyAttempts = 0;
  int attempts = 0;
};

OpenState& State() {
  static auto* state = new OpenState();
  return *state;
}

// The user's store folder, made on first use.
std::optional<std::string> StoreFolder() { return UserRuntimeFolder("quorvel-clipboard"); }

bool ReadWholeFile(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

uint32_t Le32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
  return v;
}
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

using Contents = std::map<uint16_t, std::string>;

// The contents file: "QCLP", a record count, then per record the format
// (16 bits), two zero bytes, the length (32 bits) and the bytes. Another
// process wrote it, so a damaged file reads as an empty clipboard.
Contents ParseContents(std::string_view file) {
  Contents contents;
  if (file.size() < 8 || std::memcmp(file.data(), kContentsMagic, 4) != 0) return contents;
  const uint32_t count = Le32(file.data() + 4);
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (file.size() - at < 8) return {};
    const uint16_t format = static_cast<uint16_t>(Le32(file.data() + at) & 0xFFFF);
    const uint32_t length = Le32(file.data() + at + 4);
    at += 8;
    if (file.size() - at < length) return {};
    contents[format] = std::string(file.substr(at, length));
    at += length;
  }
  return contents;
}

Contents ReadContents(const std::string& folder) {
  std::string file;
  if (!ReadWholeFile(folder + "/contents", file)) return {};
  return ParseContents(file);
}

bool WriteContents(const std::string& folder, const Contents& contents) {
  std::string file(kContentsMagic, 4);
  PutLe32(file, static_cast<uint32_t>(contents.size()));
  for (const auto& [format, block] : contents) {
    PutLe32(file, format);
    PutLe32(file, static_cast<uint32_t>(block.size()));
    file += block;
  }
  static std::atomic<unsigned> serial{0};
  const std::string temp = folder + "/contents." + std::to_string(getpid()) + "." + std::to_string(serial++);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, file);
  close(fd);
  if (!written || rename(temp.c_str(), (folder + "/contents").c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// The other bitmap format: both are packed DIBs in the store.
std::optional<uint16_t> SynthesisSource(uint16_t format) {
  if (format == CF_BITMAP) return CF_DIB;
  if (format == CF_DIB) return CF_BITMAP;
  return std::nullopt;
}

std::optional<std::string> Lookup(const Contents& contents, uint16_t format) {
  auto it = contents.find(format);
  if (it == contents.end()) {
    const std::optional<uint16_t> source = SynthesisSource(format);
    if (source) it = contents.find(*source);
  }
  if (it == contents.end()) return std::nullopt;
  return it->second;
}

bool OpenedByCaller(OpenState& state) { return state.depth > 0 && state.owner == std::this_thread::get_id(); }

// The DROPFILES header: offset of the paths, a point, a flag, wide flag.
constexpr size_t kDropFilesHeader = 20;

std::vector<std::u16string> DropFilePaths(std::string_view block) {
  std::vector<std::u16string> paths;
  if (block.size() < kDropFilesHeader) return paths;
  const uint32_t offset = Le32(block.data());
  const bool wide = Le32(block.data() + 16) != 0;
  if (offset > block.size()) return paths;
  size_t at = offset;
  for (;;) {
    if (wide) {
      std::u16string path;
      bool ended = false;
      for (; block.size() - at >= 2; at += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(block[at]) |
                                                    static_cast<uint8_t>(block[at + 1]) << 8);
        if (unit == 0) {
          ended = true;
          at += 2;
          break;
        }
        path.push_back(unit);
      }
      if (!ended || path.empty()) return paths;
      paths.push_back(std::move(path));
    } else {
      const size_t end = block.find('\0', at);
      if (end == std::string_view::npos || end == at) return paths;
      paths.push_back(Utf8ToUtf16(block.substr(at, end - at)));
      at = end + 1;
    }
  }
}

// The names file: one record per number from 0xC000, each a 32-bit length
// and the name's bytes, appended under the file's lock. Every process keeps
// the table in memory and reads the file again only when it changed (another
// process appended), so a registration costs a few system calls, not a read
// of every name before it.
struct FormatTable {
  std::mutex mutex;
  std::string path;
  struct stat seen {};                              // the file as last read
  size_t wholeBytes = 0;                            // bytes of whole records
  std::unordered_map<std::string, uint16_t> numbers;  // by ASCII-lowered name
  std::vector<std::string> names;                     // as registered, by number - 0xC000
  uint32_t count = 0;
};

FormatTable& Formats() {
  static auto* table = new FormatTable();
  return *table;
}

std::string LowerAscii(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void AddName(FormatTable& table, std::string_view name) {
  const uint16_t number = static_cast<uint16_t>(kFirstRegisteredFormat + table.count++);
  table.names.emplace_back(name);
  table.numbers.emplace(LowerAscii(name), number);  // the first of equal names keeps its number
}

// Brings the table in line with the open names file (read under its lock).
bool RefreshFormats(FormatTable& table, int fd, const std::string& path) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return false;
  if (table.path == path && SameFile(table.seen, now)) return true;
  std::string file;
  if (!ReadWholeFile(path, file)) return false;
  table.path = path;
  table.numbers.clear();
  table.names.clear();
  table.count = 0;
  size_t at = 0;
  while (file.size() - at >= 4 && table.count <= kLastRegisteredFormat - kFirstRegisteredFormat) {
    const uint32_t length = Le32(file.data() + at);
    if (file.size() - at - 4 < length) break;  // a torn record ends the list
    AddName(table, std::string_view(file).substr(at + 4, length));
    at += 4 + length;
  }
  table.wholeBytes = at;
  table.seen = now;
  return true;
}

// The number of a registered name; with `add`, a new name is registered.
// 0 for an empty name, one over kMaxFormatNameLength, a full table or an
// unusable store.
uint16_t FormatNumber(std::string_view name, bool add) {
  if (name.empty() || name.size() > kMaxFormatNameLength) return 0;
  const std::optional<std::string> folder = StoreFolder();
  if (!folder) return 0;
  const std::string path = *folder + "/formats";
  const int flags = add ? O_RDWR | O_CREAT | O_APPEND : O_RDONLY;
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  FormatTable& table = Formats();
  std::lock_guard<std::mutex> guard(table.mutex);
  uint16_t result = 0;
  if (flock(fd, add ? LOCK_EX : LOCK_SH) == 0) {
    if (RefreshFormats(table, fd, path)) {
      const std::string key = LowerAscii(name);
      if (auto it = table.numbers.find(key); it != table.numbers.end()) {
        result = it->second;
      } else if (add && table.count <= kLastRegisteredFormat - kFirstRegisteredFormat) {
        // Drop a torn tail so the new record keeps its number.
        std::string record;
        PutLe32(record, static_cast<uint32_t>(name.size()));
        record.append(name);
        const bool cut = static_cast<size_t>(table.seen.st_size) == table.wholeBytes ||
                         ftruncate(fd, static_cast<off_t>(table.wholeBytes)) == 0;
        if (cut && WriteAll(fd, record)) {
          AddName(table, name);
          result = table.numbers[key];
          table.wholeBytes += record.size();
          if (fstat(fd, &table.seen) != 0) table.path.clear();
        } else {
          table.path.clear();  // read it again next time
        }
      }
    }
    flock(fd, LOCK_UN);
  }
  close(fd);
  return result;
}

}  // namespace

std::optional<std::string> GetClipboardFormatName(uint16_t format) {
  if (format < kFirstRegisteredFormat) return std::nullopt;
  const std::optional<std::string> folder = StoreFolder();
  if (!folder) return std::nullopt;
  const std::string path = *folder + "/formats";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  FormatTable& table = Formats();
  std::lock_guard<std::mutex> guard(table.mutex);
  std::optional<std::string> name;
  if (flock(fd, LOCK_SH) == 0) {
    const size_t index = format - kFirstRegisteredFormat;
    if (RefreshFormats(table, fd, path) && index < table.names.size()) name = table.names[index];
    flock(fd, LOCK_UN);
  }
  close(fd);
  return name;
}

uint16_t RegisterClipboardFormat(std::string_view name) { return FormatNumber(name, true); }

uint16_t FindClipboardFormat(std::string_view name) { return FormatNumber(name, false); }

bool OpenClipboard() {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.attempts;
  if (state.busyAttempts > 0) {
    --state.busyAttempts;
    return false;
  }
  if (state.depth > 0) {
    if (state.owner != std::this_thread::get_id()) return false;
    ++state.depth;
    return true;
  }
  const std::optional<std::string> folder = StoreFolder();
  if (!folder) return false;
  const int fd = open((*folder + "/open.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another process has it open
    close(fd);
    return false;
  }
  state.owner = std::this_thread::get_id();
  state.depth = 1;
  state.lockFd = fd;
  state.folder = *folder;
  return true;
}

bool CloseClipboard() {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!OpenedByCaller(state)) return false;
  if (--state.depth > 0) return true;
  flock(state.lockFd, LOCK_UN);
  close(state.lockFd);
  state.lockFd = -1;
  state.owner = std::thread::id();
  state.folder.clear();
  return true;
}

bool EmptyClipboard() {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return OpenedByCaller(state) && WriteContents(state.folder, {});
}

bool IsClipboardFormatAvailable(uint16_t format) {
  const std::optional<std::string> folder = StoreFolder();
  return folder && Lookup(ReadContents(*folder), format).has_value();
}

std::optional<std::string> GetClipboardData(uint16_t format) {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!OpenedByCaller(state)) return std::nullopt;
  return Lookup(ReadContents(state.folder), format);
}

std::vector<uint16_t> EnumClipboardFormats() {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::vector<uint16_t> formats;
  if (!OpenedByCaller(state)) return formats;
  const Contents contents = ReadContents(state.folder);
  for (const auto& [format, block] : contents) {
    formats.push_back(format);
    const std::optional<uint16_t> other = SynthesisSource(format);
    if (other && contents.count(*other) == 0) formats.push_back(*other);
  }
  std::sort(formats.begin(), formats.end());
  return formats;
}

bool SetClipboardData(uint16_t format, std::string_view block) {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (format == 0 || !OpenedByCaller(state) || block.size() > UINT32_MAX) return false;
  Contents contents = ReadContents(state.folder);
  // A new bitmap replaces whichever bitmap format was there.
  if (const std::optional<uint16_t> other = SynthesisSource(format)) contents.erase(*other);
  contents[format] = std::string(block);
  return WriteContents(state.folder, contents);
}

std::string MakeDropFiles(const std::vector<std::u16string>& paths) {
  std::string block;
  PutLe32(block, kDropFilesHeader);
  PutLe32(block, 0);  // point x
  PutLe32(block, 0);  // point y
  PutLe32(block, 0);  // not in the non-client area
  PutLe32(block, 1);  // wide paths
  auto putUnit = [&block](char16_t unit) {
    block.push_back(static_cast<char>(unit & 0xFF));
    block.push_back(static_cast<char>(unit >> 8));
  };
  for (const std::u16string& path : paths) {
    for (char16_t unit : path) putUnit(unit);
    putUnit(0);
  }
  putUnit(0);
  return block;
}

std::vector<std::u16string> DragQueryFiles(std::string_view block, uint32_t bufferChars) {
  std::vector<std::u16string> paths;
  if (bufferChars == 0) return paths;
  paths = DropFilePaths(block);
  for (std::u16string& path : paths)
    if (path.size() > bufferChars - 1) path.resize(bufferChars - 1);
  return paths;
}

uint32_t DragQueryFileCount(std::string_view block) {
  return static_cast<uint32_t>(DropFilePaths(block).size());
}

std::optional<std::u16string> DragQueryFile(std::string_view block, uint32_t index, uint32_t bufferChars) {
  if (bufferChars == 0) return std::nullopt;
  std::vector<std::u16string> paths = DropFilePaths(block);
  if (index >= paths.size()) return std::nullopt;
  std::u16string path = std::move(paths[index]);
  if (path.size() > bufferChars - 1) path.resize(bufferChars - 1);
  return path;
}

void SetClipboardBusyForTesting(int attempts) {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.busyAttempts = attempts;
}

int TakeClipboardOpenAttemptsForTesting() {
  OpenState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const int attempts = state.attempts;
  state.attempts = 0;
  return attempts;
}

}  // namespace win
