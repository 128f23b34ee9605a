#include "Registration.h"

#include <atomic>

#include "ContextMenu.h"
#include "Module.h"
#include "Overlays.h"
#include "win/Text.h"

namespace shellext {
namespace {

std::atomic<bool> g_perUser{false};

const char kLibraryVersion[] = "1.0";

// The CLSID key every class script writes (script 106 has no Programmable).
std::string ClassKey(const com::CLSID& clsid, const char* className, bool programmable) {
  std::string key = "        ForceRemove " + com::GuidToString(clsid) + " = s '" + className +
                    "'\n"
                    "        {\n"
                    "            InprocServer32 = s '%MODULE%'\n"
                    "            {\n"
                    "                val ThreadingModel = s 'Apartment'\n"
                    "            }\n"
                    "            TypeLib = s '" +
                    com::GuidToString(LIBID_QuorSyncShellExtensionLib) +
                    "'\n"
                    "            Version = s '" + kLibraryVersion + "'\n";
  if (programmable) key += "            ForceRemove Programmable\n";
  return key + "        }\n";
}

std::string OverlayScript(const OverlayClass& overlay) {
  return "HKCR\n{\n    NoRemove CLSID\n    {\n" +
         ClassKey(overlay.clsid, overlay.className, overlay.registryScript != 106) +
         "    }\n}\n"
         "HKLM\n{\n"
         "    NoRemove SOFTWARE\n    {\n"
         "    NoRemove Microsoft\n    {\n"
         "    NoRemove Windows\n    {\n"
         "    NoRemove CurrentVersion\n    {\n"
         "    NoRemove Explorer\n    {\n"
         "    NoRemove ShellIconOverlayIdentifiers\n    {\n"
         "        ForceRemove '" +
         win::Utf16ToUtf8(overlay.identifier) + "' = s '" + com::GuidToString(overlay.clsid) +
         "'\n"
         "    }\n    }\n    }\n    }\n    }\n    }\n}\n";
}

std::string ContextMenuScript() {
  const std::string handler = "            '      QuorSyncContextMenu' = s '" + com::GuidToString(CLSID_SyncContextMenu) + "'\n";
  return "HKCR\n{\n"
         "    NoRemove *\n    {\n        NoRemove ShellEx\n        {\n        NoRemove ContextMenuHandlers\n        {\n" +
         handler +
         "        }\n        }\n    }\n"
         "    NoRemove Directory\n    {\n        NoRemove ShellEx\n        {\n        NoRemove ContextMenuHandlers\n"
         "        {\n" +
         handler +
         "        }\n        }\n    }\n"
         "    NoRemove CLSID\n    {\n" +
         ClassKey(CLSID_SyncContextMenu, "SyncContextMenu Class", false) + "    }\n}\n";
}

// What the system's type-library registration writes for a library whose
// interfaces are not automation interfaces: the library's key only.
std::string TypeLibraryScript() {
  return "HKCR\n{\n    NoRemove TypeLib\n    {\n        ForceRemove " +
         com::GuidToString(LIBID_QuorSyncShellExtensionLib) +
         "\n        {\n"
         "            " +
         kLibraryVersion +
         " = s 'QuorSyncShellExtensionLib'\n"
         "            {\n"
         "                0 { win32 = s '%MODULE%' }\n"
         "                FLAGS = s '0'\n"
         "                HELPDIR = s '%MODULEDIR%'\n"
         "            }\n"
         "        }\n    }\n}\n";
}

com::HRESULT RunScript(const std::string& script, bool doRegister) {
  if (script.empty()) return com::E_INVALIDARG;
  com::Registrar registrar;
  Module().AddCommonRGSReplacements(registrar);
  const std::string module = win::Utf16ToUtf8(ModulePath());
  if (module.empty()) return com::E_FAIL;
  registrar.AddReplacement("MODULE", module);
  const size_t slash = module.rfind('/');
  registrar.AddReplacement("MODULEDIR", slash == std::string::npos ? std::string() : module.substr(0, slash));
  registrar.SetPerUser(g_perUser.load());
  return doRegister ? registrar.Register(script) : registrar.Unregister(script);
}

// The class scripts in object-map order.
const int kClassScripts[] = {205, 108, 107, 106, 109};

}  // namespace

std::string RegistryScript(int resource) {
  switch (resource) {
    case 101: return "HKCR\n{\n}\n";
    case 109: return ContextMenuScript();
    default: break;
  }
  for (OverlayKind kind : {OverlayKind::Error, OverlayKind::Ignore, OverlayKind::SyncDone, OverlayKind::Syncing})
    if (OverlayClassOf(kind).registryScript == resource) return OverlayScript(OverlayClassOf(kind));
  return {};
}

void AddCommonRGSReplacements(com::Registrar& registrar) {
  registrar.AddReplacement("APPID", CQuorSyncShellExtensionModule::kAppId);
}

com::HRESULT UpdateRegistryFromResource(int resource, bool doRegister) {
  return RunScript(RegistryScript(resource), doRegister);
}

com::HRESULT RegisterTypeLibrary(bool doRegister) { return RunScript(TypeLibraryScript(), doRegister); }

void SetPerUserRegistration(bool perUser) { g_perUser.store(perUser); }

bool PerUserRegistration() { return g_perUser.load(); }

}  // namespace shellext

com::HRESULT DllRegisterServer() {
  using namespace shellext;
  if (com::HRESULT hr = UpdateRegistryFromResource(101, true); !com::Succeeded(hr)) return hr;
  for (int script : kClassScripts)
    if (com::HRESULT hr = UpdateRegistryFromResource(script, true); !com::Succeeded(hr)) return hr;
  return RegisterTypeLibrary(true);
}

com::HRESULT DllUnregisterServer() {
  using namespace shellext;
  com::HRESULT result = com::S_OK;
  auto keep = [&](com::HRESULT hr) {
    if (!com::Succeeded(hr) && com::Succeeded(result)) result = hr;
  };
  for (int script : kClassScripts) keep(UpdateRegistryFromResource(script, false));
  keep(RegisterTypeLibrary(false));
  keep(UpdateRegistryFromResource(101, false));
  return result;
}

com::HRESULT DllInstall(int32_t install, const char16_t* commandLine) {
  if (commandLine) {
    // The whole text, terminator included: "users" is not "user".
    static const char16_t kUser[] = u"user";
    size_t i = 0;
    bool same = true;
    for (;; ++i) {
      char16_t c = commandLine[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != kUser[i]) {
        same = false;
        break;
      }
      if (c == 0) break;
    }
    if (same) shellext::SetPerUserRegistration(true);
  }
  if (!install) return DllUnregisterServer();
  const com::HRESULT hr = DllRegisterServer();
  if (!com::Succeeded(hr)) DllUnregisterServer();
  return hr;
}
