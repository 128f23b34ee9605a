// Loads QuorSyncShellExtension the way the file manager does (by path, then
// through its class objects only) and prints what it answers, one JSON
// object per line.
//
//   shellexthost <module> classes
//   shellexthost <module> overlays <path>...
//   shellexthost <module> menu <path>...
//
// It speaks only the module's binary interface (com/Com.h and com/Shell.h),
// never its code.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/Shell.h"
#include "win/Clipboard.h"
#include "win/Menu.h"
#include "win/Text.h"

namespace {

using namespace com;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Ties the name that is printed to the ids needed to reach the class: clsid goes to the module's
// class object function, iid is the interface Overlays asks of the new object.
struct Class {
  const char* name;
  CLSID clsid;
  IID iid;
};

// The order is part of the contract: Overlays walks entries 0 to 3 and Menus takes entry 4, so an
// entry put in or moved means changing those indexes too. Classes walks the whole table.
const Class kClasses[] = {
    {"error", Guid("D1FA3F7A-E2DD-4C30-A986-BBA6BE7083DA"), Guid("97068A5D-E3E7-4656-98D5-A20CB1628E62")},
    {"ignore", Guid("C42307BA-CA49-4DF5-9326-4A80843CB9EC"), Guid("2004B014-7A71-4FD7-B647-0C5042C0E17F")},
    {"done", Guid("820379E5-9924-4D5A-8589-FE6C0547D5CF"), Guid("3BE239D1-C4E4-4723-BBA9-4B5C9B20FAE5")},
    {"syncing", Guid("15FF64D1-4170-4257-87FC-B405EC9A60E1"), Guid("560316F8-C5AE-421A-9C22-7D953B8FF40C")},
    {"menu", Guid("970A26B5-2B84-4B60-8067-1440C229672D"), Guid("4139E0F3-6468-482F-86B5-1C3B81DA8098")},
};

// Quotes text as a JSON string. Bytes from 0x80 up pass through unchanged, so UTF-8 stays UTF-8;
// reading them as unsigned char keeps them out of the control character branch, where negative
// values would fall.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Fixed at eight digits through the unsigned cast, so a failure code with its top bit set prints
// as, for instance, 0x80004002.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// A data object holding one dropped path, as the file manager passes the
// selection.
struct Selection final : IDataObject {
  std::u16string path;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constant because Menus keeps the object on its stack: no Release may delete it,
  // and it must outlive the menu object that was given it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Answers with a file drop block whatever format is asked for. The null last member of the
  // medium means, by COM's rule, that the receiver frees the memory.
  HRESULT GetData(FORMATETC*, STGMEDIUM* medium) override {
    const std::string block = win::MakeDropFiles({path});
    HGLOBAL memory = win::GlobalAlloc(win::GMEM_FIXED, block.size());
    if (!memory) return E_OUTOFMEMORY;
    std::memcpy(win::GlobalLock(memory), block.data(), block.size());
    *medium = STGMEDIUM{TYMED_HGLOBAL, memory, nullptr};
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, bool) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, void**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(void**) override { return E_NOTIMPL; }
};

// T must be the interface that iid names, since the pointer passes through void**. The factory
// goes before the return, and the caller owns the one reference on the object; null means that
// either step failed.
template <class T>
T* Create(GetClassObjectFn getClassObject, const Class& cls, REFIID iid) {
  IClassFactory* factory = nullptr;
  if (getClassObject(cls.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK) return nullptr;
  T* object = nullptr;
  factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
  factory->Release();
  return object;
}

int Classes(GetClassObjectFn getClassObject, CanUnloadNowFn canUnloadNow) {
  for (const Class& cls : kClasses) {
    IClassFactory* factory = nullptr;
    const HRESULT hr = getClassObject(cls.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    std::printf("{\"class\":%s,\"clsid\":%s,\"hr\":%s", Json(cls.name).c_str(), Json(GuidToString(cls.clsid)).c_str(),
                Json(Hex(hr)).c_str());
    if (factory) {
      // A non-null outer object asks for aggregation, and the code that comes back is printed as
      // the class's answer. It lives on the stack, hence the constant counts.
      struct Outer : IUnknown {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
      } outer;
      IUnknown* inner = nullptr;
      const HRESULT aggregated = factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner));
      if (inner) inner->Release();
      std::printf(",\"aggregated\":%s", Json(Hex(aggregated)).c_str());
      IShellIconOverlayIdentifier* overlay = nullptr;
      // Asked of every class, the menu one included; a class that refuses this interface simply
      // has no icon fields on its line.
      if (factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, reinterpret_cast<void**>(&overlay)) == S_OK) {
        char16_t file[1024] = {};
        int index = 0, priority = 0;
        DWORD flags = 0;
        overlay->GetOverlayInfo(file, 1024, &index, &flags);
        overlay->GetPriority(&priority);
        std::printf(",\"iconFile\":%s,\"index\":%d,\"flags\":%u,\"priority\":%d",
                    Json(win::Utf16ToUtf8(file)).c_str(), index, flags, priority);
        overlay->Release();
      }
      // Asked while the factory is the only reference this pass still holds, so the answer shows
      // whether a held factory keeps the module loaded.
      std::printf(",\"unloadWhileHeld\":%s", Json(Hex(canUnloadNow())).c_str());
      factory->Release();
    }
    std::printf("}\n");
  }
  void* object = nullptr;
  // An interface id stands in as a class id that is not in the table, to show the answer for an
  // unknown class.
  std::printf("{\"class\":\"other\",\"hr\":%s}\n",
              Json(Hex(getClassObject(IID_IClassFactory, IID_IClassFactory, &object))).c_str());
  // By now the loop has released every reference it took, so this answer can be set against
  // unloadWhileHeld.
  std::printf("{\"canUnloadNow\":%s}\n", Json(Hex(canUnloadNow())).c_str());
  return 0;
}

int Overlays(GetClassObjectFn getClassObject, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::printf("{\"path\":%s", Json(path).c_str());
    for (int i = 0; i < 4; ++i) {
      // A new object for each path and class, so no answer rests on state left in an earlier
      // object.
      auto* overlay = Create<IShellIconOverlayIdentifier>(getClassObject, kClasses[i], kClasses[i].iid);
      if (!overlay) return 1;
      const std::u16string wide = win::Utf8ToUtf16(path);
      // Anything but S_OK prints false, so a failure code looks the same as a plain no.
      std::printf(",%s:%s", Json(kClasses[i].name).c_str(), overlay->IsMemberOf(wide.c_str(), 0) == S_OK ? "true" : "false");
      overlay->Release();
    }
    std::printf("}\n");
  }
  return 0;
}

int Menus(GetClassObjectFn getClassObject, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto* menu = Create<IContextMenu3>(getClassObject, kClasses[4], IID_IContextMenu3);
    if (!menu) return 1;
    IShellExtInit* init = nullptr;
    // A second interface on the same object with a reference of its own, which is why both init
    // and menu are released below.
    menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init));
    Selection selection;
    selection.path = win::Utf8ToUtf16(path);
    const HRESULT initialized = init->Initialize(nullptr, &selection, nullptr);
    HMENU handle = win::CreatePopupMenu();
    // Items go in from position 0 with command ids 100 to 200. On success the low word of the
    // result is the highest id offset used plus one: offsets 0 to 2 give 0x00000003.
    const HRESULT hr = menu->QueryContextMenu(handle, 0, 100, 200, CMF_NORMAL);
    std::printf("{\"path\":%s,\"initialize\":%s,\"hr\":%s,\"items\":[", Json(path).c_str(), Json(Hex(initialized)).c_str(),
                Json(Hex(hr)).c_str());
    bool first = true;
    for (const win::MenuItem& item : win::GetMenuItemsForTesting(handle)) {
      std::printf("%s%s", first ? "" : ",",
                  item.flags & win::MF_SEPARATOR
                      ? "\"-\""
                      : Json(win::Utf16ToUtf8(item.text) + (item.flags & win::MF_DISABLED ? " (disabled)" : "")).c_str());
      first = false;
    }
    std::printf("]}\n");
    win::DestroyMenu(handle);
    init->Release();
    menu->Release();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <module> classes | overlays <path>... | menu <path>...\n", argv[0]);
    return 2;
  }
  // RTLD_NOW makes an unresolved symbol fail here with a message instead of at some later call.
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
  if (!getClassObject || !canUnloadNow) {
    std::fprintf(stderr, "%s lacks the server entry points\n", argv[1]);
    return 2;
  }
  const std::string command = argv[2];
  // Empty when only the command was given; overlays and menu then print nothing and return 0.
  const std::vector<std::string> rest(argv + 3, argv + argc);
  // Stays 2, the usage status, when no command matches.
  int result = 2;
  if (command == "classes") result = Classes(getClassObject, canUnloadNow);
  if (command == "overlays") result = Overlays(getClassObject, rest);
  if (command == "menu") result = Menus(getClassObject, rest);
  std::fflush(stdout);
  return result;
}
