#include "win/Registry.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "win/KnownFolders.h"
#include "win/Text.h"

namespace win {

struct RegistryKey {
  int root = 1;                         // 0 classes, 1 current user, 2 local machine, 3 users
  std::vector<std::u16string> parts{};  // the path as given, case kept
  bool predefined = false;
  bool writable = false;
};

namespace {

constexpr char kMagic[4] = {'Q', 'R', 'E', 'G'};
constexpr uint32_t kVersion = 1;

RegistryKey g_roots[4] = {{0, {}, true, false}, {1, {}, true, false}, {2, {}, true, false}, {3, {}, true, false}};

std::mutex g_writeMutex;  // one writer per process; the flock orders processes

char16_t FoldUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string Fold(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  return true;
}

std::u16string Join(const std::vector<std::u16string>& parts) {
  std::u16string path;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) path.push_back(u'\\');
    path += parts[i];
  }
  return path;
}

size_t Length16(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Splits a relative key path. Plug-in names and other outside texts reach
// key paths, so a component that a file-system mapping could read as a step
// elsewhere is refused rather than trusted to the hashing below.
LONG SplitPath(const char16_t* subKey, std::vector<std::u16string>* parts) {
  if (!subKey) return ERROR_SUCCESS;
  const std::u16string_view path(subKey, Length16(subKey));
  if (path.size() > kRegistryMaxKeyPathUnits) return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    const bool lastTrailing = end + 1 == path.size();
    if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string_view::npos)
      return ERROR_BAD_PATHNAME;
    parts->emplace_back(part);
    start = end + 1;
    if (lastTrailing) break;
  }
  return ERROR_SUCCESS;
}

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The files hold UTF-16 little-endian; on a little-endian host that is the
// text's own memory, copied whole (a key file is written at every change).
void PutText16(std::string& out, std::u16string_view text) {
  PutLe32(out, static_cast<uint32_t>(text.size() * 2));
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  } else {
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  }
}

// The Internet settings of the current user are a view, not a stored key.
const std::u16string kInternetSettings = u"software\\microsoft\\windows\\currentversion\\internet settings";

bool LoadView(int root, const std::vector<std::u16string>& parts, struct ViewKey* key);

// A key of the current user's Internet settings, or a key of the local
// machine that the machine's facts or a test's seed describe, is a view;
// every other key of the three stored roots lives in files.
bool IsView(int root, const std::vector<std::u16string>& parts) {
  if (root == 2) return !parts.empty() && LoadView(root, parts, nullptr);
  if (root != 1) return false;
  const std::u16string folded = Fold(Join(parts));
  return folded == kInternetSettings || folded.rfind(kInternetSettings + u"\\", 0) == 0;
}

bool IsStoredRoot(int root) { return root >= 0 && root <= 2; }

// ---- the read-only views ---------------------------------------------------

struct ViewKey {
  std::vector<RegistryValue> values;
};

std::mutex g_seedMutex;
std::map<std::pair<int, std::u16string>, ViewKey> g_seeds;

std::optional<std::string> ReadSysText(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string text(buffer, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

const char* ProxyVariable(const char* lower, const char* upper) {
  const char* value = getenv(lower);
  if (!value || !*value) value = getenv(upper);
  return value && *value ? value : nullptr;
}

// "http://user@host:port/" as "host:port", the form the settings hold.
std::string ProxyServerText(std::string value) {
  if (size_t scheme = value.find("://"); scheme != std::string::npos) value.erase(0, scheme + 3);
  if (size_t at = value.rfind('@'); at != std::string::npos) value.erase(0, at + 1);
  if (size_t slash = value.find('/'); slash != std::string::npos) value.erase(slash);
  return value;
}

void AddString(ViewKey& key, std::u16string name, std::string_view text) {
  key.values.push_back({std::move(name), REG_SZ, RegistryStringData(Utf8ToUtf16(text))});
}

// What the machine's facts give for a view key; false when the key does not
// exist.
bool FactsView(int root, const std::u16string& folded, ViewKey* key) {
  if (root == 2 && folded == u"system\\currentcontrolset\\control\\systeminformation") {
    if (auto v = ReadSysText("/sys/class/dmi/id/sys_vendor")) AddString(*key, u"SystemManufacturer", *v);
    if (auto v = ReadSysText("/sys/class/dmi/id/product_name")) AddString(*key, u"SystemProductName", *v);
    return true;
  }
  if (root == 2 && folded == u"software\\microsoft\\windows\\currentversion") {
    AddString(*key, u"ProgramFilesDir", "/opt");
    return true;
  }
  if (root == 1 && folded == kInternetSettings) {
    if (const char* proxy = ProxyVariable("http_proxy", "HTTP_PROXY"))
      AddString(*key, u"ProxyServer", ProxyServerText(proxy));
    if (const char* bypass = ProxyVariable("no_proxy", "NO_PROXY")) {
      std::string list(bypass);
      for (char& c : list)
        if (c == ',') c = ';';
      AddString(*key, u"ProxyOverride", list);
    }
    return true;
  }
  if (root == 1 && folded == kInternetSettings + u"\\connections") {
    // Byte 8 holds the connection flags: 0x1 direct, 0x2 a proxy server is set.
    std::vector<uint8_t> data(16, 0);
    data[0] = 0x46;
    data[8] = 0x1;
    if (ProxyVariable("http_proxy", "HTTP_PROXY")) data[8] |= 0x2;
    key->values.push_back({u"DefaultConnectionSettings", REG_BINARY, std::move(data)});
    return true;
  }
  return false;
}

// key may be null to ask only whether the view has the key.
bool LoadView(int root, const std::vector<std::u16string>& parts, ViewKey* key) {
  const std::u16string folded = Fold(Join(parts));
  {
    std::lock_guard<std::mutex> guard(g_seedMutex);
    auto it = g_seeds.find({root, folded});
    if (it != g_seeds.end()) {
      if (key) *key = it->second;
      return true;
    }
  }
  ViewKey scratch;
  return FactsView(root, folded, key ? key : &scratch);
}

// ---- the stored keys -------------------------------------------------------

bool MakePrivateFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

// Each key is one file named by the SHA-256 of its case-folded path, so a
// name of any length or content maps to a fixed-size file name and the
// lookup ignores case; the file itself keeps the path as created.
std::string KeyFileName(const std::vector<std::u16string>& parts) {
  const std::string folded = Utf16ToUtf8(Fold(Join(parts)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(folded.data(), folded.size(), digest, &size, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < size; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 15]);
  }
  return name + ".key";
}

enum class FileState { Missing, Damaged, Good };

// bytes, when given, receives the file's bytes as read; for a good file they
// are what serialising it gives, the format having one form per content.
FileState ReadKeyFile(const std::string& path, RegistryKeyFile* file, std::string* bytesRead = nullptr) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Damaged;
  std::string bytes;
  char buffer[65536];
  bool tooBig = false;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kRegistryMaxFileBytes) {
      tooBig = true;
      break;
    }
  }
  close(fd);
  if (tooBig || !RegistryParseKeyFile(bytes, file)) return FileState::Damaged;
  if (bytesRead) *bytesRead = std::move(bytes);
  return FileState::Good;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool ReplaceKeyFile(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string target = folder + "/" + name;
  const std::string temporary =
      target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Holds the in-process lock and the per-user file lock for one change.
class WriteLock {
 public:
  explicit WriteLock(const std::string& folder) : guard_(g_writeMutex) {
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          close(fd_);
          fd_ = -1;
          break;
        }
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      close(fd_);
    }
  }
  bool held() const { return fd_ >= 0; }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

std::string RootFolder(int root);

// Applies change to the stored key under the write lock; missing ancestors
// of a created key are created too, as the system does (not those a view
// stands for).
template <typename Change>
LONG ChangeKey(int root, const std::vector<std::u16string>& parts, bool createAncestors, Change change) {
  const std::string folder = RootFolder(root);
  if (folder.empty()) return ERROR_ACCESS_DENIED;
  WriteLock lock(folder);
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  if (createAncestors) {
    for (size_t n = 1; n < parts.size(); ++n) {
      const std::vector<std::u16string> above(parts.begin(), parts.begin() + static_cast<long>(n));
      if (IsView(root, above)) continue;
      const std::string name = KeyFileName(above);
      struct stat st {};
      if (lstat((folder + "/" + name).c_str(), &st) == 0) continue;
      RegistryKeyFile empty;
      empty.path = Join(above);
      if (!ReplaceKeyFile(folder, name, RegistrySerializeKeyFile(empty))) return ERROR_WRITE_FAULT;
    }
  }
  const std::string name = KeyFileName(parts);
  RegistryKeyFile file;
  // A damaged file is replaced: its values cannot be read back anyway, and
  // keeping it would leave the key unwritable for good.
  std::string before;
  const bool stored = ReadKeyFile(folder + "/" + name, &file, &before) == FileState::Good;
  if (!stored) {
    file = RegistryKeyFile();
    file.path = Join(parts);
  }
  // A change that leaves a stored key as it was (a value set to what it
  // holds) writes nothing: hosts store their whole configuration at once.
  const LONG result = change(file);
  if (result != ERROR_SUCCESS) return result;
  const std::string after = RegistrySerializeKeyFile(file);
  if (stored && after == before) return ERROR_SUCCESS;
  return ReplaceKeyFile(folder, name, after) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

bool StoredKeyExists(int root, const std::vector<std::u16string>& parts) {
  const std::string folder = RootFolder(root);
  if (folder.empty()) return false;
  struct stat st {};
  return stat((folder + "/" + KeyFileName(parts)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ValidHandle(HKEY key) {
  if (!key) return false;
  return key->root >= 0 && key->root <= 3;
}

LONG Resolve(HKEY key, const char16_t* subKey, std::vector<std::u16string>* parts) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  *parts = key->parts;
  return SplitPath(subKey, parts);
}

std::u16string_view NameOf(const char16_t* valueName) {
  return valueName ? std::u16string_view(valueName, Length16(valueName)) : std::u16string_view();
}

// The values of an open key: the view's, or the stored file's.
LONG LoadValues(HKEY key, std::vector<RegistryValue>* values) {
  if (IsView(key->root, key->parts)) {
    ViewKey view;
    if (!LoadView(key->root, key->parts, &view)) return ERROR_FILE_NOT_FOUND;
    *values = std::move(view.values);
    return ERROR_SUCCESS;
  }
  if (!IsStoredRoot(key->root)) return ERROR_FILE_NOT_FOUND;
  const std::string folder = RootFolder(key->root);
  if (folder.empty()) return ERROR_FILE_NOT_FOUND;
  RegistryKeyFile file;
  switch (ReadKeyFile(folder + "/" + KeyFileName(key->parts), &file)) {
    case FileState::Missing: return ERROR_FILE_NOT_FOUND;
    case FileState::Damaged: return ERROR_BADDB;
    case FileState::Good: break;
  }
  *values = std::move(file.values);
  return ERROR_SUCCESS;
}

// Every well-formed stored key of a root, with its file name.
std::vector<std::pair<std::string, RegistryKeyFile>> StoredKeys(const std::string& folder) {
  std::vector<std::pair<std::string, RegistryKeyFile>> keys;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return keys;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != 68 || name.compare(64, 4, ".key") != 0) continue;
    RegistryKeyFile file;
    if (ReadKeyFile(folder + "/" + name, &file) == FileState::Good) keys.emplace_back(name, std::move(file));
  }
  closedir(dir);
  return keys;
}

// Whether path (folded) lies strictly below the folded prefix.
bool Below(const std::u16string& path, const std::u16string& prefix) {
  if (prefix.empty()) return !path.empty();
  return path.size() > prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 &&
         path[prefix.size()] == u'\\';
}

}  // namespace

HKEY RegistryRoot(int which) { return &g_roots[which < 0 || which > 3 ? 1 : which]; }

namespace {

// The current user's keys in "registry"; the classes root and the local
// machine's stored keys, which on this system belong to no other user, beside
// them in "registry-classes" and "registry-machine".
std::string RootFolder(int root) {
  static const char* const kFolders[] = {"/registry-classes", "/registry", "/registry-machine"};
  if (!IsStoredRoot(root)) return {};
  const std::optional<std::string> config = GetKnownFolderPath(KnownFolder::RoamingAppData);
  if (!config) return {};
  if (mkdir(config->c_str(), 0700) != 0 && errno != EEXIST) return {};
  const std::string product = *config + "/quorvel";
  const std::string folder = product + kFolders[root];
  if (!MakePrivateFolder(product) || !MakePrivateFolder(folder)) return {};
  return folder;
}

}  // namespace

std::string RegistryUserFolder() { return RootFolder(1); }

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LONG r = Resolve(key, subKey, &parts); r != ERROR_SUCCESS) return r;
  if (!IsStoredRoot(key->root) || parts.empty() || IsView(key->root, parts)) {
    // The views and the other roots are read-only; opening one for reading
    // through the create call still works where the key exists.
    if ((access & KEY_SET_VALUE) == 0) return RegOpenKeyExW(key, subKey, access, result);
    return ERROR_ACCESS_DENIED;
  }
  if (!StoredKeyExists(key->root, parts)) {
    const LONG r = ChangeKey(key->root, parts, true, [](RegistryKeyFile&) { return ERROR_SUCCESS; });
    if (r != ERROR_SUCCESS) return r;
  }
  *result = new RegistryKey{key->root, std::move(parts), false, (access & KEY_SET_VALUE) != 0};
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LONG r = Resolve(key, subKey, &parts); r != ERROR_SUCCESS) return r;
  const bool view = IsView(key->root, parts);
  if (view) {
    ViewKey unused;
    if (!LoadView(key->root, parts, &unused)) return ERROR_FILE_NOT_FOUND;
  } else if (!IsStoredRoot(key->root) || (!parts.empty() && !StoredKeyExists(key->root, parts))) {
    return ERROR_FILE_NOT_FOUND;
  }
  const bool writable = !view && IsStoredRoot(key->root) && !parts.empty() && (access & KEY_SET_VALUE) != 0;
  *result = new RegistryKey{key->root, std::move(parts), false, writable};
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* type, uint8_t* data, DWORD* size) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::vector<RegistryValue> values;
  if (LONG r = LoadValues(key, &values); r != ERROR_SUCCESS) return r;
  const std::u16string_view name = NameOf(valueName);
  for (const RegistryValue& value : values) {
    if (!SameName(value.name, name)) continue;
    if (type) *type = value.type;
    const DWORD stored = static_cast<DWORD>(value.data.size());
    if (data) {
      if (*size < stored) {
        *size = stored;
        return ERROR_MORE_DATA;
      }
      if (stored) memcpy(data, value.data.data(), stored);
    }
    if (size) *size = stored;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegSetValueExW(HKEY key, const char16_t* valueName, DWORD type, const uint8_t* data, DWORD size) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  if (!key->writable) return ERROR_ACCESS_DENIED;
  const std::u16string_view name = NameOf(valueName);
  if (name.size() > kRegistryMaxValueNameUnits || size > kRegistryMaxValueBytes || (size && !data))
    return ERROR_INVALID_PARAMETER;
  std::vector<uint8_t> bytes(data, data + size);
  return ChangeKey(key->root, key->parts, false, [&](RegistryKeyFile& file) {
    for (RegistryValue& value : file.values) {
      if (SameName(value.name, name)) {
        value.type = type;
        value.data = std::move(bytes);
        return ERROR_SUCCESS;
      }
    }
    file.values.push_back({std::u16string(name), type, std::move(bytes)});
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, const char16_t* valueName) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  if (!key->writable) return ERROR_ACCESS_DENIED;
  const std::u16string_view name = NameOf(valueName);
  if (!StoredKeyExists(key->root, key->parts)) return ERROR_FILE_NOT_FOUND;
  return ChangeKey(key->root, key->parts, false, [&](RegistryKeyFile& file) {
    for (auto it = file.values.begin(); it != file.values.end(); ++it) {
      if (SameName(it->name, name)) {
        file.values.erase(it);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegCloseKey(HKEY key) {
  if (!ValidHandle(key)) return ERROR_INVALID_HANDLE;
  if (!key->predefined) delete key;
  return ERROR_SUCCESS;
}

LONG RegistryEnumValues(HKEY key, std::vector<RegistryValue>* values) {
  if (!ValidHandle(key) || !values) return ERROR_INVALID_HANDLE;
  return LoadValues(key, values);
}

namespace {

// Removes the stored key at parts and, when tree, every key below it; without
// tree a key that has sub-keys is refused as the system refuses it.
LONG DeleteStored(HKEY key, const char16_t* subKey, bool tree) {
  std::vector<std::u16string> parts;
  if (LONG r = Resolve(key, subKey, &parts); r != ERROR_SUCCESS) return r;
  if (!IsStoredRoot(key->root) || parts.empty() || IsView(key->root, parts)) return ERROR_ACCESS_DENIED;
  const std::string folder = RootFolder(key->root);
  if (folder.empty()) return ERROR_ACCESS_DENIED;
  WriteLock lock(folder);
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  const std::u16string target = Fold(Join(parts));
  bool found = false;
  std::vector<std::string> doomed;
  for (const auto& [name, file] : StoredKeys(folder)) {
    const std::u16string path = Fold(file.path);
    if (path == target) {
      found = true;
      doomed.push_back(name);
    } else if (Below(path, target)) {
      if (!tree) return ERROR_ACCESS_DENIED;
      doomed.push_back(name);
    }
  }
  if (!found && doomed.empty()) return ERROR_FILE_NOT_FOUND;
  for (const std::string& name : doomed)
    if (unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT) return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) { return DeleteStored(key, subKey, false); }

LONG RegDeleteTreeW(HKEY key, const char16_t* subKey) { return DeleteStored(key, subKey, true); }

LONG RegistryEnumSubKeys(HKEY key, std::vector<std::u16string>* names) {
  if (!ValidHandle(key) || !names) return ERROR_INVALID_HANDLE;
  names->clear();
  if (!IsStoredRoot(key->root)) return ERROR_SUCCESS;
  const std::string folder = RootFolder(key->root);
  if (folder.empty()) return ERROR_SUCCESS;
  const std::u16string prefix = Fold(Join(key->parts));
  std::map<std::u16string, std::u16string> children;  // folded name -> name as created
  for (const auto& entry : StoredKeys(folder)) {
    const std::u16string& path = entry.second.path;
    const std::u16string folded = Fold(path);
    if (!Below(folded, prefix)) continue;
    const size_t from = prefix.empty() ? 0 : prefix.size() + 1;
    const size_t end = path.find(u'\\', from);
    const std::u16string child = path.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
    children.emplace(Fold(child), child);
  }
  for (auto& [folded, name] : children) names->push_back(name);
  return ERROR_SUCCESS;
}

std::vector<RegistryKeyFile> RegistryDump(HKEY root) {
  std::vector<RegistryKeyFile> keys;
  if (!ValidHandle(root) || !IsStoredRoot(root->root)) return keys;
  const std::string folder = RootFolder(root->root);
  if (folder.empty()) return keys;
  for (auto& entry : StoredKeys(folder)) keys.push_back(std::move(entry.second));
  std::sort(keys.begin(), keys.end(),
            [](const RegistryKeyFile& a, const RegistryKeyFile& b) { return Fold(a.path) < Fold(b.path); });
  return keys;
}

bool RegistryParseKeyFile(std::string_view bytes, RegistryKeyFile* file) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t at = 0;
  auto take32 = [&](uint32_t* v) {
    if (size - at < 4) return false;
    *v = Le32(p + at);
    at += 4;
    return true;
  };
  auto takeText = [&](size_t maxUnits, std::u16string* text) {
    uint32_t n = 0;
    if (!take32(&n) || n % 2 != 0 || n / 2 > maxUnits || size - at < n) return false;
    text->resize(n / 2);
    if constexpr (std::endian::native == std::endian::little) {
      if (n) memcpy(text->data(), p + at, n);
    } else {
      for (uint32_t i = 0; i < n / 2; ++i)
        (*text)[i] = static_cast<char16_t>(p[at + 2 * i] | (p[at + 2 * i + 1] << 8));
    }
    at += n;
    return true;
  };
  if (size > kRegistryMaxFileBytes || size < 8 || memcmp(p, kMagic, 4) != 0) return false;
  at = 4;
  uint32_t version = 0, count = 0;
  if (!take32(&version) || version != kVersion) return false;
  RegistryKeyFile parsed;
  if (!takeText(kRegistryMaxKeyPathUnits, &parsed.path) || !take32(&count)) return false;
  // Every value needs at least 12 bytes, so a count beyond that is a lie.
  if (count > (size - at) / 12) return false;
  parsed.values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    RegistryValue value;
    uint32_t length = 0;
    if (!takeText(kRegistryMaxValueNameUnits, &value.name) || !take32(&value.type) || !take32(&length) ||
        length > kRegistryMaxValueBytes || size - at < length)
      return false;
    value.data.assign(p + at, p + at + length);
    at += length;
    parsed.values.push_back(std::move(value));
  }
  if (at != size) return false;
  *file = std::move(parsed);
  return true;
}

std::string RegistrySerializeKeyFile(const RegistryKeyFile& file) {
  size_t total = 16 + file.path.size() * 2;
  for (const RegistryValue& value : file.values) total += 12 + value.name.size() * 2 + value.data.size();
  std::string out;
  out.reserve(total);
  out.append(kMagic, 4);
  PutLe32(out, kVersion);
  PutText16(out, file.path);
  PutLe32(out, static_cast<uint32_t>(file.values.size()));
  for (const RegistryValue& value : file.values) {
    PutText16(out, value.name);
    PutLe32(out, value.type);
    PutLe32(out, static_cast<uint32_t>(value.data.size()));
    out.append(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  }
  return out;
}

void RegistrySeedViewKey(HKEY root, std::u16string_view keyPath) {
  std::vector<std::u16string> parts;
  const std::u16string path(keyPath);
  if (!ValidHandle(root) || SplitPath(path.c_str(), &parts) != ERROR_SUCCESS) return;
  std::lock_guard<std::mutex> guard(g_seedMutex);
  g_seeds[{root->root, Fold(Join(parts))}];
}

void RegistrySeedViewValue(HKEY root, std::u16string_view keyPath, std::u16string_view valueName, DWORD type,
                           std::vector<uint8_t> data) {
  std::vector<std::u16string> parts;
  const std::u16string path(keyPath);
  if (!ValidHandle(root) || SplitPath(path.c_str(), &parts) != ERROR_SUCCESS) return;
  std::lock_guard<std::mutex> guard(g_seedMutex);
  ViewKey& key = g_seeds[{root->root, Fold(Join(parts))}];
  for (RegistryValue& value : key.values) {
    if (SameName(value.name, valueName)) {
      value.type = type;
      value.data = std::move(data);
      return;
    }
  }
  key.values.push_back({std::u16string(valueName), type, std::move(data)});
}

void RegistryClearViewSeeds() {
  std::lock_guard<std::mutex> guard(g_seedMutex);
  g_seeds.clear();
}

std::vector<uint8_t> RegistryStringData(std::u16string_view text) {
  std::vector<uint8_t> data;
  data.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

std::vector<uint8_t> RegistryDwordData(DWORD value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

std::vector<std::string> RegistryDumpLines(HKEY root) {
  std::vector<std::string> lines;
  for (const RegistryKeyFile& file : RegistryDump(root)) {
    const std::string path = Utf16ToUtf8(file.path);
    lines.push_back(path);
    for (const RegistryValue& value : file.values) {
      std::string text;
      if (value.type == REG_SZ) {
        std::u16string units;
        for (size_t i = 0; i + 1 < value.data.size(); i += 2)
          units.push_back(static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8));
        while (!units.empty() && units.back() == 0) units.pop_back();
        text = Utf16ToUtf8(units);
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        text = std::to_string(Le32(value.data.data()));
      } else {
        text = "type " + std::to_string(value.type) + " size " + std::to_string(value.data.size());
      }
      lines.push_back(path + "|" + Utf16ToUtf8(value.name) + "=" + text);
    }
  }
  return lines;
}

}  // namespace win
