#include "Module.h"

#include "ContextMenu.h"
#include "Overlays.h"
#include "Registration.h"
#include "Resources.h"

namespace shellext {

CQuorSyncShellExtensionModule& Module() {
  static auto* module = new CQuorSyncShellExtensionModule();
  return *module;
}

com::HRESULT CQuorSyncShellExtensionModule::AddCommonRGSReplacements(com::Registrar& registrar) {
  shellext::AddCommonRGSReplacements(registrar);
  return com::S_OK;
}

win::HMODULE ModuleInstance() {
  static win::ModuleResources resources(ResourceTable().data(), ResourceTable());
  return win::ModuleOfAddress(ResourceTable().data());
}

// Kept for the process's life: the class objects outlive every caller that
// might still hold one.
com::ComClassTable& ClassTable() {
  static auto* table = new com::ComClassTable(
      Module(), {
                    {OverlayClassOf(OverlayKind::Error).clsid, &com::ComCreateInstance<CIconOverlayError>},
                    {OverlayClassOf(OverlayKind::Ignore).clsid, &com::ComCreateInstance<CIconOverlayIgnore>},
                    {OverlayClassOf(OverlayKind::SyncDone).clsid, &com::ComCreateInstance<CIconOverlaySyncDone>},
                    {OverlayClassOf(OverlayKind::Syncing).clsid, &com::ComCreateInstance<CIconOverlaySyncing>},
                    {CLSID_SyncContextMenu, &com::ComCreateInstance<CSyncContextMenu>},
                });
  return *table;
}

}  // namespace shellext

com::HRESULT DllCanUnloadNow() { return shellext::Module().CanUnloadNow(); }

com::HRESULT DllGetClassObject(com::REFCLSID clsid, com::REFIID iid, void** object) {
  return shellext::ClassTable().GetClassObject(clsid, iid, object);
}
