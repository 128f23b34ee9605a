#include "InstallEnv.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "StringUtil.h"
#include "VersionFile.h"
#include "win/Environment.h"
#include "win/Ini.h"
#include "win/KnownFolders.h"
#include "win/Module.h"
#include "win/Text.h"

namespace quorvel {
namespace {

// The caches of this file; main thread only.
struct Caches {
  std::u16string modulePath;
  std::u16string versionFolder;
  std::u16string version;
  std::u16string programName;
  std::u16string roaming;
  std::u16string edition;
  std::u16string redirected;
  bool redirectRead = false;
};

Caches& TheCaches() {
  static Caches* caches = new Caches();  // never destroyed: used until the process ends
  return *caches;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EndsWithIgnoringCase(std::u16string_view text, size_t count, std::u16string_view expected) {
  std::u16string_view tail = text.size() > count ? text.substr(text.size() - count) : text;
  if (tail.size() != expected.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (FoldAscii(tail[i]) != FoldAscii(expected[i])) return false;
  }
  return true;
}

std::u16string FolderOfWide(const std::u16string& path) {
  size_t pos = path.find_last_of(u"/\\");
  return pos == std::u16string::npos ? std::u16string() : path.substr(0, pos + 1);
}

}  // namespace

const std::u16string& GetHelperModulePath() {
  Caches& c = TheCaches();
  if (c.modulePath.empty()) c.modulePath = win::Utf8ToUtf16(win::ExecutablePath());
  return c.modulePath;
}

const std::u16string& GetVersionFolder() {
  Caches& c = TheCaches();
  if (c.versionFolder.empty()) {
    std::u16string folder = FolderOfWide(GetHelperModulePath());
    std::u16string version = win::GetPrivateProfileString(u"Common", u"Version", u"", 100,
                                                           win::Utf16ToUtf8(folder + u"Vedaz.ini"));
    c.versionFolder = version.empty() ? folder : folder + version + kPathSeparator;
  }
  return c.versionFolder;
}

std::u16string VersionFilePath() { return GetVersionFolder() + u"configurations/staticconfig.xml"; }

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  bytes->clear();
  if (size <= 0) return true;
  bytes->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes->size()) {
    in.read(bytes->data() + done, static_cast<std::streamsize>(bytes->size() - done));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return true;
}

void ExtractStaticConfig(std::u16string_view text, std::u16string* version, std::u16string* programName) {
  auto extract = [&](std::u16string_view marker, std::u16string_view end, std::u16string* value) {
    size_t start = text.find(marker);
    if (start == std::u16string_view::npos) return;
    start += marker.size();
    size_t stop = text.find(end, start);
    *value = stop == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(start, stop - start));
  };
  extract(kVersionMarker, kVersionEnd, version);
  extract(kExeNameMarker, kExeNameEnd, programName);
}

void GetStaticConfig(std::u16string& version, std::u16string& programName) {
  Caches& c = TheCaches();
  if (c.version.empty() || c.programName.empty()) {
    try {
      std::string bytes;
      if (ReadWholeFile(win::Utf16ToUtf8(VersionFilePath()), &bytes) && !bytes.empty()) {
        bytes.resize(std::min(bytes.size(), bytes.find('\0')));
        auto text = win::MultiByteToWide(win::kCodePageGbk, bytes);
        if (text) ExtractStaticConfig(*text, &c.version, &c.programName);
      }
    } catch (...) {
      // A read or conversion failure leaves the values as they were.
    }
  }
  version = c.version;
  programName = c.programName;
}

std::u16string ChannelForProgramName(std::u16string_view programName) {
  if (EndsWithIgnoringCase(programName, 4, u"beta")) return u"beta";
  if (EndsWithIgnoringCase(programName, 2, u"rc")) return u"rc";
  return u"release";
}

std::u16string EditionFolderForChannel(std::u16string_view channel) {
  if (channel == u"release") return u"Quorvel";
  return channel == u"rc" ? u"QuorvelRC" : u"QuorvelBeta";
}

std::u16string GetChannel() {
  std::u16string version, programName;
  GetStaticConfig(version, programName);
  std::u16string channel = ChannelForProgramName(programName);
  win::SetEnvironmentVariable(u"env", channel);
  return channel;
}

std::u16string GetRoamingAppDataDir() {
  Caches& c = TheCaches();
  if (c.roaming.empty()) {
    auto folder = win::GetKnownFolderPath(win::KnownFolder::RoamingAppData, win::FolderType::Default);
    c.roaming = (folder ? win::Utf8ToUtf16(*folder) : std::u16string()) + kPathSeparator;
  }
  return c.roaming;
}

std::u16string GetEditionFolderName() {
  Caches& c = TheCaches();
  if (c.edition.empty()) {
    c.edition = GetRoamingAppDataDir() + EditionFolderForChannel(GetChannel()) + kPathSeparator;
  }
  return c.edition;
}

std::u16string GetRedirectFilePath() { return GetEditionFolderName() + u"redirectAppData.dat"; }

// The redirect file's first line. It is read as this platform's 8-bit text
// (UTF-8), so a folder name with non-ASCII characters comes back as written.
std::u16string GetRedirectedAppDataDir() {
  Caches& c = TheCaches();
  if (c.redirectRead) return c.redirected;
  constexpr size_t kLineBuffer = 260;
  // Opened for reading and writing, as before: a file the user cannot write
  // is not taken.
  std::fstream in(win::Utf16ToUtf8(GetRedirectFilePath()), std::ios::in | std::ios::out | std::ios::binary);
  if (in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::u16string value = win::Utf8ToUtf16(line);
    if (!value.empty() && value.size() < kLineBuffer) c.redirected = value;
  }
  c.redirectRead = true;
  return c.redirected;
}

std::u16string GetAppDataDir() {
  std::u16string redirected = GetRedirectedAppDataDir();
  return redirected.empty() ? GetEditionFolderName() : redirected;
}

void ResetInstallEnvForTesting() { TheCaches() = Caches(); }

}  // namespace quorvel
