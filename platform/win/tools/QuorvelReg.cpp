// quorvel-reg: reads and changes the registry stand-in from the command line.
//
//   quorvel-reg query  <root\key> [name]
//   quorvel-reg add    <root\key> <name> <REG_SZ|REG_DWORD|REG_MULTI_SZ|REG_BINARY> <data>
//   quorvel-reg delete <root\key> <name>
//   quorvel-reg export <root\key>
//
// The root is HKCU or HKLM (or their long names). query prints one line per
// value, "name<TAB>type<TAB>data": REG_SZ as text, REG_DWORD as its decimal
// number, REG_MULTI_SZ as its texts joined by "|", REG_BINARY as hex; export
// prints every value that way plus its size. add takes REG_MULTI_SZ texts
// separated by "|" and REG_BINARY as hex. Exit status 0 on success, 1 when
// the key or value is missing, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/Registry.h"
#include "win/Text.h"

namespace {

using namespace win;

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return "REG_NONE";
  }
}

std::u16string Units(const std::vector<uint8_t>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return text;
}

std::string Show(const RegistryValue& value) {
  std::string out;
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
    std::u16string text = Units(value.data);
    if (!text.empty() && text.back() == 0) text.pop_back();
    return Utf16ToUtf8(text);
  }
  if (value.type == REG_MULTI_SZ) {
    std::u16string text = Units(value.data);
    // Every entry ends in NUL and the list in one more.
    if (!text.empty() && text.back() == 0) text.pop_back();
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
      size_t end = text.find(u'\0', start);
      if (end == std::u16string::npos) end = text.size();
      if (!first) out.push_back('|');
      out += Utf16ToUtf8(text.substr(start, end - start));
      first = false;
      start = end + 1;
    }
    return out;
  }
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const uint32_t v = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<uint32_t>(value.data[3]) << 24;
    return std::to_string(v);
  }
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t b : value.data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool SplitRoot(const std::string& full, HKEY* root, std::u16string* path) {
  const size_t slash = full.find('\\');
  const std::string head = full.substr(0, slash);
  if (head == "HKCU" || head == "HKEY_CURRENT_USER") *root = HKEY_CURRENT_USER;
  else if (head == "HKLM" || head == "HKEY_LOCAL_MACHINE") *root = HKEY_LOCAL_MACHINE;
  else return false;
  *path = slash == std::string::npos ? std::u16string() : Utf8ToUtf16(full.substr(slash + 1));
  return true;
}

bool ParseData(const std::string& type, const std::string& text, DWORD* code, std::vector<uint8_t>* data) {
  if (type == "REG_SZ") {
    *code = REG_SZ;
    *data = RegistryStringData(Utf8ToUtf16(text));
  } else if (type == "REG_DWORD") {
    char* end = nullptr;
    const unsigned long v = strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end || v > 0xFFFFFFFFul) return false;
    *code = REG_DWORD;
    *data = RegistryDwordData(static_cast<DWORD>(v));
  } else if (type == "REG_MULTI_SZ") {
    *code = REG_MULTI_SZ;
    std::u16string units;
    size_t start = 0;
    while (!text.empty() && start <= text.size()) {
      size_t end = text.find('|', start);
      if (end == std::string::npos) end = text.size();
      units += Utf8ToUtf16(text.substr(start, end - start));
      units.push_back(0);
      start = end + 1;
    }
    *data = RegistryStringData(units);  // adds the list's closing NUL
  } else if (type == "REG_BINARY") {
    *code = REG_BINARY;
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = text.substr(i, 2);
      const unsigned long v = strtoul(pair.c_str(), &end, 16);
      if (*end) return false;
      data->push_back(static_cast<uint8_t>(v));
    }
  } else {
    return false;
  }
  return true;
}

int Usage() {
  fprintf(stderr, "usage: quorvel-reg query|add|delete|export <HKCU|HKLM\\key> [name [type data]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  HKEY root = nullptr;
  std::u16string path;
  if (!SplitRoot(argv[2], &root, &path)) return Usage();
  if (command == "add") {
    if (argc != 6) return Usage();
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!ParseData(argv[4], argv[5], &type, &data)) return Usage();
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), KEY_WRITE, &key) != ERROR_SUCCESS) return 1;
    const std::u16string name = Utf8ToUtf16(argv[3]);
    const LONG r = RegSetValueExW(key, name.c_str(), type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : 1;
  }
  HKEY key = nullptr;
  const REGSAM access = command == "delete" ? KEY_ALL_ACCESS : KEY_READ;
  if (RegOpenKeyExW(root, path.c_str(), access, &key) != ERROR_SUCCESS) return 1;
  int status = 0;
  if (command == "delete") {
    if (argc != 4) return Usage();
    const std::u16string name = Utf8ToUtf16(argv[3]);
    status = RegDeleteValueW(key, name.c_str()) == ERROR_SUCCESS ? 0 : 1;
  } else if (command == "query" || command == "export") {
    std::vector<RegistryValue> values;
    if (RegistryEnumValues(key, &values) != ERROR_SUCCESS) {
      status = 1;
    } else {
      const bool one = command == "query" && argc >= 4;
      const std::u16string wanted = one ? Utf8ToUtf16(argv[3]) : std::u16string();
      bool found = !one;
      for (const RegistryValue& value : values) {
        if (one) {
          if (value.name.size() != wanted.size()) continue;
          bool same = true;
          for (size_t i = 0; i < wanted.size() && same; ++i) {
            auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
            same = fold(value.name[i]) == fold(wanted[i]);
          }
          if (!same) continue;
          found = true;
        }
        if (command == "export")
          printf("%s\t%s\t%zu\t%s\n", Utf16ToUtf8(value.name).c_str(), TypeName(value.type), value.data.size(),
                 Show(value).c_str());
        else
          printf("%s\t%s\t%s\n", Utf16ToUtf8(value.name).c_str(), TypeName(value.type), Show(value).c_str());
      }
      if (!found) status = 1;
    }
  } else {
    status = Usage();
  }
  RegCloseKey(key);
  return status;
}
