// Drop-target registration and played drags (see DragDrop.h).
#include "com/DragDrop.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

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

// The drag-image helper: nothing is drawn headless, so each step it is told
// is written down for the tests to read.
struct DragImageLog {
  std::mutex lock;
  std::vector<std::string> steps;
  bool available = true;
};

DragImageLog& TheDragImageLog() {
  static DragImageLog* log = new DragImageLog;
  return *log;
}

void WriteStep(std::string step) {
  DragImageLog& log = TheDragImageLog();
  std::lock_guard<std::mutex> guard(log.lock);
  log.steps.push_back(std::move(step));
}

std::string PointText(const win::POINT* point) {
  return point != nullptr ? std::to_string(point->x) + "," + std::to_string(point->y) : std::string("-");
}

class DragImageHelper final : public IDropTargetHelper {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!win::IsEqualGUID(iid, IID_IUnknown) && !win::IsEqualGUID(iid, IID_IDropTargetHelper)) return E_NOINTERFACE;
    *object = static_cast<IDropTargetHelper*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT DragEnter(win::HWND target, IDataObject* data, win::POINT* point, DWORD effect) override {
    WriteStep("enter " + std::to_string(reinterpret_cast<uintptr_t>(target)) + " " + PointText(point) + " " +
              std::to_string(effect) + (data != nullptr ? " data" : ""));
    return S_OK;
  }
  HRESULT DragLeave() override {
    WriteStep("leave");
    return S_OK;
  }
  HRESULT DragOver(win::POINT* point, DWORD effect) override {
    WriteStep("over " + PointText(point) + " " + std::to_string(effect));
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, win::POINT* point, DWORD effect) override {
    WriteStep("drop " + PointText(point) + " " + std::to_string(effect) + (data != nullptr ? " data" : ""));
    return S_OK;
  }
  HRESULT Show(bool show) override {
    WriteStep(show ? "show 1" : "show 0");
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

struct ExternalLocks {
  std::mutex lock;
  std::map<IUnknown*, int> counts;
};

ExternalLocks& TheExternalLocks() {
  static ExternalLocks* locks = new ExternalLocks;
  return *locks;
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!win::IsEqualGUID(clsid, CLSID_DragDropHelper)) return REGDB_E_CLASSNOTREG;
  {
    DragImageLog& log = TheDragImageLog();
    std::lock_guard<std::mutex> guard(log.lock);
    if (!log.available) return REGDB_E_CLASSNOTREG;
  }
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* helper = new DragImageHelper;
  helper->AddRef();
  const HRESULT hr = helper->QueryInterface(iid, object);
  helper->Release();  // gone again when the interface was refused
  return hr;
}

HRESULT OleRun(IUnknown* object) { return object != nullptr ? S_OK : E_INVALIDARG; }

HRESULT CoLockObjectExternal(IUnknown* object, bool lock, bool) {
  if (object == nullptr) return E_INVALIDARG;
  ExternalLocks& locks = TheExternalLocks();
  {
    std::lock_guard<std::mutex> guard(locks.lock);
    if (lock) {
      ++locks.counts[object];
    } else {
      auto it = locks.counts.find(object);
      if (it == locks.counts.end()) return E_UNEXPECTED;
      if (--it->second == 0) locks.counts.erase(it);
    }
  }
  // Outside the lock: the release may run the object's own code.
  if (lock)
    object->AddRef();
  else
    object->Release();
  return S_OK;
}

int ExternalLockCountForTesting(IUnknown* object) {
  ExternalLocks& locks = TheExternalLocks();
  std::lock_guard<std::mutex> guard(locks.lock);
  auto it = locks.counts.find(object);
  return it != locks.counts.end() ? it->second : 0;
}

void SetDragDropHelperAvailableForTesting(bool available) {
  DragImageLog& log = TheDragImageLog();
  std::lock_guard<std::mutex> guard(log.lock);
  log.available = available;
}

std::vector<std::string> TakeDragImageStepsForTesting() {
  DragImageLog& log = TheDragImageLog();
  std::lock_guard<std::mutex> guard(log.lock);
  return std::exchange(log.steps, {});
}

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
