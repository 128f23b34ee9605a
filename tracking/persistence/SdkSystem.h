// The machine facts of every record's device fields (processor name, MAC
// address, system version, bitness), the SDK folders, and small file and
// path operations.
//
// The facts are read from /proc, uname and the adapter list; each reader
// has a pure half over the data it reads (ParseCpuName, AdapterRecordsFrom,
// FindAdapterMac over a list, OsInfoFromRelease) so tests can hand in a
// machine of their own. Paths are UTF-8 and use the platform separator.
// Stateless apart from QueryOsInfo's kept text; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/NetworkAdapters.h"
#include "win/Registry.h"

namespace Util {

inline constexpr char kPathSeparator = '/';

// Adapter kinds of the adapter list the MAC choice was written against.
inline constexpr uint32_t kAdapterTypeEthernet = 6;
inline constexpr uint32_t kAdapterTypePpp = 23;
inline constexpr uint32_t kAdapterTypeLoopback = 24;
inline constexpr uint32_t kAdapterTypeSlip = 28;

// One adapter as the MAC choice reads it.
struct AdapterRecord {
  std::string description;
  uint32_t type = kAdapterTypeEthernet;
  std::vector<uint8_t> address;  // hardware address, up to 8 bytes
  std::string firstIp = "0.0.0.0";
};

// The system's adapters as records: ARPHRD loopback/PPP/SLIP become types
// 24/23/28, virtual devices are described "Virtual", the first IPv4 address
// (or "0.0.0.0") is kept.
std::vector<AdapterRecord> AdapterRecordsFrom(const std::vector<win::NetworkAdapter>& adapters);

// Picks the first qualifying adapter's six bytes into mac: returns the
// number of adapters walked, negated when none qualified.
int FindAdapterMac(const std::vector<AdapterRecord>& adapters, uint8_t mac[6]);
// Over the system's adapters; 0 when they cannot be listed.
int FindAdapterMac(uint8_t mac[6]);
// Twelve lower-case hex digits; twelve "0" when no adapter qualifies.
std::string GetMacAddress();

// The processor's name from a /proc/cpuinfo text, "0" when it names none.
std::string ParseCpuName(const std::string& cpuinfo);

namespace Reg {
// An open key of the local machine (the registry stand-in's read-only view).
struct RegEdit {
  win::HKEY root = HKEY_LOCAL_MACHINE;
  std::u16string subKey;
  win::HKEY key = nullptr;  // null when opening failed

  RegEdit() = default;
  RegEdit(const RegEdit&) = delete;
  RegEdit& operator=(const RegEdit&) = delete;
  virtual ~RegEdit();

  // The registry's "ProcessorNameString" of processor 0, else the name in
  // /proc/cpuinfo, else "0".
  static std::string ReadCpuName();
};

// Opens the sub-key for reading; a key that cannot be opened reads empty.
struct ReadRegEdit : RegEdit {
  explicit ReadRegEdit(const std::u16string& subKey);
  // A REG_SZ value up to its first NUL; empty for a missing value, another
  // type, a value over 1000 bytes or a key that is not open.
  std::u16string ReadString(const std::u16string& valueName) const;
};
}  // namespace Reg

// "win_" and the major.minor of a kernel release text, or "win_unknown".
std::string OsInfoFromRelease(const std::string& release);
// The same for the running kernel, computed once per process.
std::string QueryOsInfo();
std::string IsWow64();  // "64": the SDK is a 64-bit build
bool IsVistaOrLater();

// Folders under the user's roaming application-data folder (or the program's
// folder when there is none), created when missing; the path is returned
// whether or not that succeeded.
std::string SdkDataFolder();
std::string SdkDataSubfolder(const std::string& name);
std::string SdkTempSubfolder(const std::string& name);

std::string JoinPath(const std::string& folder, const std::string& name);
// Splits at the last separator; the directory keeps it. False, outputs
// untouched, when there is none.
bool SplitDirectory(const std::string& path, std::string* directory, std::string* name);
std::string DirectoryOf(const std::string& path);
std::string ModulePath();
std::string ModuleDirectory();
bool PathExists(const std::string& path);
bool RemovePath(const std::string& path);
bool MoveFileReplace(const std::string& from, const std::string& to);
bool RenamePath(const std::string& from, const std::string& to);
int MakeDirectories(const std::u16string& path);
int EnsureDirectory(const std::string& path);

}  // namespace Util
