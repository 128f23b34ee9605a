// The resource folders and settings files (see ResourceFolders.h).
#include "ResourceFolders.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "DeskpaneLog.h"
#include "hearth/Hearth.h"
#include "hearth/Services.h"
#include "win/Ini.h"
#include "win/Text.h"

namespace deskpane {

namespace {

constexpr size_t kMaxPath = 260;

std::optional<std::u16string> g_programPath;
std::optional<std::u16string> g_resourceFolder;

std::u16string Cut(std::u16string text) {
  if (text.size() > kMaxPath - 1) text.resize(kMaxPath - 1);
  return text;
}

std::u16string ProgramPath() {
  if (!g_programPath) {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    g_programPath = Cut(error ? std::u16string() : win::Utf8ToUtf16(exe.string()));
  }
  return *g_programPath;
}

// The runtime's per-user context, or null when the runtime cannot make it.
hearth::IUserContext* CreateUserContext() {
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  if (core == nullptr) return nullptr;
  void* object = nullptr;
  const int32_t status = core->CreateObject(hearth::kUserContextClass, u"", hearth::kUserContextInterface, &object);
  core->Release();
  if (status < 0 || object == nullptr) return nullptr;
  return static_cast<hearth::IUserContext*>(object);
}

// A name that stays inside its parent folder: not empty, no separator, not
// "." or "..".
bool IsOneComponent(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

// GetPrivateProfileIntW's reading of a value: an optional sign and the
// leading decimal digits; 0 when there are none.
int32_t LeadingInteger(const std::u16string& text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + (text[at] - u'0');
    if (value > INT64_C(0xFFFFFFFF)) break;
  }
  const uint32_t low = uint32_t(value);
  return int32_t(negative ? 0u - low : low);
}

}  // namespace

std::u16string GetModulePath(const void* address) {
  if (address == nullptr) return ProgramPath();
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::u16string();
  return Cut(win::Utf8ToUtf16(info.dli_fname));
}

std::u16string GetModuleFolder(const void* address) {
  const std::u16string path = GetModulePath(address);
  const size_t last = path.find_last_of(u"/\\");
  return last == std::u16string::npos ? std::u16string() : path.substr(0, last + 1);
}

std::u16string GetResourceFolder() {
  if (!g_resourceFolder) {
    const std::u16string folder = GetModuleFolder(nullptr);
    const std::u16string version =
        win::GetPrivateProfileString(u"Common", u"Version", u"", 100, win::Utf16ToUtf8(folder + u"Vedaz.ini"));
    g_resourceFolder = version.empty() ? folder : folder + version + u"/";
  }
  return *g_resourceFolder;
}

std::u16string GetVoravadiImagesFolder() {
  hearth::IUserContext* context = CreateUserContext();
  if (context == nullptr) return std::u16string();
  context->Release();
  return GetResourceFolder() + u"images/Voravadi/";
}

int32_t ReadGuiConfigInt(const std::u16string& section, const std::u16string& key, int32_t defaultValue) {
  // Without a picture folder there is no file to read: the default stands
  // (a file at the root of the drive is not consulted).
  const std::u16string folder = GetVoravadiImagesFolder();
  if (folder.empty()) return defaultValue;
  constexpr char16_t kMissing[] = u"\x01";
  const std::u16string value =
      win::GetPrivateProfileString(section, key, kMissing, 64, win::Utf16ToUtf8(folder + u"guiconfiguration.ini"));
  return value == kMissing ? defaultValue : LeadingInteger(value);
}

void ClearVoravadiTempFolder(const std::u16string& name) {
  const std::u16string images = GetVoravadiImagesFolder();
  if (images.empty() || !IsOneComponent(name)) return;
  std::u16string user;
  if (hearth::IUserContext* context = CreateUserContext()) {
    const char16_t* given = context->GetUserFolderName();
    user = given != nullptr ? given : u"";
    context->Release();
  }
  // The runtime's name is taken only as one folder of the temporary area.
  if (!IsOneComponent(user)) {
    if (!user.empty()) DESKPANE_LOG(2, u"ClearVoravadiTempFolder: the user folder name is not one folder; not used");
    user.clear();
  }
  const std::filesystem::path folder(win::Utf16ToUtf8(images + u"temp/" + user + u"/" + name + u"/"));
  std::error_code error;
  // A link in the folder's place is not followed.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder.parent_path(), error))) return;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const std::filesystem::directory_entry& entry : entries) {
    std::error_code kind;
    if (std::filesystem::is_directory(entry.symlink_status(kind)) || kind) continue;
    std::error_code removed;
    std::filesystem::remove(entry.path(), removed);  // a link goes, its target stays
  }
}

void SetProgramPathForTesting(const std::u16string& path) {
  g_programPath = Cut(path);
  g_resourceFolder.reset();
}

}  // namespace deskpane
