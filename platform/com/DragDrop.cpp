// Drop-target registration and played drags (see DragDrop.h).
#include "com/DragDrop.h"

#include <map>
#include <mutex>

namespace com {
namespace {

struct Registry {
  std::mutex lock;
  std::map<win::HWND, IDropTarget*> targets;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The window's target with a reference of the caller's own, so a revoke
// during the drag cannot free it under the caller.
IDropTarget* Acquire(win::HWND window) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.targets.find(window);
  if (it == r.targets.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

}  // namespace

HRESULT RegisterDragDrop(win::HWND window, IDropTarget* target) {
  if (target == nullptr) return E_INVALIDARG;
  if (window == nullptr || !win::IsWindow(window)) return DRAGDROP_E_INVALIDHWND;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.targets.emplace(window, target).second) return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  return S_OK;
}

HRESULT RevokeDragDrop(win::HWND window) {
  IDropTarget* target = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.targets.find(window);
    if (it == r.targets.end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second;
    r.targets.erase(it);
  }
  target->Release();  // outside the lock: the release may run the target's own code
  return S_OK;
}

HRESULT PlayDragForTesting(win::HWND window, IDataObject* data, DWORD keys, const std::vector<POINTL>& points,
                           bool drop, DWORD allowed, DWORD* effect) {
  if (points.empty()) return E_INVALIDARG;
  IDropTarget* target = Acquire(window);
  if (target == nullptr) return DRAGDROP_E_NOTREGISTERED;
  DWORD answered = allowed;
  HRESULT hr = target->DragEnter(data, keys, points.front(), &answered);
  for (size_t i = 1; i < points.size() && Succeeded(hr); ++i) {
    answered = allowed;
    hr = target->DragOver(keys, points[i], &answered);
  }
  if (Succeeded(hr)) {
    if (drop && answered != DROPEFFECT_NONE) {
      answered = allowed;
      hr = target->Drop(data, keys, points.back(), &answered);
    } else {
      hr = target->DragLeave();
      answered = DROPEFFECT_NONE;
    }
  }
  if (effect != nullptr) *effect = answered;
  target->Release();
  return hr;
}

}  // namespace com
