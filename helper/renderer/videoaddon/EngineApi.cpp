#include "EngineApi.h"

#include "libcps/Log.h"
#include "win/Module.h"

namespace quorvel::videoaddon {

const EngineApi& Engine() {
  static const EngineApi api = [] {
    EngineApi bound;
    win::ModuleHandle module = win::LoadLibraryBesideExecutable(win::SharedLibraryFileName("SarvoClientDll"));
    if (!module) {
      CPS_LOG(4, "SarvoClientDll not loaded: " << win::LastLoadError());
      return bound;
    }
    auto find = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(win::GetProcAddress(module, name));
    };
    find(bound.initialize, "SarvoClientInitialize");
    find(bound.start, "SarvoClientStart");
    find(bound.stop, "SarvoClientStop");
    find(bound.uninitialize, "SarvoClientUninitialize");
    find(bound.sendEvent, "SarvoClientSendEvent");
    find(bound.sendRequest, "SarvoClientSendRequest");
    if (!bound.loaded()) {
      CPS_LOG(4, "SarvoClientDll lacks an export the add-on uses");
      return EngineApi{};
    }
    return bound;
  }();
  return api;
}

bool EngineInitialize(SarvoClientEventCallback callback, void* data, const SarvoClientLogParams* log) {
  return Engine().loaded() && Engine().initialize(callback, data, log);
}

bool EngineStart(SarvoClientEventCallback callback, void* data, const SarvoClientLogParams* log,
                 const SarvoClientProfile* profile) {
  return Engine().loaded() && Engine().start(callback, data, log, nullptr, nullptr, nullptr, profile, 0);
}

bool EngineStop() { return Engine().loaded() && Engine().stop(); }

void EngineUninitialize() {
  if (Engine().loaded()) Engine().uninitialize();
}

bool EngineSendEvent(uint32_t id, const void* block, uint32_t size) {
  return Engine().loaded() && Engine().sendEvent(id, block, size);
}

uint32_t EngineSendRequest(uint32_t id, void* block, uint32_t size) {
  return Engine().loaded() ? Engine().sendRequest(id, block, size) : 1;
}

}  // namespace quorvel::videoaddon
