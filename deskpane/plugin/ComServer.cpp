// The COM server and UI plug-in entry of Deskpane (see ComServer.h).
#include "ComServer.h"

#include <new>

#include "ComClasses.h"

namespace deskpane {

namespace {

// The framework's component map, made by the first factory call that needs
// it and kept until the plug-in releases it.
lattice::CRumtimeUIComponentMap* g_componentMap = nullptr;

lattice::CRumtimeUIComponentMap* ComponentMap() {
  if (g_componentMap == nullptr) g_componentMap = new (std::nothrow) lattice::CRumtimeUIComponentMap;
  return g_componentMap;
}

com::HRESULT ComponentText(const char16_t* name, com::BSTR* text, bool first) {
  lattice::CRumtimeUIComponentMap* map = ComponentMap();
  if (map == nullptr) return com::E_FAIL;
  if (name == nullptr || text == nullptr) return com::STG_E_INVALIDPARAMETER;
  *text = nullptr;
  lattice::CRuntimeUIComponent* const* entry = map->Find(name);
  if (entry == nullptr || *entry == nullptr) return com::E_FAIL;
  const std::u16string value = first ? (*entry)->GetFirstText() : (*entry)->GetSecondText();
  *text = com::SysAllocStringLen(value.data(), uint32_t(value.size()));
  return com::S_OK;
}

}  // namespace

CChatFrameModule& ChatFrameModule() {
  static CChatFrameModule module;
  return module;
}

namespace {

com::ComClassTable& ObjectMap() {
  static com::ComClassTable map(ChatFrameModule(),
                                {{CLSID_VoravadiWindow, &com::ComCreateInstance<CVoravadiWindow>},
                                 {CLSID_VoravadiPlugin, &com::ComCreateInstance<CVoravadiPlugin>},
                                 {CLSID_Voravadi, &com::ComCreateInstance<CVoravadiProxy>},
                                 {CLSID_RemoteAssistConnectionWnd, &com::ComCreateInstance<CRemoteAssistConnectionWnd>}});
  return map;
}

}  // namespace

com::HRESULT CDynamicUIFactory::GetComponentFirstText(const char16_t* name, com::BSTR* text) {
  return ComponentText(name, text, true);
}

com::HRESULT CDynamicUIFactory::GetComponentSecondText(const char16_t* name, com::BSTR* text) {
  return ComponentText(name, text, false);
}

com::HRESULT CDynamicUIFactory::GetComponentCount(int32_t* count) {
  lattice::CRumtimeUIComponentMap* map = ComponentMap();
  if (map == nullptr) return com::E_FAIL;
  if (count == nullptr) return com::STG_E_INVALIDPARAMETER;
  *count = map->GetCount();
  return com::S_OK;
}

com::HRESULT CDynamicUIFactory::GetComponentName(int32_t index, com::BSTR* name) {
  lattice::CRumtimeUIComponentMap* map = ComponentMap();
  if (map == nullptr) return com::E_FAIL;
  if (name == nullptr) return com::STG_E_INVALIDPARAMETER;
  *name = nullptr;
  const auto* entry = map->GetAt(index);
  if (entry == nullptr) return com::E_FAIL;
  *name = entry->first.Copy();
  return com::S_OK;
}

com::HRESULT CDynamicUIFactory::RunComponentEntry(const char16_t* name, int32_t argument) {
  lattice::CRumtimeUIComponentMap* map = ComponentMap();
  if (map == nullptr) return com::E_FAIL;
  if (name == nullptr) return com::STG_E_INVALIDPARAMETER;
  lattice::CRuntimeUIComponent* const* entry = map->Find(name);
  if (entry == nullptr || *entry == nullptr) return com::E_FAIL;
  (*entry)->Run(argument);
  return com::S_OK;
}

com::HRESULT CDynamicUIFactory::GetComponentMap(lattice::CRumtimeUIComponentMap** map) {
  lattice::CRumtimeUIComponentMap* current = ComponentMap();
  if (current == nullptr) return com::E_FAIL;
  if (map == nullptr) return com::STG_E_INVALIDPARAMETER;
  *map = current;
  return com::S_OK;
}

CStandardUIPlugin::CStandardUIPlugin(std::u16string_view name, std::u16string_view description)
    : name_(name), description_(description) {}

com::HRESULT CStandardUIPlugin::GetInfo(com::BSTR* name, com::BSTR* description) {
  if (name != nullptr) *name = name_.Copy();
  if (description != nullptr) *description = description_.Copy();
  return com::S_OK;
}

com::HRESULT CStandardUIPlugin::GetFactory(lattice::IUIFactory** factory) {
  if (factory == nullptr) return com::STG_E_INVALIDPARAMETER;
  *factory = &factory_;
  return com::S_OK;
}

// The library offers no extension object.
com::HRESULT CStandardUIPlugin::ForwardToExtension1(int32_t) { return com::E_FAIL; }
com::HRESULT CStandardUIPlugin::ForwardToExtension2(int32_t) { return com::E_FAIL; }
com::HRESULT CStandardUIPlugin::ForwardToExtension3() { return com::E_FAIL; }

com::HRESULT CStandardUIPlugin::SetHostValues(int32_t first, int32_t) {
  hostValue_ = first;
  return com::S_OK;
}

com::HRESULT CStandardUIPlugin::ReleaseComponentMap() {
  delete ComponentMap();
  g_componentMap = nullptr;
  return com::S_OK;
}

com::HRESULT CStandardUIPlugin::GetHostValue(int32_t* value) {
  if (value == nullptr) return com::STG_E_INVALIDPARAMETER;
  *value = hostValue_;
  return com::S_OK;
}

namespace {
CStandardUIPlugin g_plugin(u"ChatUI", u"The chat window's controls: drawing board, GIF maker and remote assistance.");
}  // namespace

}  // namespace deskpane

extern "C" com::HRESULT DllCanUnloadNow() {
  // The host holds the plug-in object for the life of the process, so the
  // library is never unloaded while it runs.
  return com::S_FALSE;
}

extern "C" com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** object) {
  if (clsid == nullptr || iid == nullptr || object == nullptr) return com::E_POINTER;
  return deskpane::ObjectMap().GetClassObject(*clsid, *iid, object);
}

extern "C" lattice::IUIPlugin* GetFenUIPlugin() { return &deskpane::g_plugin; }
