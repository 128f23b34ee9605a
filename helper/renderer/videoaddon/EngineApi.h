// The six exports of the conferencing engine that the add-on calls, bound at
// run time from the engine library beside the program (the first use loads
// it; a failed load is not retried and every call then fails).
#pragma once

#include <cstdint>

#include "SarvoClient.h"

namespace quorvel::videoaddon {

struct EngineApi {
  decltype(&::SarvoClientInitialize) initialize = nullptr;
  decltype(&::SarvoClientStart) start = nullptr;
  decltype(&::SarvoClientStop) stop = nullptr;
  decltype(&::SarvoClientUninitialize) uninitialize = nullptr;
  decltype(&::SarvoClientSendEvent) sendEvent = nullptr;
  decltype(&::SarvoClientSendRequest) sendRequest = nullptr;
  bool loaded() const { return initialize && start && stop && uninitialize && sendEvent && sendRequest; }
};

// The bound exports (all null when the library or one export is missing).
const EngineApi& Engine();

// Thin callers: false, 1 or nothing when the engine is not loaded.
bool EngineInitialize(SarvoClientEventCallback callback, void* data, const SarvoClientLogParams* log);
bool EngineStart(SarvoClientEventCallback callback, void* data, const SarvoClientLogParams* log,
                 const SarvoClientProfile* profile);
bool EngineStop();
void EngineUninitialize();
bool EngineSendEvent(uint32_t id, const void* block, uint32_t size);
uint32_t EngineSendRequest(uint32_t id, void* block, uint32_t size);

}  // namespace quorvel::videoaddon
