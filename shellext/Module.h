// CQuorSyncShellExtensionModule: the module's lock count, its object map
// and the entry points the file manager's side calls (DllGetClassObject,
// DllCanUnloadNow). Any thread.
#pragma once

#include "com/Com.h"

namespace shellext {

class CQuorSyncShellExtensionModule : public com::ComModule {
 public:
  // The registry-script replacement for "APPID".
  static constexpr const char* kAppId = "{FB1DE650-2C40-4F45-9BE9-8B15104EEB79}";
  com::HRESULT AddCommonRGSReplacements(com::Registrar& registrar) override;
};

CQuorSyncShellExtensionModule& Module();
// The class objects of the five classes, in object-map order.
com::ComClassTable& ClassTable();

}  // namespace shellext

#define SHELLEXT_EXPORT extern "C" __attribute__((visibility("default")))

SHELLEXT_EXPORT com::HRESULT DllCanUnloadNow();
SHELLEXT_EXPORT com::HRESULT DllGetClassObject(com::REFCLSID clsid, com::REFIID iid, void** object);
