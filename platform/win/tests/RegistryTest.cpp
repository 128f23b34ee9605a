#include "win/Registry.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "win/Text.h"

extern char** environ;

namespace win {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    RegistryClearViewSeeds();
  }
  void TearDown() override {
    RegistryClearViewSeeds();
    unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder_);
  }

  static HKEY Create(const char16_t* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    return key;
  }

  std::string folder_;
};

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypesAndIgnoreNameCase) {
  HKEY key = Create(u"Software\\Test\\2.0");
  const auto text = RegistryStringData(u"h\u00e9llo");
  ASSERT_EQ(RegSetValueExW(key, u"Some Text", REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  const auto number = RegistryDwordData(0x01020304);
  ASSERT_EQ(RegSetValueExW(key, u"Number", REG_DWORD, number.data(), 4), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\test\\2.0\\", KEY_READ, &read), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(read, u"SOME TEXT", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);
  std::vector<uint8_t> small(4);
  DWORD smallSize = 4;
  EXPECT_EQ(RegQueryValueExW(read, u"some text", &type, small.data(), &smallSize), ERROR_MORE_DATA);
  EXPECT_EQ(smallSize, 12u);
  std::vector<uint8_t> data(size);
  ASSERT_EQ(RegQueryValueExW(read, u"some text", &type, data.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(data, text);
  size = 4;
  uint8_t le[4];
  ASSERT_EQ(RegQueryValueExW(read, u"number", &type, le, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(le[0], 0x04);
  EXPECT_EQ(le[3], 0x01);
  EXPECT_EQ(RegQueryValueExW(read, u"absent", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The stored name keeps the case it was created with.
  std::vector<RegistryValue> values;
  ASSERT_EQ(RegistryEnumValues(read, &values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, u"Some Text");
  // A read-only handle cannot change the key.
  EXPECT_EQ(RegSetValueExW(read, u"x", REG_DWORD, le, 4), ERROR_ACCESS_DENIED);
  RegCloseKey(read);

  // The parent keys were created with it.
  HKEY parent = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Test", KEY_READ, &parent), ERROR_SUCCESS);
  RegCloseKey(parent);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Other", KEY_READ, &parent), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteRemovesOnlyThatValue) {
  HKEY key = Create(u"Software\\Test");
  const auto one = RegistryDwordData(1);
  RegSetValueExW(key, u"a", REG_DWORD, one.data(), 4);
  RegSetValueExW(key, u"b", REG_DWORD, one.data(), 4);
  EXPECT_EQ(RegDeleteValueW(key, u"A"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"A"), ERROR_FILE_NOT_FOUND);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"a", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"b", nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, RefusesKeyPathsThatCouldLeaveTheStore) {
  const char16_t* bad[] = {u"Software\\..\\x", u"Software\\.\\x", u"Software\\\\x", u"\\Software",
                           u"Software/x",      u"..",             u"a\\b\\..\\"};
  for (const char16_t* path : bad) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS, &key), ERROR_BAD_PATHNAME)
        << Utf16ToUtf8(path);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, KEY_READ, &key), ERROR_BAD_PATHNAME);
  }
  // A NUL inside a name ends the name, as with any wide text.
  HKEY key = Create(u"Software\\Plugins\\name\0..\\x");
  RegCloseKey(key);
}

TEST_F(RegistryTest, FilesAndFoldersArePrivateAndDamagedFilesReadAsErrors) {
  HKEY key = Create(u"Software\\Test");
  const auto one = RegistryDwordData(1);
  ASSERT_EQ(RegSetValueExW(key, u"a", REG_DWORD, one.data(), 4), ERROR_SUCCESS);
  const std::string store = RegistryUserFolder();
  struct stat st {};
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string keyFile;
  for (const auto& entry : std::filesystem::directory_iterator(store)) {
    if (entry.path().extension() != ".key") continue;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = quorveltest::ReadFileText(entry.path().string());
    RegistryKeyFile parsed;
    ASSERT_TRUE(RegistryParseKeyFile(bytes, &parsed));
    if (parsed.path == u"Software\\Test") keyFile = entry.path();
  }
  ASSERT_FALSE(keyFile.empty());
  // Cut the file short: reads report a damaged key, a write starts it afresh.
  std::filesystem::resize_file(keyFile, 10);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"a", nullptr, nullptr, &size), ERROR_BADDB);
  ASSERT_EQ(RegSetValueExW(key, u"b", REG_DWORD, one.data(), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"b", nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A set that leaves the key as it was writes nothing; any real change is
// stored (every write replaces the key file, so its inode tells).
TEST_F(RegistryTest, ASetThatChangesNothingLeavesTheKeyFileAlone) {
  HKEY key = Create(u"Software\\Same");
  const auto one = RegistryDwordData(1);
  ASSERT_EQ(RegSetValueExW(key, u"a", REG_DWORD, one.data(), 4), ERROR_SUCCESS);
  std::string keyFile;
  for (const auto& entry : std::filesystem::directory_iterator(RegistryUserFolder())) {
    RegistryKeyFile parsed;
    if (entry.path().extension() == ".key" &&
        RegistryParseKeyFile(quorveltest::ReadFileText(entry.path().string()), &parsed) &&
        parsed.path == u"Software\\Same")
      keyFile = entry.path();
  }
  ASSERT_FALSE(keyFile.empty());
  auto inode = [&keyFile] {
    struct stat st {};
    return stat(keyFile.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto two = RegistryDwordData(2);
  const auto text = RegistryStringData(u"x");
  struct Case {
    const char* what;
    const char16_t* name;
    DWORD type;
    std::vector<uint8_t> data;
    bool written;
  } cases[] = {
      {"the same value", u"a", REG_DWORD, one, false},
      {"the same value, the name in other case", u"A", REG_DWORD, one, false},
      {"other data", u"a", REG_DWORD, two, true},
      {"another type", u"a", REG_BINARY, two, true},
      {"a new value", u"b", REG_SZ, text, true},
      {"the new value again", u"b", REG_SZ, text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = inode();
    ASSERT_EQ(RegSetValueExW(key, c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
    EXPECT_EQ(inode() != before, c.written);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, c.name, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeyFilesHoldLittleEndianUtf16AndReadBackByteForByte) {
  // Byte by byte as the format lays them out: magic, version, path, value
  // count, then per value its name, type, data size and data.
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto text = [&le32](std::u16string_view units) {
    std::string out = le32(static_cast<uint32_t>(units.size() * 2));
    for (char16_t c : units) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
    return out;
  };
  struct Case {
    const char* what;
    RegistryKeyFile file;
  } cases[] = {
      {"no values", {u"A", {}}},
      {"units beyond one byte and a surrogate pair",
       {u"Software\\\u00c4\u20ac", {{u"\U0001F600", REG_SZ, RegistryStringData(u"\u00e9\u4e2d")}}}},
      {"an unnamed value beside an empty one",
       {u"K", {{u"", REG_DWORD, RegistryDwordData(0x01020304)}, {u"e", REG_BINARY, {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = "QREG" + le32(1) + text(c.file.path) + le32(static_cast<uint32_t>(c.file.values.size()));
    for (const RegistryValue& value : c.file.values)
      expected += text(value.name) + le32(value.type) + le32(static_cast<uint32_t>(value.data.size())) +
                  std::string(value.data.begin(), value.data.end());
    const std::string bytes = RegistrySerializeKeyFile(c.file);
    EXPECT_EQ(bytes, expected);
    RegistryKeyFile parsed;
    ASSERT_TRUE(RegistryParseKeyFile(expected, &parsed));
    EXPECT_EQ(parsed.path, c.file.path);
    ASSERT_EQ(parsed.values.size(), c.file.values.size());
    for (size_t i = 0; i < parsed.values.size(); ++i) {
      EXPECT_EQ(parsed.values[i].name, c.file.values[i].name);
      EXPECT_EQ(parsed.values[i].type, c.file.values[i].type);
      EXPECT_EQ(parsed.values[i].data, c.file.values[i].data);
    }
    EXPECT_EQ(RegistrySerializeKeyFile(parsed), expected);
  }
}

TEST_F(RegistryTest, KeyFileParserRefusesMalformedInput) {
  RegistryKeyFile file;
  file.path = u"A\\B";
  file.values.push_back({u"v", REG_BINARY, {1, 2, 3}});
  const std::string good = RegistrySerializeKeyFile(file);
  RegistryKeyFile parsed;
  ASSERT_TRUE(RegistryParseKeyFile(good, &parsed));
  EXPECT_EQ(parsed.values[0].data, (std::vector<uint8_t>{1, 2, 3}));
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(RegistryParseKeyFile(good.substr(0, cut), &parsed)) << cut;
  EXPECT_FALSE(RegistryParseKeyFile(good + "x", &parsed));
  std::string hugeCount = good;
  hugeCount[4 + 4 + 4 + 6] = '\xff';  // the value count's low byte
  EXPECT_FALSE(RegistryParseKeyFile(hugeCount, &parsed));
}

TEST_F(RegistryTest, ViewsAreReadOnlyAndFollowTheEnvironmentOrTheSeeds) {
  setenv("http_proxy", "http://proxy.example.net:3128/", 1);
  setenv("no_proxy", "localhost,.example.org", 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                          KEY_READ, &key),
            ERROR_SUCCESS);
  std::vector<RegistryValue> values;
  ASSERT_EQ(RegistryEnumValues(key, &values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].data, RegistryStringData(u"proxy.example.net:3128"));
  EXPECT_EQ(values[1].data, RegistryStringData(u"localhost;.example.org"));
  const auto one = RegistryDwordData(1);
  EXPECT_EQ(RegSetValueExW(key, u"ProxyServer", REG_DWORD, one.data(), 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                            KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", KEY_READ,
                          &key),
            ERROR_SUCCESS);
  uint8_t settings[64];
  DWORD size = sizeof settings;
  ASSERT_EQ(RegQueryValueExW(key, u"DefaultConnectionSettings", nullptr, settings, &size), ERROR_SUCCESS);
  EXPECT_EQ(settings[8], 0x3);
  RegCloseKey(key);
  unsetenv("http_proxy");
  unsetenv("no_proxy");

  RegistrySeedViewValue(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\SystemInformation",
                        u"SystemManufacturer", REG_SZ, RegistryStringData(u"Maker"));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\control\\systeminformation", KEY_READ,
                          &key),
            ERROR_SUCCESS);
  ASSERT_EQ(RegistryEnumValues(key, &values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 1u);  // the seed replaces the machine's facts
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ClassesAndMachineRootsAreStoredBesideTheUsersKeys) {
  // Each root keeps its own keys: the same path under three roots is three keys.
  const auto one = RegistryDwordData(1), two = RegistryDwordData(2), three = RegistryDwordData(3);
  const struct {
    HKEY root;
    const std::vector<uint8_t>* data;
    const char* folder;
  } roots[] = {{HKEY_CLASSES_ROOT, &one, "registry-classes"},
               {HKEY_CURRENT_USER, &two, "registry"},
               {HKEY_LOCAL_MACHINE, &three, "registry-machine"}};
  for (const auto& row : roots) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(row.root, u"Software\\Same\\Path", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"n", REG_DWORD, row.data->data(), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  for (const auto& row : roots) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(row.root, u"software\\same\\path", KEY_READ, &key), ERROR_SUCCESS);
    uint8_t data[4];
    DWORD size = 4;
    ASSERT_EQ(RegQueryValueExW(key, u"n", nullptr, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), *row.data) << row.folder;
    RegCloseKey(key);
    struct stat st {};
    ASSERT_EQ(stat((folder_ + "/quorvel/" + row.folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"S-1", KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);

  // A machine key the facts or a seed describe stays a read-only view, and
  // keys below it are stored.
  RegistrySeedViewValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Seeded", u"v", REG_SZ, RegistryStringData(u"x"));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Seeded", KEY_WRITE, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Seeded\\Below", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Seeded", KEY_READ, &key), ERROR_SUCCESS);
  std::vector<RegistryValue> values;
  ASSERT_EQ(RegistryEnumValues(key, &values), ERROR_SUCCESS);
  EXPECT_EQ(values.size(), 1u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeysAreListedDumpedAndDeletedByTree) {
  for (const char16_t* path : {u"CLSID\\{B}\\InprocServer32", u"CLSID\\{a}\\TypeLib", u"CLSID\\{a}\\Version",
                               u"CLSIDX\\Other", u"Directory\\ShellEx"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"clsid", KEY_READ, &clsid), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  ASSERT_EQ(RegistryEnumSubKeys(clsid, &names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"{a}", u"{B}"}));
  ASSERT_EQ(RegistryEnumSubKeys(HKEY_CLASSES_ROOT, &names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"CLSID", u"CLSIDX", u"Directory"}));

  // A key with sub-keys is not deleted alone; the tree goes with its keys
  // only, not with a sibling that shares its name's beginning.
  EXPECT_EQ(RegDeleteKeyW(clsid, u"{A}"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(clsid, u"{A}\\Version"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(clsid, u"{A}\\Version"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_SUCCESS);
  RegCloseKey(clsid);
  std::vector<std::u16string> paths;
  for (const RegistryKeyFile& file : RegistryDump(HKEY_CLASSES_ROOT)) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"CLSIDX", u"CLSIDX\\Other", u"Directory", u"Directory\\ShellEx"}));
  EXPECT_TRUE(RegistryDump(HKEY_CURRENT_USER).empty());
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Missing"), ERROR_FILE_NOT_FOUND);
}

pid_t SpawnChild(const std::string& prefix) {
  std::string child = REGISTRY_CHILD_PATH;
  std::string path = "Software\\Stress";
  std::string count = "1000";
  char* argv[] = {child.data(), path.data(), const_cast<char*>(prefix.c_str()), count.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  const pid_t a = SpawnChild("a");
  const pid_t b = SpawnChild("b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Meanwhile every read of the key finds a whole file.
  int status = 0;
  bool aDone = false, bDone = false;
  for (int reads = 0; reads < 200 && (!aDone || !bDone); ++reads) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", KEY_READ, &key) == ERROR_SUCCESS) {
      std::vector<RegistryValue> values;
      EXPECT_EQ(RegistryEnumValues(key, &values), ERROR_SUCCESS);
      RegCloseKey(key);
    }
    if (!aDone && waitpid(a, &status, WNOHANG) == a) {
      EXPECT_EQ(status, 0);
      aDone = true;
    }
    if (!bDone && waitpid(b, &status, WNOHANG) == b) {
      EXPECT_EQ(status, 0);
      bDone = true;
    }
  }
  if (!aDone) {
    ASSERT_EQ(waitpid(a, &status, 0), a);
    EXPECT_EQ(status, 0);
  }
  if (!bDone) {
    ASSERT_EQ(waitpid(b, &status, 0), b);
    EXPECT_EQ(status, 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stress", KEY_READ, &key), ERROR_SUCCESS);
  std::vector<RegistryValue> values;
  ASSERT_EQ(RegistryEnumValues(key, &values), ERROR_SUCCESS);
  EXPECT_EQ(values.size(), 2000u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ToolShowsAddsAndDeletesValues) {
  const std::string tool = QUORVEL_REG_PATH;
  auto run = [&](const std::string& args) {
    std::string out;
    FILE* pipe = popen((tool + " " + args).c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return std::make_pair(WEXITSTATUS(status), out);
  };
  EXPECT_EQ(run("add 'HKCU\\Software\\T' 'A Number' REG_DWORD 13107").first, 0);
  EXPECT_EQ(run("add 'HKCU\\Software\\T' List REG_MULTI_SZ 'x|y'").first, 0);
  EXPECT_EQ(run("query 'HKCU\\Software\\T' 'a number'").second, "A Number\tREG_DWORD\t13107\n");
  EXPECT_EQ(run("export 'HKCU\\Software\\T'").second,
            "A Number\tREG_DWORD\t4\t13107\nList\tREG_MULTI_SZ\t10\tx|y\n");
  EXPECT_EQ(run("delete 'HKCU\\Software\\T' List").first, 0);
  EXPECT_EQ(run("query 'HKCU\\Software\\T' List").first, 1);
}

}  // namespace
}  // namespace win
